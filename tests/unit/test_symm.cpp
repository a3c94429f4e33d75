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
  const uint8_t* table = zul::Sms4SboxTableForTest();
  for (const zt::CpuPath& path : zt::CipherPaths()) {
    zt::ScopedCpuPath on(path);
    SCOPED_TRACE(path.name);
    // The test hook substitutes four bytes per call, so steps of 4 from 0 to 252 cover inputs 0 to
    // 255 once each.
    for (int x = 0; x < 256; x += 4) {
      const uint8_t in[4] = {static_cast<uint8_t>(x), static_cast<uint8_t>(x + 1),
                             static_cast<uint8_t>(x + 2), static_cast<uint8_t>(x + 3)};
      uint8_t out[4] = {};
      zul::Sms4SboxForTest(in, out);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], table[x + i]) << "input " << x + i;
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
