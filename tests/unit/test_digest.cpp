// MD5, SHA-1 and SHA-256 against published vectors on every path the
// processor offers, the paths against each other, and the dispatcher.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu_paths.h"
#include "crypto/digest.h"
#include "kat_file.h"
#include "support.h"

namespace {

using zt::Bytes;

std::string Digest(uint32_t type, const Bytes& message) {
  uint8_t out[64];
  uint32_t length = sizeof out;
  const zul::Result rc = zul::Crypt_SoftDigest(type, message.data(), message.size(), out, &length);
  EXPECT_EQ(rc, zul::kOk);
  return rc == zul::kOk ? zt::ToHex(out, length) : std::string();
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct VectorFile {
  const char* path;
  uint32_t type;
  size_t minimum;  // records the file is known to hold
};

class DigestVectors : public ::testing::TestWithParam<VectorFile> {};

// NIST and RFC files give Len (bits) / Msg / MD, where Len 0 comes with a
// placeholder Msg "00"; Botan's files give In / Out.
TEST_P(DigestVectors, EveryRecordFedWhole) {
  const VectorFile& file = GetParam();
  const std::vector<zt::KatRecord> records = zt::ReadKatFile(zt::TestData(file.path));
  for (const zt::CpuPath& path : zt::DigestPaths()) {
    const zt::ScopedCpuPath use(path);
    size_t checked = 0;
    for (const zt::KatRecord& r : records) {
      Bytes message;
      std::string expected;
      if (r.Has("md")) {
        message = zt::FromHex(r.Get("msg"));
        message.resize(std::stoul(r.Get("len")) / 8);
        expected = r.Get("md");
      } else if (r.Has("out")) {
        message = zt::FromHex(r.Get("in"));
        expected = r.Get("out");
      } else {
        continue;
      }
      EXPECT_EQ(Digest(file.type, message), Lower(expected))
          << file.path << " record at line " << r.line << ", " << message.size() << " bytes, "
          << path.name;
      ++checked;
    }
    EXPECT_GE(checked, file.minimum);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, DigestVectors,
    ::testing::Values(VectorFile{"digest/MD5_rfc-1321.txt", zul::kDigestMd5, 7},
                      VectorFile{"digest/botan_md5.vec", zul::kDigestMd5, 78},
                      VectorFile{"digest/SHA1ShortMsg.rsp", zul::kDigestSha1, 65},
                      VectorFile{"digest/SHA1LongMsg.rsp", zul::kDigestSha1, 64},
                      VectorFile{"digest/SHA256ShortMsg.rsp", zul::kDigestSha256, 65},
                      VectorFile{"digest/SHA256LongMsg.rsp", zul::kDigestSha256, 64}));

// The SHAVS Monte Carlo procedure: each checkpoint is 1000 chained digests
// of the previous three results.
void RunMonte(const char* path, uint32_t type) {
  const std::vector<zt::KatRecord> records = zt::ReadKatFile(zt::TestData(path));
  ASSERT_FALSE(records.empty());
  ASSERT_TRUE(records[0].Has("seed"));
  Bytes seed = zt::FromHex(records[0].Get("seed"));
  const size_t n = seed.size();
  size_t checked = 0;
  for (size_t j = 1; j < records.size(); ++j) {
    Bytes m(3 * n);
    for (int k = 0; k < 3; ++k) std::memcpy(m.data() + k * n, seed.data(), n);
    Bytes md(n);
    for (int i = 3; i < 1003; ++i) {
      uint32_t length = static_cast<uint32_t>(n);
      ASSERT_EQ(zul::Crypt_SoftDigest(type, m.data(), m.size(), md.data(), &length), zul::kOk);
      std::memmove(m.data(), m.data() + n, 2 * n);
      std::memcpy(m.data() + 2 * n, md.data(), n);
    }
    ASSERT_EQ(zt::ToHex(md), Lower(records[j].Get("md")))
        << "checkpoint " << records[j].Get("count");
    seed = md;
    ++checked;
  }
  EXPECT_EQ(checked, 100u);
}

TEST(DigestMonte, EveryPath) {
  for (const zt::CpuPath& path : zt::DigestPaths()) {
    const zt::ScopedCpuPath use(path);
    SCOPED_TRACE(path.name);
    RunMonte("digest/SHA1Monte.rsp", zul::kDigestSha1);
    RunMonte("digest/SHA256Monte.rsp", zul::kDigestSha256);
  }
}

// One million 'a': the long-message example of FIPS 180 for SHA-1 and
// SHA-256, and the widely published MD5 value for the same message.
TEST(DigestLong, MillionA) {
  const Bytes message(1000000, 'a');
  for (const zt::CpuPath& path : zt::DigestPaths()) {
    const zt::ScopedCpuPath use(path);
    SCOPED_TRACE(path.name);
    EXPECT_EQ(Digest(zul::kDigestMd5, message), "7707d6ae4e027c70eea2a935c2296f21");
    EXPECT_EQ(Digest(zul::kDigestSha1, message), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(Digest(zul::kDigestSha256, message),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  }
}

// Every fast path gives the portable path's digest, at every length around
// the block and padding boundaries, on input that is not aligned.
TEST(DigestPaths, AgreeWithPortable) {
  const std::vector<zt::CpuPath> paths = zt::DigestPaths();
  Bytes storage(5 * 64 + 1);
  for (size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<uint8_t>(i * 167 + 13);
  for (uint32_t type : {zul::kDigestMd5, zul::kDigestSha1, zul::kDigestSha256}) {
    for (size_t length = 0; length < storage.size(); ++length) {
      std::string expected;
      for (const zt::CpuPath& path : paths) {
        const zt::ScopedCpuPath use(path);
        uint8_t out[32];
        uint32_t n = sizeof out;
        ASSERT_EQ(zul::Crypt_SoftDigest(type, storage.data() + 1, length, out, &n), zul::kOk);
        const std::string got = zt::ToHex(out, n);
        if (expected.empty()) expected = got;
        ASSERT_EQ(got, expected) << "type " << type << ", " << length << " bytes, " << path.name;
      }
    }
  }
}

TEST(DigestDispatcher, UnknownTypeBeforeCapacity) {
  for (uint32_t type : {0u, 3u, 5u, 8u, 0x10u, 0xFFFFFFFFu}) {
    uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    uint32_t length = 0;
    EXPECT_EQ(zul::Crypt_SoftDigest(type, nullptr, 0, out, &length), zul::kErrDigestType) << type;
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(zul::DigestLength(type), 0u);
  }
}

// Capacity edges: exactly the digest length is enough, one less is refused
// with out and out_length untouched; a larger capacity shrinks to the
// length, and nothing past the digest is written.
TEST(DigestDispatcher, Capacity) {
  struct Case {
    uint32_t type;
    uint32_t length;
  };
  const Bytes abc = {'a', 'b', 'c'};
  for (const Case c :
       {Case{zul::kDigestMd5, 16}, Case{zul::kDigestSha1, 20}, Case{zul::kDigestSha256, 32}}) {
    EXPECT_EQ(zul::DigestLength(c.type), c.length);
    uint8_t out[64];
    std::memset(out, 0xAA, sizeof out);
    uint32_t capacity = c.length - 1;
    EXPECT_EQ(zul::Crypt_SoftDigest(c.type, abc.data(), abc.size(), out, &capacity),
              zul::kErrBufferTooSmall);
    EXPECT_EQ(capacity, c.length - 1);
    EXPECT_EQ(out[0], 0xAA);

    capacity = c.length;
    EXPECT_EQ(zul::Crypt_SoftDigest(c.type, abc.data(), abc.size(), out, &capacity), zul::kOk);
    EXPECT_EQ(capacity, c.length);

    std::memset(out, 0xAA, sizeof out);
    capacity = 64;
    EXPECT_EQ(zul::Crypt_SoftDigest(c.type, abc.data(), abc.size(), out, &capacity), zul::kOk);
    EXPECT_EQ(capacity, c.length);
    EXPECT_EQ(out[c.length], 0xAA) << "wrote past the digest";
  }
}

TEST(DigestDispatcher, NullArguments) {
  uint8_t out[32];
  uint32_t length = sizeof out;
  EXPECT_EQ(zul::Crypt_SoftDigest(zul::kDigestSha1, nullptr, 1, out, &length), zul::kErrInput);
  EXPECT_EQ(zul::Crypt_SoftDigest(zul::kDigestSha1, nullptr, 0, nullptr, &length), zul::kErrInput);
  EXPECT_EQ(zul::Crypt_SoftDigest(zul::kDigestSha1, nullptr, 0, out, nullptr), zul::kErrInput);
  // An empty message may come without a buffer.
  EXPECT_EQ(zul::Crypt_SoftDigest(zul::kDigestSha1, nullptr, 0, out, &length), zul::kOk);
  EXPECT_EQ(zt::ToHex(out, length), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

}  // namespace
