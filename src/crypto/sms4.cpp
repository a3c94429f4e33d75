// SMS4 (GB/T 32907-2016) in electronic-codebook form.
#include <array>
#include <cstring>

#include "crypto/bytes.h"
#include "crypto/secure.h"
#include "crypto/symm.h"

namespace zul {
namespace {

constexpr uint32_t kBlock = 16;
constexpr size_t kRounds = 32;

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

constexpr uint32_t kFk[4] = {0xa3b1bac6u, 0x56aa3350u, 0x677d9197u, 0xb27022dcu};

constexpr uint32_t Rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }
constexpr uint32_t Rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// Byte j of CK i is (4i + j) * 7 mod 256.
constexpr std::array<uint32_t, kRounds> MakeCk() {
  std::array<uint32_t, kRounds> ck{};
  for (size_t i = 0; i < kRounds; ++i) {
    uint32_t w = 0;
    for (size_t j = 0; j < 4; ++j) w = (w << 8) | static_cast<uint32_t>(((4 * i + j) * 7) & 0xff);
    ck[i] = w;
  }
  return ck;
}
constexpr std::array<uint32_t, kRounds> kCk = MakeCk();

// The round function's S-box layer and linear transform L folded into four
// tables, one per byte position (L commutes with rotation, so each table is
// the first one rotated): a round is four lookups and three exclusive ors.
constexpr std::array<std::array<uint32_t, 256>, 4> MakeRoundTables() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (size_t i = 0; i < 256; ++i) {
    const uint32_t b = uint32_t{kSbox[i]} << 24;
    const uint32_t l = b ^ Rotl(b, 2) ^ Rotl(b, 10) ^ Rotl(b, 18) ^ Rotl(b, 24);
    for (size_t j = 0; j < 4; ++j) t[j][i] = j == 0 ? l : Rotr(l, static_cast<unsigned>(8 * j));
  }
  return t;
}
constexpr std::array<std::array<uint32_t, 256>, 4> kRoundTables = MakeRoundTables();

inline uint32_t RoundT(uint32_t x) {
  return kRoundTables[0][x >> 24] ^ kRoundTables[1][(x >> 16) & 0xff] ^
         kRoundTables[2][(x >> 8) & 0xff] ^ kRoundTables[3][x & 0xff];
}

inline uint32_t Tau(uint32_t x) {
  return (uint32_t{kSbox[x >> 24]} << 24) | (uint32_t{kSbox[(x >> 16) & 0xff]} << 16) |
         (uint32_t{kSbox[(x >> 8) & 0xff]} << 8) | kSbox[x & 0xff];
}

// Round keys in encryption order, or reversed for decryption, which runs
// the same rounds with the keys in reverse order.
void ExpandKey(const uint8_t key[16], bool reverse, uint32_t rk[kRounds]) {
  uint32_t k[4];
  for (int i = 0; i < 4; ++i) k[i] = LoadBe32(key + 4 * i) ^ kFk[i];
  for (size_t i = 0; i < kRounds; ++i) {
    const uint32_t b = Tau(k[(i + 1) & 3] ^ k[(i + 2) & 3] ^ k[(i + 3) & 3] ^ kCk[i]);
    k[i & 3] ^= b ^ Rotl(b, 13) ^ Rotl(b, 23);
    rk[reverse ? kRounds - 1 - i : i] = k[i & 3];
  }
  Wipe(k, sizeof k);
}

// All four words are loaded before any is stored, so `out` may be `in`.
void CryptBlock(const uint32_t rk[kRounds], const uint8_t* in, uint8_t* out) {
  uint32_t x0 = LoadBe32(in), x1 = LoadBe32(in + 4), x2 = LoadBe32(in + 8), x3 = LoadBe32(in + 12);
  for (size_t i = 0; i < kRounds; i += 4) {
    x0 ^= RoundT(x1 ^ x2 ^ x3 ^ rk[i]);
    x1 ^= RoundT(x2 ^ x3 ^ x0 ^ rk[i + 1]);
    x2 ^= RoundT(x3 ^ x0 ^ x1 ^ rk[i + 2]);
    x3 ^= RoundT(x0 ^ x1 ^ x2 ^ rk[i + 3]);
  }
  // Final reverse transform.
  StoreBe32(out, x3);
  StoreBe32(out + 4, x2);
  StoreBe32(out + 8, x1);
  StoreBe32(out + 12, x0);
}

