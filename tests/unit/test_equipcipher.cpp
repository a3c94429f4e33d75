// The equipment-ID block cipher: its tables, both directions and the build's
// round keys.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu_paths.h"
#include "crypto/equipcipher.h"
#include "support.h"

namespace {

using zt::Bytes;

// The round keys the test and demo builds pass as ZUL_EQUIPID_ROUND_KEYS.
const char kTestRoundKeys[] =
    "d57629df0ed1e2e9d851cf96590b937a3928a547afad645ab7b0c38a8b428c21"
    "00ee8a2c44f78d5819d513f8ad164aab1aca3a277306d574abf99ae5a6cf7d13"
    "2cfe8118be649b74acb2d7d55d51676ceddf60f4d421c2a5b4ece871c1e7848f"
    "ad0f6b52ace32fd500133ed0a4b8904468abb660fbba32ce0b05dd3b30d54612"
    "96569a16a4d6bac64b4020ef6a2e9a5902b295bc12391a121d59f44972a650e0"
    "bf7bbc9d60a25185c02e69551ed82a77cd58a119b37b794b6942878621dccf6b"
    "cb9dafb24b8c0e0cc6e00e1dd254c97a1894e3530e5a386f1bccd8c987ebeb30"
    "20dda15e840056a1c33dfa70f87c65ff44fabc2369ce4b52d2c0fb8d6e25dd62"
    "7044a06986a887defb4caf27f828e83e";

Bytes TestKeys() { return zt::FromHex(kTestRoundKeys); }

// Deterministic filler for blocks and serial numbers.
void Fill(uint8_t* p, size_t n, uint32_t seed) {
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    p[i] = static_cast<uint8_t>(seed >> 16);
  }
}

TEST(EquipCipher, SubstitutionIsAPermutation) {
  bool seen[256] = {};
  for (int i = 0; i < 256; ++i) {
    EXPECT_FALSE(seen[zul::kEquipSubstitution[i]]) << "value " << int(zul::kEquipSubstitution[i]);
    seen[zul::kEquipSubstitution[i]] = true;
  }
}

// The rounds compute the substitution instead of reading the table (whose
// index would be secret): on each path, every input in every byte position
// (byte m is first rotated right by m bits) gives the table's entry, and the
// enciphering's inverse step gives it back.
TEST(EquipCipher, ComputedSubstitutionMatchesTheTable) {
  uint8_t inverse[256];
  for (int i = 0; i < 256; ++i) inverse[zul::kEquipSubstitution[i]] = static_cast<uint8_t>(i);
  for (const zt::CpuPath& path : zt::EquipCipherPaths()) {
    SCOPED_TRACE(path.name);
    const zt::ScopedCpuPath use(path);
    const auto substitute = zul::kEquipCipherPaths.Choose().fn.substitute;
    for (int x = 0; x < 256; ++x) {
      uint8_t in[8], out[8];
      for (int m = 0; m < 8; ++m) in[m] = static_cast<uint8_t>(x + 37 * m);
      substitute(in, out);
      // Both halves of a block: the input's bytes in the first, the
      // substituted ones in the second.
      uint8_t single[16];
      std::memcpy(single, in, 8);
      std::memcpy(single + 8, out, 8);
      zul::EquipSubstituteBlockInverse(single);
      for (int m = 0; m < 8; ++m) {
        const uint8_t rotated = static_cast<uint8_t>((in[m] >> m) | (in[m] << ((8 - m) % 8)));
        ASSERT_EQ(out[m], zul::kEquipSubstitution[rotated])
            << "input " << int(in[m]) << " byte " << m;
        const uint8_t r = inverse[in[m]];
        const uint8_t want = static_cast<uint8_t>((r << m) | (r >> ((8 - m) % 8)));
        ASSERT_EQ(single[m], want) << "inverse of " << int(in[m]) << " byte " << m;
        ASSERT_EQ(single[8 + m], in[m]) << "byte " << m;
      }
    }
  }
}

