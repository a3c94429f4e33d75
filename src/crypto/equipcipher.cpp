// The equipment-ID block cipher. Each deciphering round XORs a round key,
// rotates byte i right by i mod 8 bits, substitutes every byte and mixes the
// bytes with a binary matrix; enciphering runs the inverse steps backwards.
// The substitution is computed, never looked up, so that no memory address
// depends on the round keys or the state: in portable code as the inversion
// in GF(2^8) and the affine map that define its table, eight bytes at a time
// in a 64-bit word; where the processor has AES-NI and SSSE3, through the AES
// S-box for the whole block, which deciphering also mixes at once.
#include "crypto/equipcipher.h"

#include <cstring>

#include "crypto/bytes.h"
#include "crypto/gf256.h"
#include "crypto/secure.h"
#include "platform/cpu.h"
#include "zul_settings.h"

#if ZUL_X86
#include <immintrin.h>
#endif

namespace zul {

// Multiplicative inverse in GF(2^8) (polynomial 0x11d) followed by the affine
// map b ^ rotl(b, 1) ^ rotl(b, 3) ^ 0xa5: no fixed points. The rounds compute
// it (below); the table is its reference, against which tests check them.
const uint8_t kEquipSubstitution[256] = {
    0xa5, 0xae, 0x42, 0x1f, 0x56, 0x70, 0xf8, 0xbf, 0x3e, 0xef, 0x2d, 0xc8, 0x0b, 0x0f, 0xa8, 0xaa,
    0x0a, 0xa0, 0xe2, 0x8f, 0x83, 0x16, 0x13, 0x3c, 0x90, 0x30, 0xf0, 0x20, 0x41, 0x3d, 0x22, 0x8a,
    0x72, 0xfc, 0x27, 0xdc, 0x06, 0xed, 0xb0, 0x6e, 0xb6, 0x52, 0x7c, 0x29, 0xfe, 0x65, 0x69, 0x64,
    0x3f, 0x73, 0x6f, 0xa6, 0x6d, 0xff, 0x67, 0xb5, 0xd7, 0xd2, 0x8b, 0x12, 0x04, 0xd1, 0x32, 0x88,
    0x4e, 0xbe, 0x6b, 0x75, 0x86, 0x05, 0x7b, 0x89, 0x74, 0x78, 0x81, 0x77, 0x2f, 0x37, 0x40, 0x8d,
    0x2c, 0xd9, 0x5e, 0x54, 0x2b, 0x5b, 0xe3, 0x0d, 0x08, 0xe9, 0xa7, 0x1b, 0xa1, 0xc7, 0x45, 0x6c,
    0xe8, 0xe6, 0xac, 0x92, 0xa2, 0xce, 0x24, 0x18, 0xc1, 0x5f, 0xea, 0xec, 0xc4, 0xf7, 0xad, 0x62,
    0x9c, 0x59, 0x1e, 0x01, 0xd0, 0x76, 0x1c, 0xe5, 0x17, 0x87, 0x9f, 0xb4, 0x0c, 0x9d, 0x51, 0x47,
    0x50, 0xfb, 0x4a, 0x6a, 0xc2, 0x96, 0xaf, 0xf1, 0x34, 0x7f, 0xf5, 0xbb, 0xca, 0x55, 0xb3, 0x14,
    0x4d, 0x3b, 0x4b, 0x0e, 0xd5, 0x85, 0xcc, 0xa3, 0xe0, 0x26, 0x8e, 0xbc, 0x35, 0xf6, 0xd3, 0x57,
    0x61, 0x36, 0xf9, 0xd8, 0x58, 0xf4, 0x5d, 0x82, 0x80, 0x31, 0xda, 0x00, 0xe4, 0xfd, 0x93, 0xc0,
    0x11, 0xa4, 0xe1, 0x43, 0xc6, 0x25, 0x98, 0x28, 0xc5, 0x2a, 0x94, 0xf3, 0xb7, 0xde, 0x23, 0xcb,
    0x03, 0x84, 0x66, 0x53, 0x21, 0xa9, 0x5c, 0xf2, 0x44, 0x02, 0x10, 0x99, 0x07, 0xc9, 0x19, 0x3a,
    0x97, 0xbd, 0xba, 0x09, 0x60, 0x7a, 0x63, 0x68, 0x15, 0xab, 0x8c, 0xee, 0xc3, 0xeb, 0x46, 0x9b,
    0x39, 0x1d, 0xb9, 0x33, 0x1a, 0xfa, 0x95, 0x38, 0x7d, 0x9a, 0x2e, 0xdd, 0x79, 0xcf, 0xe7, 0x48,
    0x9e, 0xb2, 0xd6, 0xcd, 0xb8, 0x49, 0x4f, 0xb1, 0x71, 0x7e, 0xdb, 0x91, 0xdf, 0x5a, 0xd4, 0x4c,
};

// Rows of 6 to 10 ones; invertible over GF(2).
constexpr uint8_t kEquipMixing[256] = {
    1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 1, 0, 1, 1,
    0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 1, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 0, 0, 1,
    0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0,
    0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 0, 1, 1, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0,
    1, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1,
    1, 0, 0, 1, 0, 1, 0, 1, 0, 1, 1, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0,
    0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 0, 0, 1, 0, 1,
};

namespace {

void XorKey(uint8_t* state, const uint8_t* key) {
  for (size_t i = 0; i < kEquipBlockLength; ++i) state[i] ^= key[i];
}

// The table's definition: S(x) = A(x^-1) with A(b) = b ^ rotl(b, 1) ^
// rotl(b, 3) ^ 0xa5, in the field modulo x^8 + x^4 + x^3 + x^2 + 1.
constexpr uint8_t kField = 0x1d;
constexpr uint8_t kAffineConstant = 0xa5;

constexpr gf256::Columns AffineColumns() {
  gf256::Columns c{};
  for (unsigned j = 0; j < 8; ++j) {
    const unsigned b = 1u << j;
    const unsigned r1 = ((b << 1) | (b >> 7)) & 0xff;
    const unsigned r3 = ((b << 3) | (b >> 5)) & 0xff;
    c[j] = static_cast<uint8_t>(b ^ r1 ^ r3);
  }
  return c;
}
constexpr gf256::Columns kAffine = AffineColumns();
constexpr gf256::Columns kAffineInverse = gf256::Inverted(kAffine);

// Every byte substituted, and every byte through the inverse substitution.
inline uint64_t Substitute(uint64_t x) {
  return gf256::Affine(gf256::Inverse<kField>(x), kAffine, kAffineConstant);
}
inline uint64_t SubstituteInverse(uint64_t y) {
  return gf256::Inverse<kField>(
      gf256::Linear(y ^ (kAffineConstant * gf256::kLanes<uint64_t>), kAffineInverse));
}

// Byte m of w rotated right (or left) by m bits, in three steps that rotate
// the bytes whose amount has bit 1, 2 or 4 by that many bits. The amounts
// are fixed; nothing depends on the bytes.
inline uint64_t RotateLanes(uint64_t w, bool left) {
  for (unsigned s = 1; s < 8; s <<= 1) {
    uint64_t selected = 0;
    for (unsigned m = 0; m < 8; ++m) {
      const unsigned amount = left ? (8 - m) % 8 : m;  // left by m = right by 8 - m
      if ((amount & s) != 0) selected |= uint64_t{0xff} << (8 * m);
    }
    const uint64_t stays = gf256::kLanes<uint64_t> * (0xffu >> s);  // bits that move right
    const uint64_t rotated = ((w >> s) & stays) | ((w << (8 - s)) & ~stays);
    w = (w & ~selected) | (rotated & selected);
  }
  return w;
}

// Both halves of the block rotated byte-wise by i mod 8 and substituted.
void SubstituteBlock(uint8_t* state) {
  for (size_t h = 0; h < kEquipBlockLength; h += 8) {
    StoreLe64(state + h, Substitute(RotateLanes(LoadLe64(state + h), false)));
  }
}

// out[j] = XOR of in[i] over the ones of row j; no branch on the state.
void Mix(const uint8_t* matrix, uint8_t* state) {
  uint8_t out[kEquipBlockLength];
  for (size_t j = 0; j < kEquipBlockLength; ++j) {
    uint8_t v = 0;
    for (size_t i = 0; i < kEquipBlockLength; ++i) {
      v ^= static_cast<uint8_t>(state[i] & (0u - matrix[16 * j + i]));
    }
    out[j] = v;
  }
  std::memcpy(state, out, sizeof(out));
}

#if ZUL_X86
// The mixing matrix by diagonals: mask d has 0xff at byte j where entry
// (j, (j + d) mod 16) is 1. With the state rotated by d bytes, byte j holds
// input byte (j + d) mod 16, so the product is the XOR over d of each
// rotation masked by its diagonal: 16 whole-block steps, no branch on the
// state.
struct Diagonals {
  alignas(16) uint8_t mask[kEquipBlockLength][kEquipBlockLength];
};

constexpr Diagonals DiagonalsOf(const uint8_t* matrix) {
  Diagonals d{};
  for (size_t k = 0; k < kEquipBlockLength; ++k)
    for (size_t j = 0; j < kEquipBlockLength; ++j)
      d.mask[k][j] = matrix[16 * j + (j + k) % 16] != 0 ? 0xff : 0;
  return d;
}

constexpr Diagonals kDecipherDiagonals = DiagonalsOf(kEquipMixing);

// --- AES-NI: the table's field and the AES field are isomorphic, so
// S(x) = F(AES-S(T x)) with T the isomorphism (x^j to b^j, b a root of the
// table's polynomial in the AES field) and F the affine map
// z -> A(T^-1(M^-1(z + 0x63))) + 0xa5, M being the linear part of the AES
// S-box. T and F are two nibble lookups each in constants held in a register
// (pshufb), the AES S-box an aesenclast with a zero round key after the
// inverse ShiftRows permutation, which the instruction's ShiftRows undoes.

constexpr uint8_t kAesField = 0x1b;

constexpr uint8_t Power(uint8_t b, int e) {
  uint8_t r = 1;
  for (int i = 0; i < e; ++i) r = gf256::MulByte(kAesField, r, b);
  return r;
}

// The first b with b^8 + b^4 + b^3 + b^2 + 1 = 0 in the AES field.
constexpr uint8_t RootInAesField() {
  for (int b = 2; b < 256; ++b) {
    const auto v = static_cast<uint8_t>(b);
    if ((Power(v, 8) ^ Power(v, 4) ^ Power(v, 3) ^ Power(v, 2) ^ 1) == 0) return v;
  }
  return 0;
}

constexpr gf256::Columns ToAesColumns() {
  gf256::Columns c{};
  for (int j = 0; j < 8; ++j) c[static_cast<size_t>(j)] = Power(RootInAesField(), j);
  return c;
}

// b ^ rotl(b, 1) ^ rotl(b, 2) ^ rotl(b, 3) ^ rotl(b, 4).
constexpr gf256::Columns AesLinearColumns() {
  gf256::Columns c{};
  for (unsigned j = 0; j < 8; ++j) {
    unsigned v = 0;
    for (unsigned r = 0; r < 5; ++r) v ^= 1u << ((j + r) % 8);
    c[j] = static_cast<uint8_t>(v);
  }
  return c;
}

constexpr gf256::Columns kToAes = ToAesColumns();
constexpr gf256::Columns kFromAes = gf256::Composed(
    kAffine, gf256::Composed(gf256::Inverted(kToAes), gf256::Inverted(AesLinearColumns())));
constexpr uint8_t kFromAesConstant =
    static_cast<uint8_t>(gf256::ApplyByte(kFromAes, 0x63) ^ kAffineConstant);

struct VectorConstants {
  // T and F by low and high nibble (F's constant in its low table), the
  // inverse ShiftRows permutation, and for the rotation of byte i by i mod 8
  // bits: the bytes whose amount has bit 1, 2 and 4.
  alignas(16) uint8_t table[5][16];
  alignas(16) uint8_t rotate[3][16];
};

constexpr VectorConstants MakeVectorConstants() {
  VectorConstants v{};
  for (int n = 0; n < 16; ++n) {
    const auto lo = static_cast<uint8_t>(n), hi = static_cast<uint8_t>(n << 4);
    v.table[0][n] = gf256::ApplyByte(kToAes, lo);
    v.table[1][n] = gf256::ApplyByte(kToAes, hi);
    v.table[2][n] = static_cast<uint8_t>(gf256::ApplyByte(kFromAes, lo) ^ kFromAesConstant);
    v.table[3][n] = gf256::ApplyByte(kFromAes, hi);
    v.table[4][n] = static_cast<uint8_t>((13 * n) % 16);  // inverse ShiftRows
  }
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 16; ++i) v.rotate[k][i] = ((i % 8) >> k) & 1 ? 0xff : 0;
  return v;
}

constexpr VectorConstants kVector = MakeVectorConstants();

ZUL_TARGET_BEGIN("aes,ssse3")

inline __m128i Constant(const uint8_t* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

// Diagonal k of the product: the state rotated by k bytes, masked.
template <int K>
inline __m128i Diagonal(__m128i s) {
  return _mm_and_si128(_mm_alignr_epi8(s, s, K), Constant(kDecipherDiagonals.mask[K]));
}

template <int K>
inline __m128i FourDiagonals(__m128i s) {
  return _mm_xor_si128(_mm_xor_si128(Diagonal<K>(s), Diagonal<K + 1>(s)),
                       _mm_xor_si128(Diagonal<K + 2>(s), Diagonal<K + 3>(s)));
}

// The selected bytes rotated right by 1 << K bits.
template <int K>
inline __m128i RotateStep(__m128i v) {
  const __m128i stays = _mm_set1_epi8(static_cast<char>(0xff >> (1 << K)));
  const __m128i rotated = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 1 << K), stays),
                                       _mm_andnot_si128(stays, _mm_slli_epi16(v, 8 - (1 << K))));
  const __m128i selected = Constant(kVector.rotate[K]);
  return _mm_or_si128(_mm_andnot_si128(selected, v), _mm_and_si128(selected, rotated));
}

