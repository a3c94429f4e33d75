// Lowercase hexadecimal: sixteen or thirty-two bytes a step where the
// processor has SSSE3 or AVX2 (each nibble looks its digit up in a shuffle),
// a byte a step otherwise.
#include "encoding/hex.h"

#include "platform/cpu.h"

#if ZUL_X86
#include <immintrin.h>
#endif

namespace zul {
namespace {

const char kDigits[] = "0123456789abcdef";

#if ZUL_X86
#define ZUL_HEX_DIGITS \
  '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'

// Each returns how many bytes it wrote out.
ZUL_TARGET_BEGIN("ssse3")
ZUL_SIMD_ENTRY size_t HexSsse3(const uint8_t* data, size_t length, char* out) {
  // Sixteen digits indexed by nibble value, so one shuffle turns sixteen nibbles into characters
  // at once.
  const __m128i digits = _mm_setr_epi8(ZUL_HEX_DIGITS);
  const __m128i nibble = _mm_set1_epi8(0x0f);
  size_t pos = 0;
  // pos never passes length, so the subtraction cannot wrap. A tail shorter than 16 bytes is left
  // to the caller.
  for (; length - pos >= 16; pos += 16, out += 32) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
    // The shift works on 16-bit lanes and pulls bits of the neighbouring byte in; the mask clears
    // them and keeps each index within 0..15.
    const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(in, 4), nibble));
    const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(in, nibble));
    // Interleaving puts the high digit first: byte 0x3A becomes '3', 'a'.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(high, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(high, low));
  }
  return pos;
}
ZUL_TARGET_END

ZUL_TARGET_BEGIN("avx2")
ZUL_SIMD_ENTRY size_t HexAvx2(const uint8_t* data, size_t length, char* out) {
  // The table appears twice because the 256-bit shuffle looks up only within its own 128-bit half.
  const __m256i digits = _mm256_setr_epi8(ZUL_HEX_DIGITS, ZUL_HEX_DIGITS);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  size_t pos = 0;
  for (; length - pos >= 32; pos += 32, out += 64) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pos));
    const __m256i high =
        _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble));
    const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(in, nibble));
    // The unpacks work within each half: bytes 0-7 and 16-23, then 8-15 and 24-31.
    const __m256i first = _mm256_unpacklo_epi8(high, low);
    const __m256i second = _mm256_unpackhi_epi8(high, low);
    // 0x20 joins the two low halves, giving bytes 0-15 in order; 0x31 below joins the high halves,
    // bytes 16-31.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                        _mm256_permute2x128_si256(first, second, 0x31));
  }
  return pos;
}
ZUL_TARGET_END
#endif

size_t HexNone(const uint8_t*, size_t, char*) { return 0; }

constexpr cpu::Path<HexFn> kPaths[] = {
#if ZUL_X86
    {"avx2", cpu::kAvx2, HexAvx2},
    {"ssse3", cpu::kSsse3, HexSsse3},
#endif
    {"portable", 0, HexNone},
};

}  // namespace

constexpr cpu::Paths<HexFn> kHexPaths = cpu::PathsOf(kPaths);

void WriteHexLower(const uint8_t* data, size_t length, char* out) {
  // The count is in input bytes, not characters: if 40 bytes take the 16-byte path, it returns 32
  // and the loop writes the last 8 from out[64] on.
  size_t pos = kHexPaths.Choose().fn(data, length, out);
  for (; pos < length; ++pos) {
    out[2 * pos] = kDigits[data[pos] >> 4];
    out[2 * pos + 1] = kDigits[data[pos] & 15];
  }
}

}  // namespace zul