// Rank 16 over GF(2), by elimination on the rows as 16-bit masks.
TEST(EquipCipher, MixingMatrixIsInvertible) {
  uint32_t rows[16];
  for (int j = 0; j < 16; ++j) {
    rows[j] = 0;
    for (int i = 0; i < 16; ++i) {
      uint8_t e = zul::kEquipMixing[16 * j + i];
      ASSERT_LE(e, 1) << "entry " << j << "," << i;
      rows[j] |= static_cast<uint32_t>(e) << i;
    }
  }
  int rank = 0;
  for (int bit = 0; bit < 16; ++bit) {
    int pivot = -1;
    for (int j = rank; j < 16; ++j) {
      if ((rows[j] >> bit) & 1) pivot = j;
    }
    if (pivot < 0) continue;
    std::swap(rows[rank], rows[pivot]);
    for (int j = 0; j < 16; ++j) {
      if (j != rank && ((rows[j] >> bit) & 1)) rows[j] ^= rows[rank];
    }
    ++rank;
  }
  EXPECT_EQ(rank, 16);
}

TEST(EquipCipher, EncipherThenDecipherRoundTrips) {
  const Bytes keys = TestKeys();
  ASSERT_EQ(keys.size(), zul::kEquipRoundKeysLength);
  for (const zt::CpuPath& path : zt::EquipCipherPaths()) {
    SCOPED_TRACE(path.name);
    const zt::ScopedCpuPath use(path);
    for (uint32_t seed = 1; seed <= 50; ++seed) {
      uint8_t serial[16], plain[24], label[24], back[24];
      Fill(serial, 16, seed);
      Fill(plain, 24, seed * 7919u);
      zul::EquipIdEncipherWithKeys(keys.data(), serial, plain, label);
      EXPECT_NE(std::memcmp(label, plain, 24), 0);
      zul::EquipIdDecipherWithKeys(keys.data(), serial, label, back);
      EXPECT_EQ(std::memcmp(back, plain, 24), 0) << "seed " << seed;
      // In place, and the other way round.
      zul::EquipIdDecipherWithKeys(keys.data(), serial, back, back);
      zul::EquipIdEncipherWithKeys(keys.data(), serial, back, back);
      EXPECT_EQ(std::memcmp(back, plain, 24), 0) << "seed " << seed;
    }
  }
}

// Deciphering against the rounds written out entry by entry from the
// tables: XOR Kr (K8 with the serial number), rotate byte i right by i mod 8,
// substitute, then output byte j = XOR of the bytes i with entry (j, i) = 1.
// A round trip alone would not catch a mixing step that both directions get
// wrong in the same way (a transposed matrix round-trips too).
TEST(EquipCipher, DecipherFollowsTheRoundDefinition) {
  const Bytes keys = TestKeys();
  for (const zt::CpuPath& path : zt::EquipCipherPaths()) {
    SCOPED_TRACE(path.name);
    const zt::ScopedCpuPath use(path);
    for (uint32_t seed = 1; seed <= 20; ++seed) {
      uint8_t serial[16], block[16], want[16];
      Fill(serial, 16, seed * 31u);
      Fill(block, 16, seed * 17u);
      std::memcpy(want, block, 16);
      for (int r = 16; r >= 1; --r) {
        for (int i = 0; i < 16; ++i) {
          uint8_t x = want[i] ^ keys[16 * r + i] ^ (r == 8 ? serial[i] : 0);
          const int rot = i % 8;
          x = static_cast<uint8_t>((x >> rot) | (x << ((8 - rot) % 8)));
          want[i] = zul::kEquipSubstitution[x];
        }
        uint8_t mixed[16] = {};
        for (int j = 0; j < 16; ++j)
          for (int i = 0; i < 16; ++i)
            if (zul::kEquipMixing[16 * j + i]) mixed[j] ^= want[i];
        std::memcpy(want, mixed, 16);
      }
      for (int i = 0; i < 16; ++i) want[i] ^= keys[i];
      zul::EquipBlockDecipher(keys.data(), serial, block);
      EXPECT_EQ(Bytes(block, block + 16), Bytes(want, want + 16)) << "seed " << seed;
    }
  }
}