inline __m128i Nibbles(__m128i x, const uint8_t* lo, const uint8_t* hi) {
  const __m128i low = _mm_set1_epi8(0x0f);
  return _mm_xor_si128(_mm_shuffle_epi8(Constant(lo), _mm_and_si128(x, low)),
                       _mm_shuffle_epi8(Constant(hi), _mm_and_si128(_mm_srli_epi16(x, 4), low)));
}

// Byte i rotated right by i mod 8 bits, then substituted.
inline __m128i SubstituteVector(__m128i s) {
  s = RotateStep<2>(RotateStep<1>(RotateStep<0>(s)));
  s = _mm_shuffle_epi8(Nibbles(s, kVector.table[0], kVector.table[1]), Constant(kVector.table[4]));
  s = _mm_aesenclast_si128(s, _mm_setzero_si128());
  return Nibbles(s, kVector.table[2], kVector.table[3]);
}

// One block deciphered with K8 already keyed; the matrix product is summed
// as a tree of the 16 diagonals.
ZUL_SIMD_ENTRY void DecipherAesNi(const uint8_t* round_keys, const uint8_t* k8, uint8_t* block) {
  __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  for (size_t r = kEquipRoundKeyCount - 1; r >= 1; --r) {
    const uint8_t* key = r == 8 ? k8 : round_keys + r * kEquipBlockLength;
    s = SubstituteVector(_mm_xor_si128(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(key))));
    s = _mm_xor_si128(_mm_xor_si128(FourDiagonals<0>(s), FourDiagonals<4>(s)),
                      _mm_xor_si128(FourDiagonals<8>(s), FourDiagonals<12>(s)));
  }
  s = _mm_xor_si128(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(round_keys)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block), s);
}

