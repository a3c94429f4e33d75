// The DER element reader: value copies, the leading-byte rule, the length
// forms, and refusal of anything that runs past the given end.
#include <gtest/gtest.h>

#include "encoding/der.h"
#include "support.h"

namespace {

using zt::Bytes;
using zt::FromHex;

struct Read {
  uint32_t status;
  Bytes value;
  uint32_t total;
};

Read ReadTvl(const Bytes& element, uint32_t capacity = 4000) {
  Bytes value(capacity);
  uint32_t value_length = capacity, total = 0;
  Read r;
  r.status = zul::getTVL(element.data(), element.size(), value.data(), &value_length, &total);
  if (r.status == 0) value.resize(value_length);
  r.value = value;
  r.total = total;
  return r;
}

TEST(Der, ValueAndTotalOfEachLengthForm) {
  const struct {
    const char* element;
    const char* value;
    uint32_t total;
  } kCases[] = {
      {"0500", "", 2},             // NULL
      {"020100", "", 3},           // INTEGER zero: its one byte is the dropped sign byte
      {"02020080", "80", 4},       // sign byte dropped
      {"02020000", "00", 4},       // only one leading zero goes
      {"0203 00C350", "C350", 5},  //
      {"03020780", "0780", 4},     // BIT STRING with 7 unused bits keeps the count
      {"030300ABCD", "ABCD", 5},   // unused-bits count 0 is dropped
      {"040100", "00", 3},         // other tags keep a leading zero
      {"0481 03 010203", "010203", 6},
      {"0C82 0003 616263", "616263", 7},
      {"0484 00000002 FFEE", "FFEE", 8},
  };
  for (const auto& c : kCases) {
    const Read r = ReadTvl(FromHex(c.element));
    EXPECT_EQ(r.status, 0u) << c.element;
    EXPECT_EQ(zt::ToHex(r.value), zt::ToHex(FromHex(c.value))) << c.element;
    EXPECT_EQ(r.total, c.total) << c.element;
    EXPECT_EQ(zul::getTVLSize(FromHex(c.element).data(), FromHex(c.element).size()), c.total);
  }
}

TEST(Der, LongElementsAndTheBitStringOfAPublicKey) {
  // 03 82 01 0F 00 30 82 01 0A ...: 270 bytes from the 30 on, total 275.
  Bytes key = FromHex("03 82 01 0F 00 30 82 01 0A");
  key.resize(275, 0x5A);
  Read r = ReadTvl(key);
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.value.size(), 270u);
  EXPECT_EQ(r.value[0], 0x30);
  EXPECT_EQ(r.total, 275u);

  Bytes octets = FromHex("04 81 80");
  octets.resize(131, 1);
  r = ReadTvl(octets);
  EXPECT_EQ(r.value.size(), 128u);
  EXPECT_EQ(r.total, 131u);

  Bytes seq = FromHex("30 84 00 00 01 00");
  seq.resize(262, 2);
  r = ReadTvl(seq);
  EXPECT_EQ(r.value.size(), 256u);
  EXPECT_EQ(r.total, 262u);
}

TEST(Der, CapacityIsCheckedOnlyWithABuffer) {
  Bytes e = FromHex("04 82 04 00");
  e.resize(4 + 1024, 7);
  EXPECT_EQ(ReadTvl(e, 1024).status, 0u);
  EXPECT_EQ(ReadTvl(e, 1024).value.size(), 1024u);
  EXPECT_NE(ReadTvl(e, 1023).status, 0u);

  // Without a buffer both lengths come back whatever the capacity.
  uint32_t value_length = 0, total = 0;
  EXPECT_EQ(zul::getTVL(e.data(), e.size(), nullptr, &value_length, &total), 0u);
  EXPECT_EQ(value_length, 1024u);
  EXPECT_EQ(total, 1028u);
}

TEST(Der, NothingIsCopiedWhenTheValueDoesNotFit) {
  const Bytes e = FromHex("04 03 AABBCC");
  uint8_t value[4] = {0x11, 0x11, 0x11, 0x11};
  uint32_t value_length = 2, total = 0;
  EXPECT_NE(zul::getTVL(e.data(), e.size(), value, &value_length, &total), 0u);
  EXPECT_EQ(value[0], 0x11);
}

TEST(Der, RefusedLengthFormsAndElementsRunningPastTheEnd) {
  const char* kRefused[] = {
      "30 80 0000",       // indefinite form
      "04 83 000001 AA",  // three length bytes
      "04 85 0000000001 AA",
      "04 FF 00",
      "04 03 AABB",         // value runs past the end
      "04 81",              // length field runs past the end
      "04 82 00",           //
      "04 84 000000",       //
      "04",                 // no length field
      "",                   //
      "04 84 FFFFFFFF AA",  // length far past the end
  };
  for (const char* hex : kRefused) {
    const Bytes e = FromHex(hex);
    EXPECT_NE(ReadTvl(e).status, 0u) << hex;
    EXPECT_EQ(zul::getTVLSize(e.data(), e.size()), 0u) << hex;
  }
  // A well-formed element inside a larger buffer is read when the end is given
  // behind it, refused when the end cuts it.
  const Bytes e = FromHex("04 03 AABBCC 05 00");
  EXPECT_EQ(zul::getTVLSize(e.data(), e.size()), 5u);
  EXPECT_EQ(zul::getTVLSize(e.data(), 4), 0u);
}

TEST(Der, LengthFieldReaders) {
  const struct {
    const char* field;
    uint32_t size;
    uint32_t length;
  } kFields[] = {
      {"00", 1, 0},
      {"7F", 1, 127},
      {"81 80", 2, 128},
      {"82 0102", 3, 0x102},
      {"84 01020304", 5, 0x01020304},
  };
  for (const auto& f : kFields) {
    const Bytes b = FromHex(f.field);
    EXPECT_EQ(zul::getLenSize(b.data(), b.size()), f.size) << f.field;
    uint32_t size = 0, length = 0;
    EXPECT_EQ(zul::getLen(b.data(), b.size(), &size, &length), 0u);
    EXPECT_EQ(size, f.size);
    EXPECT_EQ(length, f.length);
    // One byte short of the field: refused.
    EXPECT_EQ(zul::getLenSize(b.data(), b.size() - 1), 0u);
  }
  for (uint32_t first : {0x80u, 0x83u, 0x85u, 0x90u, 0xFFu}) {
    const uint8_t b[6] = {static_cast<uint8_t>(first), 0, 0, 0, 1, 0};
    uint32_t size = 0, length = 0;
    EXPECT_EQ(zul::getLenSize(b, sizeof b), 0u) << first;
    EXPECT_NE(zul::getLen(b, sizeof b, &size, &length), 0u) << first;
  }
}

// Arbitrary bytes never make the reader look outside its buffer; the sanitizer
// build turns any such read into a failure.
TEST(Der, EveryPrefixOfAnElementIsReadOrRefusedInsideItsBuffer) {
  Bytes e = FromHex("30 82 01 00");
  e.resize(260, 0x41);
  for (size_t n = 0; n <= e.size(); ++n) {
    const Bytes prefix(e.begin(), e.begin() + static_cast<long>(n));
    const Read r = ReadTvl(prefix);
    EXPECT_EQ(r.status == 0, n == e.size()) << n;
  }
}

}  // namespace
