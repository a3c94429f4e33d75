// Bare Base64 (standard alphabet, "=" padding, one unbroken run of text).
#include "encoding/base64.h"

#include <cstddef>

namespace zul {

namespace {

// Core statuses; the exported pair puts them under their categories.
constexpr uint32_t kStatusCapacity = 2;
constexpr uint32_t kStatusInvalid = 12;

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a Base64 data character, -1 for anything else ("=" included).
int CharValue(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Capacities are compared as signed 32-bit numbers: a capacity with the top
// bit set counts as negative and holds nothing.
bool CapacityBelow(uint32_t capacity, uint64_t required) {
  return static_cast<int64_t>(static_cast<int32_t>(capacity)) < static_cast<int64_t>(required);
}

}  // namespace

uint32_t EncodeBase64(const uint8_t* data, uint32_t data_length, char* out, uint32_t* out_length) {
  const uint64_t required =
      static_cast<uint64_t>(data_length / 3) * 4 + (data_length % 3 != 0 ? 4 : 0);
  if (out_length == nullptr || CapacityBelow(*out_length, required)) return kStatusCapacity;
  if (required != 0 && (data == nullptr || out == nullptr)) return kStatusCapacity;

  uint32_t pos = 0;
  char* w = out;
  // Full groups while more than three bytes remain; the last one to three
  // bytes form the final group.
  while (data_length > 3 && pos < data_length - 3) {
    const uint8_t b0 = data[pos], b1 = data[pos + 1], b2 = data[pos + 2];
    *w++ = kAlphabet[b0 >> 2];
    *w++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    *w++ = kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
    *w++ = kAlphabet[b2 & 63];
    pos += 3;
  }
  const uint32_t rest = data_length - pos;
  if (rest == 3) {
    const uint8_t b0 = data[pos], b1 = data[pos + 1], b2 = data[pos + 2];
    *w++ = kAlphabet[b0 >> 2];
    *w++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    *w++ = kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
    *w++ = kAlphabet[b2 & 63];
  } else if (rest == 2) {
    const uint8_t b0 = data[pos], b1 = data[pos + 1];
    *w++ = kAlphabet[b0 >> 2];
    *w++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    *w++ = kAlphabet[(b1 & 15) << 2];
    *w++ = '=';
  } else if (rest == 1) {
    const uint8_t b0 = data[pos];
    *w++ = kAlphabet[b0 >> 2];
    *w++ = kAlphabet[(b0 & 3) << 4];
    *w++ = '=';
    *w++ = '=';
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
  uint8_t* w = out;
  for (uint32_t pos = 0; pos < last; pos += 4) {
    const int c0 = CharValue(t[pos]), c1 = CharValue(t[pos + 1]);
    const int c2 = CharValue(t[pos + 2]), c3 = CharValue(t[pos + 3]);
    if ((c0 | c1 | c2 | c3) < 0) return kStatusInvalid;
    *w++ = static_cast<uint8_t>((c0 << 2) | (c1 >> 4));
    *w++ = static_cast<uint8_t>((c1 << 4) | (c2 >> 2));
    *w++ = static_cast<uint8_t>((c2 << 6) | c3);
  }

  // Final group: the padding is judged from the last two characters alone;
  // the characters it leaves out are not looked at.
  int data_chars = 4;
  if (t[last + 3] == '=') data_chars = 3;
  if (t[last + 2] == '=') data_chars = 2;
  int c[4] = {0, 0, 0, 0};
  for (int i = 0; i < data_chars; ++i) {
    c[i] = CharValue(t[last + static_cast<size_t>(i)]);
    if (c[i] < 0) return kStatusInvalid;
  }
  *w++ = static_cast<uint8_t>((c[0] << 2) | (c[1] >> 4));
  if (data_chars >= 3) *w++ = static_cast<uint8_t>((c[1] << 4) | (c[2] >> 2));
  if (data_chars == 4) *w++ = static_cast<uint8_t>((c[2] << 6) | c[3]);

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
