// IDEA (ISO/IEC 18033-3) in electronic-codebook form.
#include <cstring>

#include "crypto/secure.h"
#include "crypto/symm.h"

namespace zul {
namespace {

constexpr uint32_t kBlock = 8;
constexpr int kSubkeys = 52;

// Multiplication modulo 65537, the word 0 standing for 65536. Written
// without a data-dependent branch: both candidate results are formed and
// the right one is selected by mask.
inline uint16_t Mul(uint32_t a, uint32_t b) {
  const uint32_t p = a * b;
  const uint32_t lo = p & 0xffffu;
  const uint32_t hi = p >> 16;
  const uint32_t folded = lo - hi + (lo < hi ? 1u : 0u);
  const uint32_t zero = 0u - static_cast<uint32_t>(p == 0);  // a or b was 65536
  return static_cast<uint16_t>((folded & ~zero) | ((1u - a - b) & zero));
}

// Inverse modulo 65537 as x^65535 (0 and 1 are their own inverses).
uint16_t MulInverse(uint16_t x) {
  uint16_t result = 1;
  uint16_t base = x;
  for (uint32_t e = 65535; e != 0; e >>= 1) {
    if (e & 1) result = Mul(result, base);
    base = Mul(base, base);
  }
  return result;
}

// The 52 encryption subkeys: eight 16-bit words of the key, then the key
// rotated left by 25 bits, and so on.
void ExpandKey(const uint8_t key[16], uint16_t z[kSubkeys]) {
  uint64_t hi = 0, lo = 0;
  for (int i = 0; i < 8; ++i) hi = (hi << 8) | key[i];
  for (int i = 8; i < 16; ++i) lo = (lo << 8) | key[i];
  for (int i = 0; i < kSubkeys; ++i) {
    const int w = i & 7;
    z[i] = static_cast<uint16_t>(w < 4 ? hi >> (48 - 16 * w) : lo >> (48 - 16 * (w - 4)));
    if (w == 7) {
      const uint64_t new_hi = (hi << 25) | (lo >> 39);
      lo = (lo << 25) | (hi >> 39);
      hi = new_hi;
    }
  }
  Wipe(&hi, sizeof hi);
  Wipe(&lo, sizeof lo);
}

// Decryption subkeys: inverses in reverse order. The additive keys of the
// inner rounds trade places because every round but the last swaps the
// middle words.
void InvertKey(const uint16_t z[kSubkeys], uint16_t dk[kSubkeys]) {
  for (int r = 0; r <= 8; ++r) {
    const int src = 48 - 6 * r;
    const bool outer = r == 0 || r == 8;
    dk[6 * r + 0] = MulInverse(z[src + 0]);
    dk[6 * r + 1] = static_cast<uint16_t>(0u - z[src + (outer ? 1 : 2)]);
    dk[6 * r + 2] = static_cast<uint16_t>(0u - z[src + (outer ? 2 : 1)]);
    dk[6 * r + 3] = MulInverse(z[src + 3]);
    if (r < 8) {
      dk[6 * r + 4] = z[src - 2];
      dk[6 * r + 5] = z[src - 1];
    }
  }
}

void CryptBlock(const uint16_t k[kSubkeys], uint8_t b[kBlock]) {
  uint32_t x1 = (uint32_t{b[0]} << 8) | b[1];
  uint32_t x2 = (uint32_t{b[2]} << 8) | b[3];
  uint32_t x3 = (uint32_t{b[4]} << 8) | b[5];
  uint32_t x4 = (uint32_t{b[6]} << 8) | b[7];
  for (int r = 0; r < 8; ++r, k += 6) {
    x1 = Mul(x1, k[0]);
    x2 = (x2 + k[1]) & 0xffffu;
    x3 = (x3 + k[2]) & 0xffffu;
    x4 = Mul(x4, k[3]);
    const uint32_t t0 = Mul(x1 ^ x3, k[4]);
    const uint32_t t1 = Mul((t0 + (x2 ^ x4)) & 0xffffu, k[5]);
    const uint32_t t2 = (t0 + t1) & 0xffffu;
    x1 ^= t1;
    x4 ^= t2;
    const uint32_t swap = x2 ^ t2;
    x2 = x3 ^ t1;
    x3 = swap;
  }
  // The output transformation undoes the last round's swap.
  const uint32_t y1 = Mul(x1, k[0]);
  const uint32_t y2 = (x3 + k[1]) & 0xffffu;
  const uint32_t y3 = (x2 + k[2]) & 0xffffu;
  const uint32_t y4 = Mul(x4, k[3]);
  b[0] = static_cast<uint8_t>(y1 >> 8);
  b[1] = static_cast<uint8_t>(y1);
  b[2] = static_cast<uint8_t>(y2 >> 8);
  b[3] = static_cast<uint8_t>(y2);
  b[4] = static_cast<uint8_t>(y3 >> 8);
  b[5] = static_cast<uint8_t>(y3);
  b[6] = static_cast<uint8_t>(y4 >> 8);
  b[7] = static_cast<uint8_t>(y4);
}

// Every block goes through a local copy, so `out` may be `data`; a partial
// last block is completed with zeros there, never read past `data_length`.
void CryptBlocks(const uint16_t k[kSubkeys], const uint8_t* data, uint32_t data_length,
                 uint8_t* out, uint32_t* out_length) {
  *out_length = 0;
  uint8_t block[kBlock];
  // 64-bit position: stepping past a length near 2^32 must not wrap.
  for (uint64_t pos = 0; pos < data_length; pos += kBlock) {
    const uint64_t rest = data_length - pos;
    const size_t take = rest < kBlock ? static_cast<size_t>(rest) : kBlock;
    std::memcpy(block, data + pos, take);
    std::memset(block + take, 0, kBlock - take);
    CryptBlock(k, block);
    std::memcpy(out + pos, block, kBlock);
    *out_length += kBlock;
  }
  Wipe(block, sizeof block);
}

bool ArgumentsValid(const uint8_t* key, const uint8_t* data, uint32_t data_length,
                    const uint8_t* out, const uint32_t* out_length) {
  return key != nullptr && (data != nullptr || data_length == 0) && out != nullptr &&
         out_length != nullptr;
}

}  // namespace

Result SoftWare_IDEA_Encrypt(const uint8_t* key, const uint8_t* data, uint32_t data_length,
                             uint8_t* out, uint32_t* out_length) {
  if (!ArgumentsValid(key, data, data_length, out, out_length)) return kErrInput;
  uint16_t z[kSubkeys];
  ExpandKey(key, z);
  CryptBlocks(z, data, data_length, out, out_length);
  Wipe(z, sizeof z);
  return kOk;
}

Result SoftWare_IDEA_Decrypt(const uint8_t* key, const uint8_t* data, uint32_t data_length,
                             uint8_t* out, uint32_t* out_length) {
  if (!ArgumentsValid(key, data, data_length, out, out_length)) return kErrInput;
  uint16_t z[kSubkeys];
  uint16_t dk[kSubkeys];
  ExpandKey(key, z);
  InvertKey(z, dk);
  // IDEA is involutional: decryption is the same network under the
  // inverted schedule.
  CryptBlocks(dk, data, data_length, out, out_length);
  Wipe(z, sizeof z);
  Wipe(dk, sizeof dk);
  return kOk;
}

}  // namespace zul
