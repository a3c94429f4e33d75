// IDEA and SMS4 against the standards' vectors, and the dispatchers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cpu_paths.h"
#include "crypto/symm.h"
#include "kat_file.h"
#include "support.h"

namespace {

using zt::Bytes;

// Pairs an algorithm id, as the dispatchers take it, with the block size that the tests use to
// size buffers and round lengths. The name ends up as the suffix of the CipherShape test names.
struct Cipher {
  const char* name;
  uint32_t algorithm;
  uint32_t block;
};
const Cipher kIdea{"IDEA", zul::kSymmIdea, 8};
const Cipher kSms4{"SMS4", zul::kSymmSms4, 16};

// The SMS4 S-box as published; the library computes it, and its computed forms
// are checked against this table.
constexpr uint8_t kSbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48,
};

// Goes through the dispatcher and returns exactly the bytes it reported as written. The spare
// block in the buffer leaves room for a partial last block: 17 bytes of SMS4 input get 33 bytes of
// room and 32 are used. The length starts at an impossible value so that a call which never sets
// it cannot look correct.
Bytes Encrypt(const Cipher& c, const Bytes& key, const Bytes& data) {
  Bytes out(data.size() + c.block);
  uint32_t length = 0xFFFFFFFF;
  EXPECT_EQ(zul::Crypt_SymmEncrypt(c.algorithm, data.data(), static_cast<uint32_t>(data.size()),
                                   key.data(), 16, out.data(), &length),
            zul::kOk);
  out.resize(length);
  return out;
}

// Decrypts in place, the way the key-envelope code calls it.
Bytes DecryptInPlace(const Cipher& c, const Bytes& key, Bytes data) {
  uint32_t length = 0xFFFFFFFF;
  EXPECT_EQ(zul::Crypt_SymmDecrypt(c.algorithm, data.data(), static_cast<uint32_t>(data.size()),
                                   key.data(), 16, data.data(), &length),
            zul::kOk);
  EXPECT_EQ(length, data.size());
  return data;
}

struct VectorFile {
  const char* path;
  Cipher cipher;
  // The least number of records the file must yield. Without it a file that parsed to nothing
  // would run zero comparisons and pass.
  size_t minimum;
};

class CipherVectors : public ::testing::TestWithParam<VectorFile> {};

