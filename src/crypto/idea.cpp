// IDEA (ISO/IEC 18033-3) in electronic-codebook form.
#include <cstring>

#include "crypto/ct.h"
#include "crypto/secure.h"
#include "crypto/symm.h"
#include "platform/cpu.h"

#if ZUL_X86
#include <immintrin.h>
#endif

namespace zul {
namespace {

constexpr uint32_t kBlock = 8;
constexpr int kSubkeys = 52;

// Multiplication modulo 65537, the word 0 standing for 65536. Written
// without a data-dependent branch: lo - hi, plus the borrow of that
// subtraction, or 1 - a - b when a factor is 0 (a zero product). The masks
// come from arithmetic and pass a value barrier, so that no optimiser can
// turn the selection back into a branch.
inline uint16_t Mul(uint32_t a, uint32_t b) {
  const uint32_t p = a * b;
  const uint32_t lo = p & 0xffffu;
  const uint32_t hi = p >> 16;
  const uint32_t diff = lo - hi;  // below 2^16, or wrapped when lo < hi
  const uint32_t folded = diff + (diff >> 31);
  // p | -p has its top bit set exactly when p is not 0.
  const uint32_t zero = ct::ValueBarrier(((p | (0u - p)) >> 31) - 1u);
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

// Eight blocks side by side, one 16-bit lane each: the same steps as
// CryptBlock, written lane-wise with only 16-bit words so that compilers
// can run the lanes as vector instructions (a 16-bit low and high product
// per multiplication).
constexpr int kLanes = 8;

inline void MulLanes(uint16_t x[kLanes], const uint16_t y[kLanes]) {
  uint16_t folded[kLanes], zero[kLanes];
  for (int j = 0; j < kLanes; ++j) {
    const uint32_t p = uint32_t{x[j]} * y[j];
    // lo - hi plus its borrow, in 32 bits so the borrow is the top bit.
    const uint32_t diff = (p & 0xffffu) - (p >> 16);
    folded[j] = static_cast<uint16_t>(diff + (diff >> 31));
    // A zero product means one factor stood for 65536: all ones here.
    zero[j] = static_cast<uint16_t>(((p | (0u - p)) >> 31) - 1u);
  }
  // The masks pass through memory the optimiser cannot see into, so the
  // selection stays arithmetic (and each loop stays a vector loop).
  ct::ValueBarrier(zero);
  for (int j = 0; j < kLanes; ++j) {
    const uint16_t special = static_cast<uint16_t>(1 - x[j] - y[j]);
    x[j] = static_cast<uint16_t>((folded[j] & ~zero[j]) | (special & zero[j]));
  }
}

inline void MulLanes(uint16_t x[kLanes], uint16_t k) {
  uint16_t y[kLanes];
  for (int j = 0; j < kLanes; ++j) y[j] = k;
  MulLanes(x, y);
}

void CryptEightBlocks(const uint16_t k[kSubkeys], const uint8_t* in, uint8_t* out) {
  uint16_t x1[kLanes], x2[kLanes], x3[kLanes], x4[kLanes];
  for (int j = 0; j < kLanes; ++j) {
    const uint8_t* b = in + 8 * j;
    x1[j] = static_cast<uint16_t>((b[0] << 8) | b[1]);
    x2[j] = static_cast<uint16_t>((b[2] << 8) | b[3]);
    x3[j] = static_cast<uint16_t>((b[4] << 8) | b[5]);
    x4[j] = static_cast<uint16_t>((b[6] << 8) | b[7]);
  }
  for (int r = 0; r < 8; ++r, k += 6) {
    MulLanes(x1, k[0]);
    for (int j = 0; j < kLanes; ++j) x2[j] = static_cast<uint16_t>(x2[j] + k[1]);
    for (int j = 0; j < kLanes; ++j) x3[j] = static_cast<uint16_t>(x3[j] + k[2]);
    MulLanes(x4, k[3]);
    uint16_t t0[kLanes], t1[kLanes];
    for (int j = 0; j < kLanes; ++j) t0[j] = x1[j] ^ x3[j];
    MulLanes(t0, k[4]);
    for (int j = 0; j < kLanes; ++j) t1[j] = static_cast<uint16_t>(t0[j] + (x2[j] ^ x4[j]));
    MulLanes(t1, k[5]);
    for (int j = 0; j < kLanes; ++j) {
      const uint16_t t2 = static_cast<uint16_t>(t0[j] + t1[j]);
      x1[j] ^= t1[j];
      x4[j] ^= t2;
      const uint16_t swap = x2[j] ^ t2;
      x2[j] = x3[j] ^ t1[j];
      x3[j] = swap;
    }
  }
  MulLanes(x1, k[0]);
  MulLanes(x4, k[3]);
  for (int j = 0; j < kLanes; ++j) {
    uint8_t* b = out + 8 * j;
    const uint16_t y2 = static_cast<uint16_t>(x3[j] + k[1]);
    const uint16_t y3 = static_cast<uint16_t>(x2[j] + k[2]);
    b[0] = static_cast<uint8_t>(x1[j] >> 8);
    b[1] = static_cast<uint8_t>(x1[j]);
    b[2] = static_cast<uint8_t>(y2 >> 8);
    b[3] = static_cast<uint8_t>(y2);
    b[4] = static_cast<uint8_t>(y3 >> 8);
    b[5] = static_cast<uint8_t>(y3);
    b[6] = static_cast<uint8_t>(x4[j] >> 8);
    b[7] = static_cast<uint8_t>(x4[j]);
  }
}

#if ZUL_X86
// Eight blocks per SSE2 vector and sixteen per AVX2 vector, one 16-bit lane
// each. Block words are big-endian: each lane's bytes are swapped on the
// way in and out.
ZUL_TARGET_BEGIN("sse2")
namespace sse2 {

using V = __m128i;
constexpr uint32_t kLaneBlocks = 8;
inline V Set1(uint16_t x) { return _mm_set1_epi16(static_cast<short>(x)); }
inline V Add(V a, V b) { return _mm_add_epi16(a, b); }
inline V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
inline V SubSaturate(V a, V b) { return _mm_subs_epu16(a, b); }
inline V Xor(V a, V b) { return _mm_xor_si128(a, b); }
inline V Or(V a, V b) { return _mm_or_si128(a, b); }
inline V And(V a, V b) { return _mm_and_si128(a, b); }
inline V AndNot(V a, V b) { return _mm_andnot_si128(a, b); }
inline V IsZero(V a) { return _mm_cmpeq_epi16(a, _mm_setzero_si128()); }
inline V MulLow(V a, V b) { return _mm_mullo_epi16(a, b); }
inline V MulHigh(V a, V b) { return _mm_mulhi_epu16(a, b); }
inline V Swap(V x) { return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8)); }

// Two blocks per 128 bits in memory; word w of every block into x[w].
inline void Transpose(const uint8_t* in, V* x1, V* x2, V* x3, V* x4) {
  const V a = Swap(_mm_loadu_si128(reinterpret_cast<const V*>(in)));
  const V b = Swap(_mm_loadu_si128(reinterpret_cast<const V*>(in + 16)));
  const V c = Swap(_mm_loadu_si128(reinterpret_cast<const V*>(in + 32)));
  const V d = Swap(_mm_loadu_si128(reinterpret_cast<const V*>(in + 48)));
  const V t0 = _mm_unpacklo_epi16(a, b), t1 = _mm_unpackhi_epi16(a, b);
  const V t2 = _mm_unpacklo_epi16(c, d), t3 = _mm_unpackhi_epi16(c, d);
  const V u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
  const V u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
  *x1 = _mm_unpacklo_epi64(u0, u2);
  *x2 = _mm_unpackhi_epi64(u0, u2);
  *x3 = _mm_unpacklo_epi64(u1, u3);
  *x4 = _mm_unpackhi_epi64(u1, u3);
}

inline void Untranspose(V y1, V y2, V y3, V y4, uint8_t* out) {
  const V u0 = _mm_unpacklo_epi16(y1, y2), u1 = _mm_unpacklo_epi16(y3, y4);
  const V u2 = _mm_unpackhi_epi16(y1, y2), u3 = _mm_unpackhi_epi16(y3, y4);
  _mm_storeu_si128(reinterpret_cast<V*>(out), Swap(_mm_unpacklo_epi32(u0, u1)));
  _mm_storeu_si128(reinterpret_cast<V*>(out + 16), Swap(_mm_unpackhi_epi32(u0, u1)));
  _mm_storeu_si128(reinterpret_cast<V*>(out + 32), Swap(_mm_unpacklo_epi32(u2, u3)));
  _mm_storeu_si128(reinterpret_cast<V*>(out + 48), Swap(_mm_unpackhi_epi32(u2, u3)));
}

#include "crypto/idea_lanes.inc"

}  // namespace sse2
ZUL_TARGET_END

ZUL_TARGET_BEGIN("avx2")
namespace avx2 {

// The same steps within each 128-bit half: the halves never mix, and
// Untranspose undoes Transpose half by half.
using V = __m256i;
constexpr uint32_t kLaneBlocks = 16;
inline V Set1(uint16_t x) { return _mm256_set1_epi16(static_cast<short>(x)); }
inline V Add(V a, V b) { return _mm256_add_epi16(a, b); }
inline V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
inline V SubSaturate(V a, V b) { return _mm256_subs_epu16(a, b); }
inline V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
inline V Or(V a, V b) { return _mm256_or_si256(a, b); }
inline V And(V a, V b) { return _mm256_and_si256(a, b); }
inline V AndNot(V a, V b) { return _mm256_andnot_si256(a, b); }
inline V IsZero(V a) { return _mm256_cmpeq_epi16(a, _mm256_setzero_si256()); }
inline V MulLow(V a, V b) { return _mm256_mullo_epi16(a, b); }
inline V MulHigh(V a, V b) { return _mm256_mulhi_epu16(a, b); }
inline V Swap(V x) { return _mm256_or_si256(_mm256_slli_epi16(x, 8), _mm256_srli_epi16(x, 8)); }

inline void Transpose(const uint8_t* in, V* x1, V* x2, V* x3, V* x4) {
  const V a = Swap(_mm256_loadu_si256(reinterpret_cast<const V*>(in)));
  const V b = Swap(_mm256_loadu_si256(reinterpret_cast<const V*>(in + 32)));
  const V c = Swap(_mm256_loadu_si256(reinterpret_cast<const V*>(in + 64)));
  const V d = Swap(_mm256_loadu_si256(reinterpret_cast<const V*>(in + 96)));
  const V t0 = _mm256_unpacklo_epi16(a, b), t1 = _mm256_unpackhi_epi16(a, b);
  const V t2 = _mm256_unpacklo_epi16(c, d), t3 = _mm256_unpackhi_epi16(c, d);
  const V u0 = _mm256_unpacklo_epi16(t0, t1), u1 = _mm256_unpackhi_epi16(t0, t1);
  const V u2 = _mm256_unpacklo_epi16(t2, t3), u3 = _mm256_unpackhi_epi16(t2, t3);
  *x1 = _mm256_unpacklo_epi64(u0, u2);
  *x2 = _mm256_unpackhi_epi64(u0, u2);
  *x3 = _mm256_unpacklo_epi64(u1, u3);
  *x4 = _mm256_unpackhi_epi64(u1, u3);
}

inline void Untranspose(V y1, V y2, V y3, V y4, uint8_t* out) {
  const V u0 = _mm256_unpacklo_epi16(y1, y2), u1 = _mm256_unpacklo_epi16(y3, y4);
  const V u2 = _mm256_unpackhi_epi16(y1, y2), u3 = _mm256_unpackhi_epi16(y3, y4);
  _mm256_storeu_si256(reinterpret_cast<V*>(out), Swap(_mm256_unpacklo_epi32(u0, u1)));
  _mm256_storeu_si256(reinterpret_cast<V*>(out + 32), Swap(_mm256_unpackhi_epi32(u0, u1)));
  _mm256_storeu_si256(reinterpret_cast<V*>(out + 64), Swap(_mm256_unpacklo_epi32(u2, u3)));
  _mm256_storeu_si256(reinterpret_cast<V*>(out + 96), Swap(_mm256_unpackhi_epi32(u2, u3)));
}

#include "crypto/idea_lanes.inc"

}  // namespace avx2
ZUL_TARGET_END
#endif

// Groups of eight blocks in 16-bit lanes of plain words.
uint32_t CryptEightBlockGroups(const uint16_t k[kSubkeys], const uint8_t* data, uint32_t length,
                               uint8_t* out) {
  uint32_t pos = 0;
  for (; length - pos >= kLanes * kBlock; pos += kLanes * kBlock) {
    CryptEightBlocks(k, data + pos, out + pos);
  }
  return pos;
}

constexpr cpu::Path<IdeaGroupsFn> kPaths[] = {
#if ZUL_X86
    {"avx2", cpu::kAvx2, avx2::CryptGroups},
    {"sse2", cpu::kSse2, sse2::CryptGroups},
#endif
    {"portable", 0, CryptEightBlockGroups},
};

// Whole blocks are read straight from `data` (all of a block, or of eight
// blocks, is loaded before anything is stored, so `out` may be `data`); a
// partial last block is completed with zeros in a local block, never read
// past `data_length`.
void CryptBlocks(const uint16_t k[kSubkeys], const uint8_t* data, uint32_t data_length,
                 uint8_t* out, uint32_t* out_length) {
  const uint32_t whole = data_length / kBlock * kBlock;
  uint32_t pos = 0;
  for (const cpu::Path<IdeaGroupsFn>& path : kIdeaPaths) {
    if (cpu::Has(path.features)) pos += path.fn(k, data + pos, whole - pos, out + pos);
  }
  uint8_t block[kBlock];
  for (; pos < whole; pos += kBlock) {
    std::memcpy(block, data + pos, kBlock);
    CryptBlock(k, block);
    std::memcpy(out + pos, block, kBlock);
  }
  uint64_t written = pos;
  if (pos < data_length) {
    std::memset(block, 0, kBlock);
    std::memcpy(block, data + pos, data_length - pos);
    CryptBlock(k, block);
    std::memcpy(out + pos, block, kBlock);
    written += kBlock;
  }
  Wipe(block, sizeof block);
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

constexpr cpu::Paths<IdeaGroupsFn> kIdeaPaths = cpu::PathsOf(kPaths);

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
