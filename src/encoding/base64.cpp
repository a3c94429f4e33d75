// Bare Base64 (standard alphabet, "=" padding, one unbroken run of text).
#include "encoding/base64.h"

#include <cstddef>
#include <cstring>

#include "platform/cpu.h"

#if ZUL_X86
#include <immintrin.h>
#endif

namespace zul {

namespace {

// Core statuses; the exported pair puts them under their categories.
constexpr uint32_t kStatusCapacity = 2;
constexpr uint32_t kStatusInvalid = 12;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decoding tables: for each character its 6-bit value already in place for
// the first to fourth character of a group, or kBad for anything that is
// not a data character ("=" included). Or-ing the four entries of a group
// gives its 24 bits, and kBad survives the or.
constexpr uint32_t kBad = 1u << 24;
struct DecodeTables {
  uint32_t at[4][256];
  constexpr DecodeTables() : at() {
    for (int c = 0; c < 256; ++c) {
      int v = -1;
      if (c >= 'A' && c <= 'Z') v = c - 'A';
      if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
      if (c >= '0' && c <= '9') v = c - '0' + 52;
      if (c == '+') v = 62;
      if (c == '/') v = 63;
      for (int k = 0; k < 4; ++k) {
        at[k][c] = v < 0 ? kBad : static_cast<uint32_t>(v) << (18 - 6 * k);
      }
    }
  }
};
constexpr DecodeTables kDecode;

inline uint32_t CharBits(int k, uint8_t c) { return kDecode.at[k][c]; }

// The 24 bits of the group at `t`, kBad set when a character is not data.
inline uint32_t GroupBits(const uint8_t* t) {
  return CharBits(0, t[0]) | CharBits(1, t[1]) | CharBits(2, t[2]) | CharBits(3, t[3]);
}

// Encoding table: the two characters of every 12-bit half of a group.
struct PairTable {
  char pair[4096][2];
  constexpr PairTable() : pair() {
    for (int v = 0; v < 4096; ++v) {
      pair[v][0] = kAlphabet[v >> 6];
      pair[v][1] = kAlphabet[v & 63];
    }
  }
};
constexpr PairTable kPairs;

inline void EncodeGroup(const uint8_t* d, char* w) {
  const uint32_t x = (uint32_t{d[0]} << 16) | (uint32_t{d[1]} << 8) | d[2];
  std::memcpy(w, kPairs.pair[x >> 12], 2);
  std::memcpy(w + 2, kPairs.pair[x & 0xFFF], 2);
}

// Capacities are compared as signed 32-bit numbers: a capacity with the top
// bit set counts as negative and holds nothing.
bool CapacityBelow(uint32_t capacity, uint64_t required) {
  return static_cast<int64_t>(static_cast<int32_t>(capacity)) < static_cast<int64_t>(required);
}

#if ZUL_X86
// Vector paths. Each takes whole groups from the front and returns how many
// input bytes (encoding) or characters (decoding) it used; the scalar loop
// does the rest and meets any character outside the alphabet on its own.
//
// Encoding: each group of three bytes b0 b1 b2 is spread over a 32-bit lane
// as b1 b0 b2 b1, so that two multiplies put every 6-bit field in a byte of
// its own; then each index gets the offset of its range added:
// 0..25 'A' - 0, 26..51 'a' - 26, 52..61 '0' - 52, 62 '+' - 62, 63 '/' - 63.
//
// Decoding: a character is data when the class of its high nibble is not
// among the classes its low nibble rules out (one bit per class: 0x01 high
// nibble 2, 0x02 nibble 3, 0x04 nibbles 4 and 6, 0x08 nibbles 5 and 7, 0x10
// the rest). Its value is the character plus an offset chosen by the high
// nibble ('/' moved to a slot of its own); multiply-adds gather four 6-bit
// values into 24 bits and a shuffle writes the three bytes in order.
#define ZUL_B64_SPREAD 1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10
#define ZUL_B64_OFFSETS 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0
#define ZUL_B64_LOW_RULES_OUT \
  0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A
#define ZUL_B64_HIGH_CLASS \
  0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10
#define ZUL_B64_VALUE_OFFSET 0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0
#define ZUL_B64_GATHER 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1

ZUL_TARGET_BEGIN("ssse3")
ZUL_SIMD_ENTRY uint32_t EncodeSsse3(const uint8_t* data, uint32_t length, char* out) {
  const __m128i spread = _mm_setr_epi8(ZUL_B64_SPREAD);
  const __m128i offsets = _mm_setr_epi8(ZUL_B64_OFFSETS);
  uint32_t pos = 0;
  // Sixteen bytes are read for every twelve used.
  for (; length - pos >= 16; pos += 12, out += 16) {
    const __m128i in =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos)), spread);
    const __m128i index = _mm_or_si128(
        _mm_mulhi_epu16(_mm_and_si128(in, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040)),
        _mm_mullo_epi16(_mm_and_si128(in, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010)));
    const __m128i range =
        _mm_or_si128(_mm_subs_epu8(index, _mm_set1_epi8(51)),
                     _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), index), _mm_set1_epi8(13)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_add_epi8(index, _mm_shuffle_epi8(offsets, range)));
  }
  return pos;
}
ZUL_TARGET_END