// KEY / PLAINTEXT / CIPHERTEXT (NIST layout) or Key / In / Out (Botan);
// NESSIE adds the result of 100 and 1000 chained encryptions.
TEST_P(CipherVectors, BothDirections) {
  const VectorFile& file = GetParam();
  const Cipher& c = file.cipher;
  const std::vector<zt::KatRecord> records = zt::ReadKatFile(zt::TestData(file.path));
  for (const zt::CpuPath& path : zt::CipherPaths()) {
    zt::ScopedCpuPath on(path);
    SCOPED_TRACE(path.name);
    // Counted afresh for each CPU path, so the minimum has to be met on every one of them and not
    // just in total.
    size_t checked = 0;
    for (const zt::KatRecord& r : records) {
      const Bytes key = zt::FromHex(r.Get("key"));
      const Bytes plain = zt::FromHex(r.Has("in") ? r.Get("in") : r.Get("plaintext"));
      const Bytes cipher = zt::FromHex(r.Has("out") ? r.Get("out") : r.Get("ciphertext"));
      // Encrypt and DecryptInPlace pass a fixed key length of 16 whatever the vector holds, so a
      // shorter key has to stop the test here before it is read past its end.
      ASSERT_EQ(key.size(), 16u) << "line " << r.line;
      EXPECT_EQ(zt::ToHex(Encrypt(c, key, plain)), zt::ToHex(cipher)) << file.path << ":" << r.line;
      EXPECT_EQ(zt::ToHex(DecryptInPlace(c, key, cipher)), zt::ToHex(plain))
          << file.path << ":" << r.line;
      for (const char* field : {"ciphertext100", "ciphertext1000"}) {
        if (!r.Has(field)) continue;
        const int rounds = std::string(field) == "ciphertext100" ? 100 : 1000;
        // The chain works in place: the output of one encryption is the input of the next,
        // starting from the plaintext. It calls the IDEA routine directly with 8 bytes, whatever
        // cipher the file names, so these two fields may appear only in IDEA files.
        Bytes block = plain;
        uint32_t length = 0;
        for (int i = 0; i < rounds; ++i) {
          zul::SoftWare_IDEA_Encrypt(key.data(), block.data(), 8, block.data(), &length);
        }
        EXPECT_EQ(zt::ToHex(block), zt::ToHex(zt::FromHex(r.Get(field))))
            << file.path << ":" << r.line << " " << field;
      }
      ++checked;
    }
    EXPECT_GE(checked, file.minimum);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, CipherVectors,
    ::testing::Values(VectorFile{"cipher/sm4-ecb_gbt32907_draft-ribose-cfrg-sm4-10.txt", kSms4, 4},
                      VectorFile{"cipher/botan_sm4.vec", kSms4, 5},
                      VectorFile{"cipher/idea-ecb_nessie.txt", kIdea, 900},
                      VectorFile{"cipher/botan_idea.vec", kIdea, 542}));

// GB/T 32907-2016 example 2: the example block encrypted 1,000,000 times
// under its own key. The vector file does not carry it, so it stands here.
TEST(Sms4, MillionEncryptions) {
  const Bytes key = zt::FromHex("0123456789abcdeffedcba9876543210");
  // The block starts as a copy of the key and is then overwritten in place a million times, while
  // the key itself must stay unchanged for all the rounds.
  Bytes block = key;
  uint32_t length = 0;
  for (int i = 0; i < 1000000; ++i) {
    zul::SoftWare_SMS4_Encrypt(key.data(), block.data(), 16, block.data(), &length);
  }
  EXPECT_EQ(zt::ToHex(block), "595298c7c6fd271f0402f804c33d3f66");
}

class CipherShape : public ::testing::TestWithParam<Cipher> {};

// A null input pointer is accepted when the length is 0, whereas NullArguments expects the same
// pointer with length 16 to be refused. Success must still set the length to 0, and the 0xAA fill
// shows whether the output was touched.
TEST_P(CipherShape, EmptyInputWritesNothing) {
  for (const zt::CpuPath& path : zt::CipherPaths()) {
    zt::ScopedCpuPath on(path);
    SCOPED_TRACE(path.name);
    const Cipher& c = GetParam();
    const Bytes key(16, 0x42);
    uint8_t out[16];
    std::memset(out, 0xAA, sizeof out);
    uint32_t length = 0xFFFFFFFF;
    EXPECT_EQ(zul::Crypt_SymmEncrypt(c.algorithm, nullptr, 0, key.data(), 16, out, &length),
              zul::kOk);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(out[0], 0xAA);
  }
}

// Blocks are enciphered independently, with no chaining, so two equal plaintext blocks must give
// two equal ciphertext blocks. The last check rules out a cipher that merely copies its input,
// which would pass the first comparison.
TEST_P(CipherShape, EqualBlocksGiveEqualBlocks) {
  for (const zt::CpuPath& path : zt::CipherPaths()) {
    zt::ScopedCpuPath on(path);
    SCOPED_TRACE(path.name);
    const Cipher& c = GetParam();
    const Bytes key = zt::FromHex("000102030405060708090a0b0c0d0e0f");
    Bytes data(2 * c.block);
    // Multiplying by 37 and keeping the low byte gives 0, 37, 74 and so on, with 7 wrapping from
    // 259 to 3. The bytes within a block are all different, so swapped bytes would change the
    // result.
    for (uint32_t i = 0; i < c.block; ++i)
      data[i] = data[c.block + i] = static_cast<uint8_t>(i * 37);
    const Bytes out = Encrypt(c, key, data);
    ASSERT_EQ(out.size(), 2u * c.block);
    EXPECT_EQ(zt::ToHex(out.data(), c.block), zt::ToHex(out.data() + c.block, c.block));
    EXPECT_NE(zt::ToHex(out.data(), c.block), zt::ToHex(data.data(), c.block));
  }
}

// A partial last block is read only up to data_length (the input sits in a
// heap block of exactly that size, which the sanitizer build watches) and
// enciphered as if completed with zeros; the output is whole blocks.
TEST_P(CipherShape, PartialLastBlock) {
  for (const zt::CpuPath& path : zt::CipherPaths()) {
    zt::ScopedCpuPath on(path);
    SCOPED_TRACE(path.name);
    const Cipher& c = GetParam();
    const Bytes key = zt::FromHex("fedcba98765432100123456789abcdef");
    // Seeded inside the path loop, so each path sees the same bytes and a failure can be repeated.
    std::mt19937 gen(7);
    for (uint32_t length = 1; length <= 3 * c.block; ++length) {
      std::unique_ptr<uint8_t[]> exact(new uint8_t[length]);
      for (uint32_t i = 0; i < length; ++i) exact[i] = static_cast<uint8_t>(gen());
      // Rounds up to whole blocks: with 16-byte blocks, 17 becomes 32 / 16 * 16 = 32, while 16
      // becomes 31 / 16 * 16 = 16 and gains no extra block.
      const uint32_t rounded = (length + c.block - 1) / c.block * c.block;
      // One byte more than the expected output, filled with 0xAA, to catch a write past the last
      // block.
      Bytes out(rounded + 1, 0xAA);
      uint32_t written = 0;
      ASSERT_EQ(zul::Crypt_SymmEncrypt(c.algorithm, exact.get(), length, key.data(), 16, out.data(),
                                       &written),
                zul::kOk);
      EXPECT_EQ(written, rounded);
      EXPECT_EQ(out[rounded], 0xAA) << "wrote past the block boundary";
      Bytes padded(exact.get(), exact.get() + length);
      padded.resize(rounded, 0);
      out.resize(rounded);
      EXPECT_EQ(zt::ToHex(out), zt::ToHex(Encrypt(c, key, padded))) << length;
      // Decryption gives back the zero-padded text. The true length is not stored in the
      // ciphertext, so a caller has to keep it elsewhere.
      EXPECT_EQ(zt::ToHex(DecryptInPlace(c, key, out)), zt::ToHex(padded)) << length;
    }
  }
}

TEST_P(CipherShape, RoundTripInPlace) {
  for (const zt::CpuPath& path : zt::CipherPaths()) {
    zt::ScopedCpuPath on(path);
    SCOPED_TRACE(path.name);
    const Cipher& c = GetParam();
    std::mt19937 gen(11);
    for (int trial = 0; trial < 50; ++trial) {
      Bytes key(16);
      for (auto& b : key) b = static_cast<uint8_t>(gen());
      // Between 1 and 40 whole blocks. Encrypting in place needs whole blocks here, since a
      // partial one would grow beyond the buffer.
      Bytes data((gen() % 40 + 1) * c.block);
      for (auto& b : data) b = static_cast<uint8_t>(gen());
      Bytes work = data;
      uint32_t length = 0;
      ASSERT_EQ(zul::Crypt_SymmEncrypt(c.algorithm, work.data(), static_cast<uint32_t>(work.size()),
                                       key.data(), 16, work.data(), &length),
                zul::kOk);
      EXPECT_EQ(length, data.size());
      EXPECT_NE(work, data);
      EXPECT_EQ(DecryptInPlace(c, key, work), data);
    }
  }
}

// Every path against the portable one on runs of blocks that fill the wide
// groups, their remainders and a partial last block, in both directions.
TEST_P(CipherShape, PathsAgreeOnLongInputs) {
  const Cipher& c = GetParam();
  std::mt19937 gen(2024);
  for (int trial = 0; trial < 40; ++trial) {
    Bytes key(16);
    for (auto& b : key) b = static_cast<uint8_t>(gen());
    if (trial % 5 == 0) key[0] = key[1] = 0;  // an IDEA subkey of 0 (65536)
    Bytes data(gen() % (40 * c.block) + 1);
    for (auto& b : data) b = static_cast<uint8_t>(gen());
    // Zero plaintext words reach the same special case of IDEA multiplication, where 0 stands for
    // 65536. In trials 0, 15 and 30 the key is zeroed as well, so 65536 * 65536 mod 65537 = 1 is
    // exercised. The min keeps the fill inside inputs shorter than two blocks.
    if (trial % 3 == 0)
      std::fill(data.begin(), data.begin() + std::min<size_t>(data.size(), 2 * c.block), 0);
    Bytes portable_enc, portable_dec;
    {
      // The reference is computed in its own scope, so the portable setting has ended before the
      // loop below selects other paths.
      zt::ScopedCpuPath on({"portable", 0});
      portable_enc = Encrypt(c, key, data);
      portable_dec = DecryptInPlace(c, key, portable_enc);
    }
    for (const zt::CpuPath& path : zt::CipherPaths()) {
      zt::ScopedCpuPath on(path);
      SCOPED_TRACE(path.name);
      EXPECT_EQ(zt::ToHex(Encrypt(c, key, data)), zt::ToHex(portable_enc)) << trial;
      // Compared with the portable decryption and not with data, because the decrypted text
      // includes the zero padding of a partial last block.
      EXPECT_EQ(zt::ToHex(DecryptInPlace(c, key, portable_enc)), zt::ToHex(portable_dec)) << trial;
    }
  }
}

// The computed S-box on every path against the published table, all 256
// inputs.
TEST(Sms4, SboxMatchesTableOnEveryPath) {
  for (const zt::CpuPath& path : zt::CipherPaths()) {
    zt::ScopedCpuPath on(path);
    SCOPED_TRACE(path.name);
    // The key schedule's S-box word of the path the processor's features select.
    const auto tau = zul::kSms4Paths.Choose().fn.tau;
    for (uint32_t x = 0; x < 256; x += 4) {
      const uint32_t in = (x << 24) | ((x + 1) << 16) | ((x + 2) << 8) | (x + 3);
      const uint32_t out = tau(in);
      for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ((out >> (24 - 8 * i)) & 0xFF, kSbox[x + i]) << "input " << x + i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ciphers, CipherShape, ::testing::Values(kIdea, kSms4),
                         [](const ::testing::TestParamInfo<Cipher>& info) {
                           return std::string(info.param.name);
                         });

// Both directions must refuse the id before writing. The checks on the length 77 and the 0xAA fill
// come after both calls, so they cover encryption and decryption together.
TEST(SymmDispatcher, UnknownAlgorithmTouchesNothing) {
  const Bytes key(16, 1);
  const Bytes data(16, 2);
  for (uint32_t algorithm : {0u, 1u, 2u, 5u, 0x103u}) {
    uint8_t out[16];
    std::memset(out, 0xAA, sizeof out);
    uint32_t length = 77;
    EXPECT_EQ(zul::Crypt_SymmEncrypt(algorithm, data.data(), 16, key.data(), 16, out, &length),
              zul::kErrInput);
    EXPECT_EQ(zul::Crypt_SymmDecrypt(algorithm, data.data(), 16, key.data(), 16, out, &length),
              zul::kErrInput);
    EXPECT_EQ(length, 77u);
    EXPECT_EQ(out[0], 0xAA);
  }
}

// Each call has exactly one null argument and valid others, so that argument alone explains the
// refusal. Input and key are tried when encrypting, output and length when decrypting.
TEST(SymmDispatcher, NullArguments) {
  const Bytes key(16, 1);
  const Bytes data(16, 2);
  uint8_t out[16];
  uint32_t length = 0;
  for (uint32_t algorithm : {uint32_t{zul::kSymmIdea}, uint32_t{zul::kSymmSms4}}) {
    EXPECT_EQ(zul::Crypt_SymmEncrypt(algorithm, nullptr, 16, key.data(), 16, out, &length),
              zul::kErrInput);
    EXPECT_EQ(zul::Crypt_SymmEncrypt(algorithm, data.data(), 16, nullptr, 16, out, &length),
              zul::kErrInput);
    EXPECT_EQ(zul::Crypt_SymmDecrypt(algorithm, data.data(), 16, key.data(), 16, nullptr, &length),
              zul::kErrInput);
    EXPECT_EQ(zul::Crypt_SymmDecrypt(algorithm, data.data(), 16, key.data(), 16, out, nullptr),
              zul::kErrInput);
  }
}

}  // namespace
