// The length of one well-formed UTF-8 character, for the converters of both
// systems and the tool's printing of provider texts.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zul::platform {

// Length (1 to 4) of the well-formed UTF-8 character at `in`, of at most
// `left` bytes, or 0 when it is malformed: a stray or missing continuation
// byte, an overlong form, a surrogate or a value past U+10FFFF.
inline size_t Utf8CharLength(const uint8_t* in, size_t left) {
  const uint8_t b = in[0];
  size_t n;
  uint32_t c;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    c = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    c = b & 0x0Fu;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    c = b & 0x07u;
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((in[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (in[i] & 0x3Fu);
  }
  if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
      (c >= 0xD800 && c <= 0xDFFF))
    return 0;
  return n;
}

}  // namespace zul::platform