ZUL_TARGET_BEGIN("avx2")
ZUL_SIMD_ENTRY uint32_t EncodeAvx2(const uint8_t* data, uint32_t length, char* out) {
  const __m256i spread = _mm256_setr_epi8(ZUL_B64_SPREAD, ZUL_B64_SPREAD);
  const __m256i offsets = _mm256_setr_epi8(ZUL_B64_OFFSETS, ZUL_B64_OFFSETS);
  uint32_t pos = 0;
  // Two twelve-byte halves, each read sixteen bytes wide.
  for (; length - pos >= 28; pos += 24, out += 32) {
    const __m256i raw = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos + 12)), 1);
    const __m256i in = _mm256_shuffle_epi8(raw, spread);
    const __m256i index =
        _mm256_or_si256(_mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00)),
                                           _mm256_set1_epi32(0x04000040)),
                        _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0)),
                                           _mm256_set1_epi32(0x01000010)));
    const __m256i range = _mm256_or_si256(
        _mm256_subs_epu8(index, _mm256_set1_epi8(51)),
        _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), index), _mm256_set1_epi8(13)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_add_epi8(index, _mm256_shuffle_epi8(offsets, range)));
  }
  return pos;
}
ZUL_TARGET_END

// Decoding writes sixteen (thirty-two) bytes for every twelve (twenty-four)
// it produces: `length` leaves room for the groups that follow to overwrite
// the excess.
ZUL_TARGET_BEGIN("ssse3")
ZUL_SIMD_ENTRY uint32_t DecodeSsse3(const uint8_t* text, uint32_t length, uint8_t* out) {
  const __m128i low_rules_out = _mm_setr_epi8(ZUL_B64_LOW_RULES_OUT);
  const __m128i high_class = _mm_setr_epi8(ZUL_B64_HIGH_CLASS);
  const __m128i value_offset = _mm_setr_epi8(ZUL_B64_VALUE_OFFSET);
  const __m128i gather = _mm_setr_epi8(ZUL_B64_GATHER);
  const __m128i nibble = _mm_set1_epi8(0x0f);
  uint32_t pos = 0;
  for (; length - pos >= 16; pos += 16, out += 12) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + pos));
    const __m128i high = _mm_and_si128(_mm_srli_epi32(in, 4), nibble);
    const __m128i ruled_out =
        _mm_and_si128(_mm_shuffle_epi8(low_rules_out, _mm_and_si128(in, nibble)),
                      _mm_shuffle_epi8(high_class, high));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(ruled_out, _mm_setzero_si128())) != 0xFFFF) break;
    const __m128i slot = _mm_add_epi8(high, _mm_cmpeq_epi8(in, _mm_set1_epi8('/')));
    const __m128i values = _mm_add_epi8(in, _mm_shuffle_epi8(value_offset, slot));
    const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
    const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(groups, gather));
  }
  return pos;
}
ZUL_TARGET_END

ZUL_TARGET_BEGIN("avx2")
ZUL_SIMD_ENTRY uint32_t DecodeAvx2(const uint8_t* text, uint32_t length, uint8_t* out) {
  const __m256i low_rules_out = _mm256_setr_epi8(ZUL_B64_LOW_RULES_OUT, ZUL_B64_LOW_RULES_OUT);
  const __m256i high_class = _mm256_setr_epi8(ZUL_B64_HIGH_CLASS, ZUL_B64_HIGH_CLASS);
  const __m256i value_offset = _mm256_setr_epi8(ZUL_B64_VALUE_OFFSET, ZUL_B64_VALUE_OFFSET);
  const __m256i gather = _mm256_setr_epi8(ZUL_B64_GATHER, ZUL_B64_GATHER);
  const __m256i compact = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  uint32_t pos = 0;
  for (; length - pos >= 32; pos += 32, out += 24) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + pos));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(in, 4), nibble);
    const __m256i ruled_out =
        _mm256_and_si256(_mm256_shuffle_epi8(low_rules_out, _mm256_and_si256(in, nibble)),
                         _mm256_shuffle_epi8(high_class, high));
    if (!_mm256_testz_si256(ruled_out, ruled_out)) break;
    const __m256i slot = _mm256_add_epi8(high, _mm256_cmpeq_epi8(in, _mm256_set1_epi8('/')));
    const __m256i values = _mm256_add_epi8(in, _mm256_shuffle_epi8(value_offset, slot));
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, gather), compact));
  }
  return pos;
}
ZUL_TARGET_END

#endif

uint32_t EncodeNone(const uint8_t*, uint32_t, char*) { return 0; }
uint32_t DecodeNone(const uint8_t*, uint32_t, uint8_t*) { return 0; }