// The 24-byte block is two overlapping blocks: bytes 0-15 first, then bytes
// 8-23 of that result. The issuing side relies on this order.
TEST(EquipCipher, OverlappingBlocksInOrder) {
  const Bytes keys = TestKeys();
  uint8_t serial[16], in[24], want[24], got[24];
  Fill(serial, 16, 3);
  Fill(in, 24, 4);
  std::memcpy(want, in, 24);
  zul::EquipBlockDecipher(keys.data(), serial, want);
  zul::EquipBlockDecipher(keys.data(), serial, want + 8);
  zul::EquipIdDecipherWithKeys(keys.data(), serial, in, got);
  EXPECT_EQ(std::memcmp(got, want, 24), 0);
}

// The serial number keys the cipher through round key 8 only.
TEST(EquipCipher, SerialNumberIsXoredIntoRoundKey8) {
  const Bytes keys = TestKeys();
  uint8_t serial[16], zero[16] = {}, a[16], b[16];
  Fill(serial, 16, 11);
  Fill(a, 16, 12);
  std::memcpy(b, a, 16);
  Bytes shifted = keys;
  for (int i = 0; i < 16; ++i) shifted[8 * 16 + i] ^= serial[i];
  zul::EquipBlockDecipher(keys.data(), serial, a);
  zul::EquipBlockDecipher(shifted.data(), zero, b);
  EXPECT_EQ(Bytes(a, a + 16), Bytes(b, b + 16));
  // A different serial number gives a different block.
  std::memcpy(b, a, 16);
  serial[15] ^= 1;
  zul::EquipBlockEncipher(keys.data(), serial, b);
  zul::EquipBlockDecipher(keys.data(), zero, b);
  EXPECT_NE(Bytes(a, a + 16), Bytes(b, b + 16));
}

// One flipped ciphertext bit spreads over the whole deciphered block.
TEST(EquipCipher, SingleBitSpreads) {
  const Bytes keys = TestKeys();
  uint8_t serial[16], base[16];
  Fill(serial, 16, 21);
  Fill(base, 16, 22);
  uint8_t plain[16];
  std::memcpy(plain, base, 16);
  zul::EquipBlockDecipher(keys.data(), serial, plain);
  for (int bit = 0; bit < 128; ++bit) {
    uint8_t x[16];
    std::memcpy(x, base, 16);
    x[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    zul::EquipBlockDecipher(keys.data(), serial, x);
    int changed = 0;
    for (int i = 0; i < 16; ++i) changed += x[i] != plain[i];
    EXPECT_GE(changed, 12) << "bit " << bit;
  }
}

// With the build's setting the functions use exactly the test round keys;
// without it they answer "not supported".
TEST(EquipCipher, BuildRoundKeys) {
  uint8_t serial[16], in[24], out[24], want[24];
  Fill(serial, 16, 31);
  Fill(in, 24, 32);
  if (!zul::EquipIdCipherAvailable()) {
    EXPECT_EQ(zul::EquipIdDecipher(serial, in, out), 0x3b0000u);
    EXPECT_EQ(zul::EquipIdEncipher(serial, in, out), 0x3b0000u);
    GTEST_SKIP() << "built without ZUL_EQUIPID_ROUND_KEYS";
  }
  const Bytes keys = TestKeys();
  ASSERT_EQ(zul::EquipIdDecipher(serial, in, out), 0u);
  zul::EquipIdDecipherWithKeys(keys.data(), serial, in, want);
  EXPECT_EQ(std::memcmp(out, want, 24), 0) << "the build was not given the test round keys";
  ASSERT_EQ(zul::EquipIdEncipher(serial, out, out), 0u);
  EXPECT_EQ(std::memcmp(out, in, 24), 0);
}

}  // namespace