// Two blocks interleaved: their rounds do not depend on each other, so the
// processor overlaps the table lookups of one with those of the other.
void CryptTwoBlocks(const uint32_t rk[kRounds], const uint8_t* in, uint8_t* out) {
  uint32_t a0 = LoadBe32(in), a1 = LoadBe32(in + 4), a2 = LoadBe32(in + 8), a3 = LoadBe32(in + 12);
  uint32_t b0 = LoadBe32(in + 16), b1 = LoadBe32(in + 20), b2 = LoadBe32(in + 24),
           b3 = LoadBe32(in + 28);
  for (size_t i = 0; i < kRounds; i += 4) {
    a0 ^= RoundT(a1 ^ a2 ^ a3 ^ rk[i]);
    b0 ^= RoundT(b1 ^ b2 ^ b3 ^ rk[i]);
    a1 ^= RoundT(a2 ^ a3 ^ a0 ^ rk[i + 1]);
    b1 ^= RoundT(b2 ^ b3 ^ b0 ^ rk[i + 1]);
    a2 ^= RoundT(a3 ^ a0 ^ a1 ^ rk[i + 2]);
    b2 ^= RoundT(b3 ^ b0 ^ b1 ^ rk[i + 2]);
    a3 ^= RoundT(a0 ^ a1 ^ a2 ^ rk[i + 3]);
    b3 ^= RoundT(b0 ^ b1 ^ b2 ^ rk[i + 3]);
  }
  StoreBe32(out, a3);
  StoreBe32(out + 4, a2);
  StoreBe32(out + 8, a1);
  StoreBe32(out + 12, a0);
  StoreBe32(out + 16, b3);
  StoreBe32(out + 20, b2);
  StoreBe32(out + 24, b1);
  StoreBe32(out + 28, b0);
}

// Whole blocks are read straight from `data`; a partial last block is
// completed with zeros in a local block, never read past `data_length`.
void CryptBlocks(const uint32_t rk[kRounds], const uint8_t* data, uint32_t data_length,
                 uint8_t* out, uint32_t* out_length) {
  const uint32_t whole = data_length / kBlock * kBlock;
  uint32_t pos = 0;
  for (; whole - pos >= 2 * kBlock; pos += 2 * kBlock) CryptTwoBlocks(rk, data + pos, out + pos);
  if (pos < whole) {
    CryptBlock(rk, data + pos, out + pos);
    pos += kBlock;
  }
  uint64_t written = pos;
  if (pos < data_length) {
    uint8_t block[kBlock] = {};
    std::memcpy(block, data + pos, data_length - pos);
    CryptBlock(rk, block, block);
    std::memcpy(out + pos, block, kBlock);
    Wipe(block, sizeof block);
    written += kBlock;
  }
  // The rounded length exceeds 32 bits only for lengths within a block of
  // 2^32, whose output could not have been sized anyway.
  *out_length = static_cast<uint32_t>(written);
}

bool ArgumentsValid(const uint8_t* key, const uint8_t* data, uint32_t data_length,
                    const uint8_t* out, const uint32_t* out_length) {
  return key != nullptr && (data != nullptr || data_length == 0) && out != nullptr &&
         out_length != nullptr;
}

}  // namespace

Result SoftWare_SMS4_Encrypt(const uint8_t* key, const uint8_t* data, uint32_t data_length,
                             uint8_t* out, uint32_t* out_length) {
  if (!ArgumentsValid(key, data, data_length, out, out_length)) return kErrInput;
  uint32_t rk[kRounds];
  ExpandKey(key, false, rk);
  CryptBlocks(rk, data, data_length, out, out_length);
  Wipe(rk, sizeof rk);
  return kOk;
}

Result SoftWare_SMS4_Decrypt(const uint8_t* key, const uint8_t* data, uint32_t data_length,
                             uint8_t* out, uint32_t* out_length) {
  if (!ArgumentsValid(key, data, data_length, out, out_length)) return kErrInput;
  uint32_t rk[kRounds];
  ExpandKey(key, true, rk);
  CryptBlocks(rk, data, data_length, out, out_length);
  Wipe(rk, sizeof rk);
  return kOk;
}

}  // namespace zul