// The substitution step on eight bytes (the low half of a vector).
ZUL_SIMD_ENTRY void SubstituteAesNi(const uint8_t* in, uint8_t* out) {
  const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), SubstituteVector(s));
}

ZUL_TARGET_END
#endif

// The inverse of the mixing matrix by Gauss-Jordan elimination over GF(2).
void InverseMixing(uint8_t inverse[256]) {
  uint8_t a[256];
  std::memcpy(a, kEquipMixing, sizeof(a));
  for (size_t i = 0; i < 256; ++i) inverse[i] = (i / 16 == i % 16) ? 1 : 0;
  for (size_t col = 0; col < 16; ++col) {
    size_t pivot = col;
    while (pivot < 16 && a[16 * pivot + col] == 0) ++pivot;
    // The matrix is invertible (a test checks its rank), so a pivot exists.
    if (pivot == 16) return;
    for (size_t c = 0; c < 16; ++c) {
      uint8_t t = a[16 * col + c];
      a[16 * col + c] = a[16 * pivot + c];
      a[16 * pivot + c] = t;
      t = inverse[16 * col + c];
      inverse[16 * col + c] = inverse[16 * pivot + c];
      inverse[16 * pivot + c] = t;
    }
    for (size_t row = 0; row < 16; ++row) {
      if (row == col || a[16 * row + col] == 0) continue;
      for (size_t c = 0; c < 16; ++c) {
        a[16 * row + c] ^= a[16 * col + c];
        inverse[16 * row + c] ^= inverse[16 * col + c];
      }
    }
  }
}