// Excess bytes: eight need three more groups after the last block, four two.
constexpr cpu::Path<Base64Kernels> kPaths[] = {
#if ZUL_X86
    {"avx2", cpu::kAvx2, {EncodeAvx2, DecodeAvx2, 12}},
    {"ssse3", cpu::kSsse3, {EncodeSsse3, DecodeSsse3, 8}},
#endif
    {"portable", 0, {EncodeNone, DecodeNone, 0}},
};

uint32_t EncodeFast(const uint8_t* data, uint32_t length, char* out) {
  return kBase64Paths.Choose().fn.encode(data, length, out);
}

// `length` counts the characters before the final group. A block with a
// character outside the alphabet is left to the scalar loop, which reports it.
// A path whose excess the text cannot give leaves it to the next.
uint32_t DecodeFast(const uint8_t* text, uint32_t length, uint8_t* out) {
  for (const cpu::Path<Base64Kernels>& path : kBase64Paths) {
    if (cpu::Has(path.features) && length >= path.fn.decode_excess)
      return path.fn.decode(text, length - path.fn.decode_excess, out);
  }
  return 0;
}

}  // namespace

constexpr cpu::Paths<Base64Kernels> kBase64Paths = cpu::PathsOf(kPaths);

uint32_t EncodeBase64(const uint8_t* data, uint32_t data_length, char* out, uint32_t* out_length) {
  const uint64_t required =
      static_cast<uint64_t>(data_length / 3) * 4 + (data_length % 3 != 0 ? 4 : 0);
  if (out_length == nullptr || CapacityBelow(*out_length, required)) return kStatusCapacity;
  if (required != 0 && (data == nullptr || out == nullptr)) return kStatusCapacity;

  uint32_t pos = EncodeFast(data, data_length, out);
  char* w = out + pos / 3 * 4;
  // Full groups while more than three bytes remain; the last one to three
  // bytes form the final group.
  for (; data_length - pos > 3; pos += 3, w += 4) EncodeGroup(data + pos, w);
  const uint32_t rest = data_length - pos;
  if (rest == 3) {
    EncodeGroup(data + pos, w);
  } else if (rest != 0) {
    const uint8_t last[3] = {data[pos], rest == 2 ? data[pos + 1] : uint8_t{0}, 0};
    EncodeGroup(last, w);
    w[3] = '=';
    if (rest == 1) w[2] = '=';
  }
  *out_length = static_cast<uint32_t>(required);
  return 0;
}

uint32_t DecodeBase64(const char* text, uint32_t text_length, uint8_t* out, uint32_t* out_length) {
  // The pad characters are not subtracted: four characters need room for three bytes.
  const uint64_t required =
      static_cast<uint64_t>(text_length / 4) * 3 + (text_length % 4 != 0 ? 3 : 0);
  if (out_length == nullptr || CapacityBelow(*out_length, required)) return kStatusCapacity;
  if (text_length == 0 || text_length % 4 != 0 || text == nullptr) return kStatusInvalid;
  if (out == nullptr) return kStatusCapacity;

  const uint8_t* t = reinterpret_cast<const uint8_t*>(text);
  const uint32_t last = text_length - 4;
  uint32_t pos = DecodeFast(t, last, out);
  uint8_t* w = out + pos / 4 * 3;
  for (; pos < last; pos += 4, w += 3) {
    const uint32_t x = GroupBits(t + pos);
    if (x & kBad) return kStatusInvalid;
    w[0] = static_cast<uint8_t>(x >> 16);
    w[1] = static_cast<uint8_t>(x >> 8);
    w[2] = static_cast<uint8_t>(x);
  }

  // Final group: the padding is judged from the last two characters alone;
  // the characters it leaves out are not looked at.
  int data_chars = 4;
  if (t[last + 3] == '=') data_chars = 3;
  if (t[last + 2] == '=') data_chars = 2;
  uint32_t x = 0;
  for (int i = 0; i < data_chars; ++i) x |= CharBits(i, t[last + static_cast<uint32_t>(i)]);
  if (x & kBad) return kStatusInvalid;
  *w++ = static_cast<uint8_t>(x >> 16);
  if (data_chars >= 3) *w++ = static_cast<uint8_t>(x >> 8);
  if (data_chars == 4) *w++ = static_cast<uint8_t>(x);

  *out_length = static_cast<uint32_t>(w - out);
  return 0;
}

Result Crypt_EncodePEMBlock(const uint8_t* data, uint32_t data_length, char* out,
                            uint32_t* out_length) {
  return UnderCategory(kErrPemEncode, EncodeBase64(data, data_length, out, out_length));
}

Result Crypt_DecodePEMBlock(const char* text, uint32_t text_length, uint8_t* out,
                            uint32_t* out_length) {
  return UnderCategory(kErrPemDecode, DecodeBase64(text, text_length, out, out_length));
}

}  // namespace zul
