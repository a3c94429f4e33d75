// SMS4 (GB/T 32907-2016) in electronic-codebook form.
//
// No table is indexed by key or data. The S-box is computed: in portable
// code as inversion in GF(2^8) between two affine maps, four bytes at a time
// in a 32-bit word; where AES-NI and SSSE3 exist, through the AES S-box, to
// which it is affine-equivalent, for sixteen bytes at a time.
#include <array>
#include <cstring>

#include "crypto/bytes.h"
#include "crypto/gf256.h"
#include "crypto/secure.h"
#include "crypto/symm.h"
#include "platform/cpu.h"

#if ZUL_X86
#include <immintrin.h>
#endif

namespace zul {
namespace {

constexpr uint32_t kBlock = 16;
constexpr size_t kRounds = 32;

constexpr uint32_t kFk[4] = {0xa3b1bac6u, 0x56aa3350u, 0x677d9197u, 0xb27022dcu};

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

// --- Portable: the S-box as A * inv(A * x + C) + C in GF(2^8) modulo
// x^8 + x^7 + x^6 + x^5 + x^4 + x^2 + 1, on every byte of a 32- or 64-bit
// word at once (one or two round words).

constexpr uint8_t kField = 0xf5;
constexpr gf256::Columns kAffineColumns = {0xcb, 0x97, 0x2f, 0x5e, 0xbc, 0x79, 0xf2, 0xe5};
constexpr uint8_t kAffineConstant = 0xd3;

template <typename W>
inline W SboxBytes(W x) {
  const W a = gf256::Affine(x, kAffineColumns, kAffineConstant);
  return gf256::Affine(gf256::Inverse<kField>(a), kAffineColumns, kAffineConstant);
}

inline uint32_t TauPortable(uint32_t x) { return SboxBytes(x); }

inline uint32_t Linear(uint32_t b) {
  return b ^ Rotl32(b, 2) ^ Rotl32(b, 10) ^ Rotl32(b, 18) ^ Rotl32(b, 24);
}

// Round keys in encryption order, or reversed for decryption, which runs
// the same rounds with the keys in reverse order.
template <typename TauFn>
void ExpandKey(const uint8_t key[16], bool reverse, TauFn tau, uint32_t rk[kRounds]) {
  uint32_t k[4];
  for (int i = 0; i < 4; ++i) k[i] = LoadBe32(key + 4 * i) ^ kFk[i];
  for (size_t i = 0; i < kRounds; ++i) {
    const uint32_t b = tau(k[(i + 1) & 3] ^ k[(i + 2) & 3] ^ k[(i + 3) & 3] ^ kCk[i]);
    k[i & 3] ^= b ^ Rotl32(b, 13) ^ Rotl32(b, 23);
    rk[reverse ? kRounds - 1 - i : i] = k[i & 3];
  }
  Wipe(k, sizeof k);
}

// One block; all four words are loaded before any is stored, so `out` may be
// `in`.
void CryptBlockPortable(const uint32_t rk[kRounds], const uint8_t* in, uint8_t* out) {
  uint32_t x[4] = {LoadBe32(in), LoadBe32(in + 4), LoadBe32(in + 8), LoadBe32(in + 12)};
  for (size_t i = 0; i < kRounds; ++i) {
    x[i & 3] ^= Linear(TauPortable(x[(i + 1) & 3] ^ x[(i + 2) & 3] ^ x[(i + 3) & 3] ^ rk[i]));
  }
  // Final reverse transform.
  StoreBe32(out, x[3]);
  StoreBe32(out + 4, x[2]);
  StoreBe32(out + 8, x[1]);
  StoreBe32(out + 12, x[0]);
  Wipe(x, sizeof x);
}

// Two blocks, their round words through one 64-bit S-box evaluation.
void CryptTwoBlocksPortable(const uint32_t rk[kRounds], const uint8_t* in, uint8_t* out) {
  uint32_t x[4], y[4];
  for (int w = 0; w < 4; ++w) {
    x[w] = LoadBe32(in + 4 * w);
    y[w] = LoadBe32(in + kBlock + 4 * w);
  }
  for (size_t i = 0; i < kRounds; ++i) {
    const uint32_t tx = x[(i + 1) & 3] ^ x[(i + 2) & 3] ^ x[(i + 3) & 3] ^ rk[i];
    const uint32_t ty = y[(i + 1) & 3] ^ y[(i + 2) & 3] ^ y[(i + 3) & 3] ^ rk[i];
    const uint64_t s = SboxBytes((uint64_t{ty} << 32) | tx);
    x[i & 3] ^= Linear(static_cast<uint32_t>(s));
    y[i & 3] ^= Linear(static_cast<uint32_t>(s >> 32));
  }
  for (int w = 0; w < 4; ++w) {
    StoreBe32(out + 4 * w, x[3 - w]);
    StoreBe32(out + kBlock + 4 * w, y[3 - w]);
  }
  Wipe(x, sizeof x);
  Wipe(y, sizeof y);
}

// Whole blocks are read straight from `data`; a partial last block is
// completed with zeros in a local block, never read past `data_length`.
void CryptBlocksPortable(const uint32_t rk[kRounds], const uint8_t* data, uint32_t data_length,
                         uint8_t* out) {
  const uint32_t whole = data_length / kBlock * kBlock;
  uint32_t pos = 0;
  for (; whole - pos >= 2 * kBlock; pos += 2 * kBlock) {
    CryptTwoBlocksPortable(rk, data + pos, out + pos);
  }
  if (pos < whole) {
    CryptBlockPortable(rk, data + pos, out + pos);
    pos += kBlock;
  }
  if (pos < data_length) {
    uint8_t block[kBlock] = {};
    std::memcpy(block, data + pos, data_length - pos);
    CryptBlockPortable(rk, block, out + pos);
    Wipe(block, sizeof block);
  }
}

#if ZUL_X86
// --- AES-NI: S(x) = F(AES-S(G(x))) with affine maps G and F. With T the
// isomorphism from the SMS4 field to the AES field (x to 0x23) and Aes the
// AES S-box's affine map: G(x) = T(A x + C) and F(z) = A T^-1(Aes^-1(z +
// 0x63)) + C. Each affine map is two nibble lookups of constants held in a
// register (pshufb), the AES S-box an aesenclast with a zero round key after
// the inverse ShiftRows permutation, which the instruction's ShiftRows undoes.
// Four blocks per 128-bit vector (SSSE3 and AES-NI), eight per 256-bit
// vector (AVX2 and VAES, the same steps in each 128-bit half).

alignas(16) constexpr uint8_t kConstants[8][16] = {
    // G, low and high nibble
    {0x3e, 0xb2, 0x0e, 0x82, 0xbb, 0x37, 0x8b, 0x07, 0xa1, 0x2d, 0x91, 0x1d, 0x24, 0xa8, 0x14,
     0x98},
    {0x00, 0xdc, 0x2e, 0xf2, 0xc5, 0x19, 0xeb, 0x37, 0x08, 0xd4, 0x26, 0xfa, 0xcd, 0x11, 0xe3,
     0x3f},
    // F, low and high nibble
    {0x6c, 0xd4, 0xa6, 0x1e, 0x52, 0xea, 0x98, 0x20, 0x0b, 0xb3, 0xc1, 0x79, 0x35, 0x8d, 0xff,
     0x47},
    {0x00, 0xe0, 0x50, 0xb0, 0x9d, 0x7d, 0xcd, 0x2d, 0xc0, 0x20, 0x90, 0x70, 0x5d, 0xbd, 0x0d,
     0xed},
    // inverse ShiftRows
    {0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3},
    // big-endian words, and rotations of each 32-bit lane by 8 and 16 bits
    {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12},
    {3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14},
    {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13},
};

ZUL_TARGET_BEGIN("aes,ssse3")
namespace aesni {

using V = __m128i;
inline V Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
inline void Store(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
inline V Broadcast(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const V*>(p)); }
inline V Set1(uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }
inline V Shuffle(V a, V index) { return _mm_shuffle_epi8(a, index); }
inline V And(V a, V b) { return _mm_and_si128(a, b); }
inline V Xor(V a, V b) { return _mm_xor_si128(a, b); }
inline V Nibbles(V a) { return _mm_srli_epi16(a, 4); }
inline V Rotl2(V a) { return _mm_or_si128(_mm_slli_epi32(a, 2), _mm_srli_epi32(a, 30)); }
inline V AesSubBytes(V a) { return _mm_aesenclast_si128(a, _mm_setzero_si128()); }
inline V Unpack32Lo(V a, V b) { return _mm_unpacklo_epi32(a, b); }
inline V Unpack32Hi(V a, V b) { return _mm_unpackhi_epi32(a, b); }
inline V Unpack64Lo(V a, V b) { return _mm_unpacklo_epi64(a, b); }
inline V Unpack64Hi(V a, V b) { return _mm_unpackhi_epi64(a, b); }

#include "crypto/sms4_lanes.inc"

// One word through the S-box (its bytes in the lowest lane), for the key
// schedule.
ZUL_SIMD_ENTRY uint32_t Tau(uint32_t x) {
  const Constants c;
  return static_cast<uint32_t>(_mm_cvtsi128_si32(Sbox(c, _mm_cvtsi32_si128(static_cast<int>(x)))));
}

}  // namespace aesni
ZUL_TARGET_END

ZUL_TARGET_BEGIN("vaes,avx2")
namespace vaes {

using V = __m256i;
inline V Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
inline void Store(uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
inline V Broadcast(const uint8_t* p) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
}
inline V Set1(uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
inline V Shuffle(V a, V index) { return _mm256_shuffle_epi8(a, index); }
inline V And(V a, V b) { return _mm256_and_si256(a, b); }
inline V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
inline V Nibbles(V a) { return _mm256_srli_epi16(a, 4); }
inline V Rotl2(V a) { return _mm256_or_si256(_mm256_slli_epi32(a, 2), _mm256_srli_epi32(a, 30)); }
inline V AesSubBytes(V a) { return _mm256_aesenclast_epi128(a, _mm256_setzero_si256()); }
inline V Unpack32Lo(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
inline V Unpack32Hi(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
inline V Unpack64Lo(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
inline V Unpack64Hi(V a, V b) { return _mm256_unpackhi_epi64(a, b); }

#include "crypto/sms4_lanes.inc"

}  // namespace vaes
ZUL_TARGET_END
#endif

constexpr cpu::Path<Sms4Kernels> kPaths[] = {
#if ZUL_X86
    {"vaes-avx2",
     cpu::kAesNi | cpu::kSsse3 | cpu::kAvx2 | cpu::kVaes,
     {aesni::Tau, vaes::CryptBlocks}},
    {"aesni-ssse3", cpu::kAesNi | cpu::kSsse3, {aesni::Tau, aesni::CryptBlocks}},
#endif
    {"portable", 0, {TauPortable, CryptBlocksPortable}},
};

// Both directions: the key schedule, then every block, on the fastest path.
void Crypt(const uint8_t* key, bool decrypt, const uint8_t* data, uint32_t data_length,
           uint8_t* out, uint32_t* out_length) {
  uint32_t rk[kRounds];
  const Sms4Kernels& path = kSms4Paths.Choose().fn;
  ExpandKey(key, decrypt, path.tau, rk);
  path.crypt(rk, data, data_length, out);
  Wipe(rk, sizeof rk);
  // The rounded length exceeds 32 bits only for lengths within a block of
  // 2^32, whose output could not have been sized anyway.
  *out_length = static_cast<uint32_t>((uint64_t{data_length} + kBlock - 1) / kBlock * kBlock);
}

bool ArgumentsValid(const uint8_t* key, const uint8_t* data, uint32_t data_length,
                    const uint8_t* out, const uint32_t* out_length) {
  return key != nullptr && (data != nullptr || data_length == 0) && out != nullptr &&
         out_length != nullptr;
}

}  // namespace

constexpr cpu::Paths<Sms4Kernels> kSms4Paths = cpu::PathsOf(kPaths);

Result SoftWare_SMS4_Encrypt(const uint8_t* key, const uint8_t* data, uint32_t data_length,
                             uint8_t* out, uint32_t* out_length) {
  if (!ArgumentsValid(key, data, data_length, out, out_length)) return kErrInput;
  Crypt(key, false, data, data_length, out, out_length);
  return kOk;
}

Result SoftWare_SMS4_Decrypt(const uint8_t* key, const uint8_t* data, uint32_t data_length,
                             uint8_t* out, uint32_t* out_length) {
  if (!ArgumentsValid(key, data, data_length, out, out_length)) return kErrInput;
  Crypt(key, true, data, data_length, out, out_length);
  return kOk;
}

}  // namespace zul