// Round key K8 with the serial number XORed in; the others are used as given.
void KeyedK8(const uint8_t* round_keys, const uint8_t* serial, uint8_t* k8) {
  std::memcpy(k8, round_keys + 8 * kEquipBlockLength, kEquipBlockLength);
  XorKey(k8, serial);
}

#if ZUL_EQUIPID_ROUND_KEYS_PRESENT
constexpr uint8_t kBuildRoundKeys[kEquipRoundKeysLength] = ZUL_EQUIPID_ROUND_KEYS_BYTES;
#endif

void DecipherPortable(const uint8_t* round_keys, const uint8_t* k8, uint8_t* block) {
  for (size_t r = kEquipRoundKeyCount - 1; r >= 1; --r) {
    XorKey(block, r == 8 ? k8 : round_keys + r * kEquipBlockLength);
    SubstituteBlock(block);
    Mix(kEquipMixing, block);
  }
  XorKey(block, round_keys);
}

void SubstitutePortable(const uint8_t* in, uint8_t* out) {
  StoreLe64(out, Substitute(RotateLanes(LoadLe64(in), false)));
}

constexpr cpu::Path<EquipKernels> kPaths[] = {
#if ZUL_X86
    {"aesni-ssse3", cpu::kSsse3 | cpu::kAesNi, {DecipherAesNi, SubstituteAesNi}},
#endif
    {"portable", 0, {DecipherPortable, SubstitutePortable}},
};

}  // namespace

