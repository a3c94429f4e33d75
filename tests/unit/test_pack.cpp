// Data packing: the text against an independent computation, the capacity
// rule, bad arguments and the receiving side.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <malloc.h>
#else
#include <alloca.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ROZEDORIVez.h"
#include "crypto/digest.h"
#include "crypto/symm.h"
#include "interface/pack.h"
#include "support.h"
#include "zul_settings.h"

namespace {

using zt::Bytes;

// The value the test build passes as its key-derivation setting.
const Bytes kValue = zt::FromHex("00112233445566778899aabbccddeeff");

// The pack key and text computed step by step from the one-shot digests
// and the IDEA routine, apart from the packing code.
Bytes ExpectedKey(const Bytes& value) {
  // The key is the complement of MD5 over 48 bytes: the complemented SHA-256 digest of the bytes 0
  // to 255 (32 bytes), then the 16-byte value. Both complements and this order must match the
  // packing code, or every text comes out different.
  uint8_t counting[256];
  for (int i = 0; i < 256; ++i) counting[i] = static_cast<uint8_t>(i);
  uint8_t sha[32];
  zul::SoftWare_SHA256_Digest(counting, sizeof counting, sha);
  Bytes material;
  for (uint8_t b : sha) material.push_back(static_cast<uint8_t>(~b));
  material.insert(material.end(), value.begin(), value.end());
  uint8_t md5[16];
  zul::SoftWare_MD5_Digest(material.data(), material.size(), md5);
  Bytes key;
  for (uint8_t b : md5) key.push_back(static_cast<uint8_t>(~b));
  return key;
}

std::string ExpectedText(const Bytes& value, const Bytes& data) {
  // Each 8-byte block is encrypted on its own and written as 16 hexadecimal digits.
  const Bytes key = ExpectedKey(value);
  std::string text;
  for (size_t pos = 0; pos < data.size(); pos += 8) {
    uint8_t block[8];
    const size_t take = std::min<size_t>(8, data.size() - pos);
    // A short last block is filled with the number of missing bytes: 5 bytes of data get 03 03 03.
    // Data that already ends on a block boundary gets no extra block, unlike PKCS#7 padding.
    for (size_t i = 0; i < 8; ++i) block[i] = i < take ? data[pos + i] : uint8_t(8 - take);
    uint32_t length = 0;
    zul::SoftWare_IDEA_Encrypt(key.data(), block, 8, block, &length);
    text += zt::ToHex(block, 8);
  }
  return text;
}

// The values wrap modulo 256, so any length and start are allowed.
Bytes Counting(size_t length, uint8_t start = 0x30) {
  Bytes data(length);
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(start + i);
  return data;
}

struct Packed {
  zul::Result rc;
  uint32_t length;
  std::string text;  // as far as written, up to the terminating zero
};

// The buffer has one byte more than the capacity passed on, and it holds a zero. Reading it as a
// string therefore ends even when PackData writes nothing, and an untouched buffer reads as
// exactly `capacity` '#' characters.
Packed Pack(const Bytes& data, uint32_t capacity) {
  std::vector<char> out(capacity + 1, '#');
  out[capacity] = '\0';
  Packed p;
  p.length = capacity;
  p.rc = zul::PackData(kValue.data(), data.data(), static_cast<uint32_t>(data.size()), out.data(),
                       &p.length);
  p.text = out.data();
  return p;
}

TEST(Pack, TextMatchesIndependentComputation) {
  // 5 and 7: one padded block; 8 and 16: no padding; 9: a whole block and
  // a padded one; 0..40 covers every remainder several times.
  for (size_t length = 0; length <= 40; ++length) {
    const Bytes data = Counting(length);
    // This is the smallest capacity the rule accepts, one more than 2 x length + 32.
    const uint32_t capacity = static_cast<uint32_t>(2 * length + 33);
    const Packed p = Pack(data, capacity);
    ASSERT_EQ(p.rc, zul::kOk) << length;
    // Rounds up to whole blocks: 9 bytes become 16, and 16 bytes give 32 digits.
    const size_t n = (length + 7) / 8 * 8;
    EXPECT_EQ(p.length, 2 * n) << length;
    if (length == 0) {
      EXPECT_EQ(p.text, std::string(capacity, '#')) << "empty data must leave out untouched";
    } else {
      EXPECT_EQ(p.text, ExpectedText(kValue, data)) << length;
    }
  }
}

// Known answers for kValue and Counting(n), computed once by the reference of
// tests/native/test_pack_native.cpp (OpenSSL's digests and Botan's IDEA):
// values from outside the code under test for the Windows build, which has
// neither library. They hold the step-by-step computation above to account
// too.
TEST(Pack, KnownAnswers) {
  // The answers for 9, 16 and 23 bytes begin with the digits of the shorter rows. Equal leading
  // blocks always give equal text, since blocks are not chained.
  const struct {
    size_t length;
    const char* text;
  } answers[] = {
      {1, "be321a7a5d504575"},
      {5, "dca0929fcacd283b"},
      {7, "361d7e9616dbad27"},
      {8, "4faeaa63abf677ef"},
      {9, "4faeaa63abf677ef0e33ecc695398fd1"},
      {16, "4faeaa63abf677efa016f191c10bd34f"},
      {23, "4faeaa63abf677efa016f191c10bd34f471a7066db2dedbf"},
  };
  for (const auto& a : answers) {
    const Bytes data = Counting(a.length);
    const Packed p = Pack(data, static_cast<uint32_t>(2 * a.length + 33));
    ASSERT_EQ(p.rc, zul::kOk) << a.length;
    EXPECT_EQ(p.text, a.text) << a.length;
    EXPECT_EQ(ExpectedText(kValue, data), a.text) << "step by step, " << a.length;
  }
}

TEST(Pack, LowercaseDeterministicAndWithoutChaining) {
  // Two identical blocks, F0 to F7 each. Without chaining both halves of the text must be equal.
  Bytes data = Counting(8, 0xF0);
  data.insert(data.end(), data.begin(), data.end());
  const Packed first = Pack(data, 65);
  const Packed second = Pack(data, 65);
  ASSERT_EQ(first.rc, zul::kOk);
  EXPECT_EQ(first.text, second.text);
  ASSERT_EQ(first.text.size(), 32u);
  EXPECT_EQ(first.text.substr(0, 16), first.text.substr(16, 16));
  EXPECT_EQ(first.text.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// The capacity must exceed 2 x length + 32, counted from the unpadded length: 8 bytes need 49 and
// 9 bytes need 51. The rule asks for more than is written; 9 bytes give 32 digits and a
// terminating zero, 33 characters in all.
TEST(Pack, CapacityRule) {
  struct Case {
    size_t data_length;
    uint32_t capacity;
    zul::Result rc;
    uint32_t text_length;
  };
  for (const Case c : {Case{8, 49, zul::kOk, 16}, Case{8, 48, zul::kErrBufferTooSmall, 0},
                       Case{0, 33, zul::kOk, 0}, Case{0, 32, zul::kErrBufferTooSmall, 0},
                       Case{9, 51, zul::kOk, 32}, Case{9, 50, zul::kErrBufferTooSmall, 0},
                       Case{0, 0, zul::kErrBufferTooSmall, 0}}) {
    const Packed p = Pack(Counting(c.data_length), c.capacity);
    EXPECT_EQ(p.rc, c.rc) << c.data_length << " bytes, capacity " << c.capacity;
    if (c.rc == zul::kOk) {
      EXPECT_EQ(p.length, c.text_length);
    } else {
      EXPECT_EQ(p.length, c.capacity) << "out_length changed on failure";
      EXPECT_EQ(p.text, std::string(c.capacity, '#')) << "out written on failure";
    }
  }
}

// Lengths whose 2 x length + 32 wraps in 32 bits are refused by the
// capacity rule before any data is read (the pointer covers one byte only).
TEST(Pack, CapacityRuleDoesNotWrap) {
  const uint8_t one = 0;
  char out[8] = "#######";
  // In 32 bits, 2 x 0x7FFFFFF0 + 32 wraps to 0 and 2 x 0x80000000 + 32 wraps to 32, and any
  // capacity above those would pass.
  for (uint32_t length : {0x7FFFFFF0u, 0x80000000u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
    // The capacity claims far more than the 8 bytes of `out`, so the test relies on the refusal
    // coming before anything is written.
    uint32_t capacity = 0xFFFFFFFFu;
    EXPECT_EQ(zul::PackData(kValue.data(), &one, length, out, &capacity), zul::kErrBufferTooSmall)
        << length;
    EXPECT_EQ(capacity, 0xFFFFFFFFu);
  }
  EXPECT_STREQ(out, "#######");
}

TEST(Pack, NullArguments) {
  const Bytes data = Counting(8);
  char out[64];
  uint32_t capacity = sizeof out;
  EXPECT_EQ(zul::PackData(kValue.data(), nullptr, 8, out, &capacity), zul::kErrInput);
  EXPECT_EQ(zul::PackData(kValue.data(), data.data(), 8, nullptr, &capacity), zul::kErrInput);
  EXPECT_EQ(zul::PackData(kValue.data(), data.data(), 8, out, nullptr), zul::kErrInput);
  // None of the three refusals may change the caller's length, and the next call uses it as its
  // capacity.
  EXPECT_EQ(capacity, sizeof out);
  // Empty data may come without a pointer.
  EXPECT_EQ(zul::PackData(kValue.data(), nullptr, 0, out, &capacity), zul::kOk);
  EXPECT_EQ(capacity, 0u);
}

// Without a key-derivation value the export refuses, writes nothing and
// leaves one log line.
TEST(Pack, WithoutValueNotSupported) {
  // The log goes into a directory of its own, so every line found there comes from this test.
  zt::TempDir dir;
  ASSERT_EQ(ZUL_InitLogFile(dir.path().c_str()), 1u);
  const Bytes data = Counting(8);
  char out[64] = "untouched";
  uint32_t capacity = sizeof out;
  EXPECT_EQ(zul::PackData(nullptr, data.data(), 8, out, &capacity), zul::kErrNotSupported);
  EXPECT_EQ(capacity, sizeof out);
  EXPECT_STREQ(out, "untouched");

  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Join("LOG"))) {
    log += zt::ReadText(entry.path().string());
  }
  size_t lines = 0;
  // Counts line ends; stepping on by 2 moves past the CR LF just found, otherwise the search would
  // find the same one for ever.
  for (size_t pos = 0; (pos = log.find("\r\n", pos)) != std::string::npos; pos += 2) ++lines;
  EXPECT_EQ(lines, 1u) << log;
  // Searching backwards from position 0 can match only at the very start, so this says that the
  // log begins with the export's name. PackData logs under that name even when called directly.
  EXPECT_EQ(log.rfind("ZUL_AppPackData", 0), 0u) << log;
  EXPECT_NE(log.find("-003b0000-"), std::string::npos) << log;
}

TEST(Pack, ExportUsesTheBuildValue) {
  const Bytes data = Counting(13);
  char out[64];
  uint32_t capacity = sizeof out;
#if ZUL_PACK_KEY_PRESENT
  // Which branch is compiled depends on whether the build was given a key value. 13 bytes fill two
  // blocks, hence 32 digits, and the capacity of 64 is above 2 x 13 + 32 = 58.
  ASSERT_NE(zul::PackKeyValue(), nullptr);
  const Bytes build(zul::PackKeyValue(), zul::PackKeyValue() + zul::kPackValueLength);
  ASSERT_EQ(ZUL_AppPackData(data.data(), 13, out, &capacity), zul::kOk);
  EXPECT_EQ(capacity, 32u);
  EXPECT_EQ(std::string(out), ExpectedText(build, data));
#else
  // Without a build value the export must refuse and leave the length alone.
  EXPECT_EQ(zul::PackKeyValue(), nullptr);
  EXPECT_EQ(ZUL_AppPackData(data.data(), 13, out, &capacity), zul::kErrNotSupported);
  EXPECT_EQ(capacity, sizeof out);
#endif
}

// Zeroes `n` bytes of stack below the caller's frame and returns their
// lowest address; the caller's next call runs over the same bytes.
__attribute__((noinline)) uintptr_t ClearStack(size_t n) {
  volatile uint8_t* area = static_cast<volatile uint8_t*>(alloca(n));
  for (size_t i = 0; i < n; ++i) area[i] = 0;
  return reinterpret_cast<uintptr_t>(area);
}

constexpr size_t kScanned = 32 * 1024;

// Runs `fn` over cleared stack and says whether `secret` was left there,
// anywhere between the cleared area's bottom and this frame. The search
// runs in this frame, so that no call made after `fn` runs over what it
// left; it reads stack below the current frame, which a sanitizer must
// leave alone.
__attribute__((noinline, no_sanitize_address)) bool LeftOnStack(const std::function<void()>& fn,
                                                                const Bytes& secret) {
  volatile uint8_t top = 0;
  const uintptr_t low = ClearStack(kScanned);
  fn();
  const volatile uint8_t* p = reinterpret_cast<const volatile uint8_t*>(low);
  const size_t n = reinterpret_cast<uintptr_t>(&top) - low;
  const uint8_t* needle = secret.data();
  const size_t length = secret.size();
  for (size_t at = 0; at + length <= n; ++at) {
    size_t k = 0;
    while (k < length && p[at + k] == needle[k]) ++k;
    if (k == length) return true;
  }
  return false;
}

// A digest of key material leaves none of it behind: the partial block and
// the message words are wiped with the digest's state.
TEST(Pack, NoDigestOfKeyMaterialLeavesItOnTheStack) {
  Bytes message(48);
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(0xC3 ^ (i * 29));
  const Bytes tail(message.begin() + 32, message.end());
  uint8_t out[16];
  EXPECT_FALSE(
      LeftOnStack([&] { zul::SoftWare_MD5_Digest(message.data(), message.size(), out); }, tail));
  // The guard of the scan itself: a copy that stays is found.
  EXPECT_TRUE(LeftOnStack(
      [&] {
        volatile uint8_t copy[16];
        for (size_t i = 0; i < 16; ++i) copy[i] = tail[i];
        static_cast<void>(copy[0]);
      },
      tail));
#if ZUL_PACK_KEY_PRESENT
  const Bytes value(zul::PackKeyValue(), zul::PackKeyValue() + zul::kPackValueLength);
  const Bytes data = Counting(13);
  EXPECT_FALSE(LeftOnStack(
      [&] {
        char text[64];
        uint32_t capacity = sizeof text;
        EXPECT_EQ(ZUL_AppPackData(data.data(), 13, text, &capacity), zul::kOk);
      },
      value));
#endif
}

// Unpacking does not remove the padding, because the text does not tell how long the data was. A
// caller gets whole blocks: 13 bytes come back as 16, ending in 03 03 03.
TEST(Unpack, RoundTripGivesWholeBlocks) {
  for (size_t length = 0; length <= 33; ++length) {
    const Bytes data = Counting(length, 0x80);
    const Packed p = Pack(data, static_cast<uint32_t>(2 * length + 33));
    ASSERT_EQ(p.rc, zul::kOk);
    // One guard byte beyond the stated capacity shows whether UnpackData writes too far.
    Bytes plain(p.length / 2 + 1, 0xAA);
    uint32_t plain_length = p.length / 2;
    ASSERT_EQ(zul::UnpackData(kValue.data(), p.text.data(), p.length, plain.data(), &plain_length),
              zul::kOk)
        << length;
    ASSERT_EQ(plain_length, p.length / 2);
    EXPECT_EQ(plain.back(), 0xAA) << "wrote past the blocks";
    Bytes expected = data;
    const size_t r = length % 8;
    if (r != 0) expected.insert(expected.end(), 8 - r, static_cast<uint8_t>(8 - r));
    plain.resize(plain_length);
    EXPECT_EQ(plain, expected) << length;
  }
}

TEST(Unpack, DifferentValueGivesOtherData) {
  const Bytes data = Counting(16);
  const Packed p = Pack(data, 65);
  Bytes other = kValue;
  // One changed bit in the value gives another key. The call still succeeds, as the format carries
  // no check value: kOk does not mean that the data was unpacked with the right value.
  other[15] ^= 1;
  uint8_t plain[16];
  uint32_t length = sizeof plain;
  ASSERT_EQ(zul::UnpackData(other.data(), p.text.data(), p.length, plain, &length), zul::kOk);
  EXPECT_NE(Bytes(plain, plain + 16), data);
}

TEST(Unpack, BadText) {
  uint8_t plain[16];
  struct Case {
    std::string text;
    uint32_t capacity;
    zul::Result rc;
  };
  // Sixteen digits give 8 bytes, so a capacity of 8 is just enough and 7 is refused. Empty text is
  // valid and needs no room.
  for (const Case& c : {Case{"0123456789abcde", 16, zul::kErrInput},   // not whole blocks
                        Case{"0123456789abcdeg", 16, zul::kErrInput},  // not hexadecimal
                        Case{"0123456789ABCDEF", 7, zul::kErrBufferTooSmall},
                        Case{"0123456789ABCDEF", 8, zul::kOk},  // either case
                        Case{"", 0, zul::kOk}}) {
    uint32_t length = c.capacity;
    EXPECT_EQ(zul::UnpackData(kValue.data(), c.text.data(), static_cast<uint32_t>(c.text.size()),
                              plain, &length),
              c.rc)
        << c.text;
  }
  uint32_t length = sizeof plain;
  // A missing value is reported as not supported, in contrast to the other null pointers below,
  // which are input errors.
  EXPECT_EQ(zul::UnpackData(nullptr, "0123456789abcdef", 16, plain, &length),
            zul::kErrNotSupported);
  EXPECT_EQ(zul::UnpackData(kValue.data(), nullptr, 16, plain, &length), zul::kErrInput);
  EXPECT_EQ(zul::UnpackData(kValue.data(), "0123456789abcdef", 16, nullptr, &length),
            zul::kErrInput);
  EXPECT_EQ(zul::UnpackData(kValue.data(), "0123456789abcdef", 16, plain, nullptr), zul::kErrInput);
}

}  // namespace