void EquipSubstituteBlockInverse(uint8_t block[kEquipBlockLength]) {
  for (size_t h = 0; h < kEquipBlockLength; h += 8) {
    StoreLe64(block + h, RotateLanes(SubstituteInverse(LoadLe64(block + h)), true));
  }
}

constexpr cpu::Paths<EquipKernels> kEquipCipherPaths = cpu::PathsOf(kPaths);

void EquipBlockDecipher(const uint8_t round_keys[kEquipRoundKeysLength], const uint8_t serial[16],
                        uint8_t block[kEquipBlockLength]) {
  uint8_t k8[kEquipBlockLength];
  KeyedK8(round_keys, serial, k8);
  kEquipCipherPaths.Choose().fn.decipher(round_keys, k8, block);
  Wipe(k8, sizeof(k8));
}

void EquipBlockEncipher(const uint8_t round_keys[kEquipRoundKeysLength], const uint8_t serial[16],
                        uint8_t block[kEquipBlockLength]) {
  uint8_t k8[kEquipBlockLength];
  KeyedK8(round_keys, serial, k8);
  uint8_t inverse_mixing[256];
  InverseMixing(inverse_mixing);
  XorKey(block, round_keys);
  for (size_t r = 1; r < kEquipRoundKeyCount; ++r) {
    Mix(inverse_mixing, block);
    EquipSubstituteBlockInverse(block);
    XorKey(block, r == 8 ? k8 : round_keys + r * kEquipBlockLength);
  }
  Wipe(k8, sizeof(k8));
}

void EquipIdDecipherWithKeys(const uint8_t round_keys[kEquipRoundKeysLength],
                             const uint8_t serial[16], const uint8_t in[kEquipIdBlockLength],
                             uint8_t out[kEquipIdBlockLength]) {
  std::memmove(out, in, kEquipIdBlockLength);
  EquipBlockDecipher(round_keys, serial, out);
  EquipBlockDecipher(round_keys, serial, out + 8);
}

void EquipIdEncipherWithKeys(const uint8_t round_keys[kEquipRoundKeysLength],
                             const uint8_t serial[16], const uint8_t in[kEquipIdBlockLength],
                             uint8_t out[kEquipIdBlockLength]) {
  std::memmove(out, in, kEquipIdBlockLength);
  EquipBlockEncipher(round_keys, serial, out + 8);
  EquipBlockEncipher(round_keys, serial, out);
}

#if ZUL_EQUIPID_ROUND_KEYS_PRESENT
bool EquipIdCipherAvailable() { return true; }

Result EquipIdDecipher(const uint8_t serial[16], const uint8_t in[kEquipIdBlockLength],
                       uint8_t out[kEquipIdBlockLength]) {
  EquipIdDecipherWithKeys(kBuildRoundKeys, serial, in, out);
  return kOk;
}

Result EquipIdEncipher(const uint8_t serial[16], const uint8_t in[kEquipIdBlockLength],
                       uint8_t out[kEquipIdBlockLength]) {
  EquipIdEncipherWithKeys(kBuildRoundKeys, serial, in, out);
  return kOk;
}
#else
bool EquipIdCipherAvailable() { return false; }

Result EquipIdDecipher(const uint8_t*, const uint8_t*, uint8_t*) { return kErrNotSupported; }
Result EquipIdEncipher(const uint8_t*, const uint8_t*, uint8_t*) { return kErrNotSupported; }
#endif

}  // namespace zul
