// Data packing: IDEA ciphertext as lowercase hexadecimal under a key
// derived from a 16-byte key-derivation value.
#pragma once
#include <cstdint>

#include "log/errors.h"

namespace zul {

constexpr uint32_t kPackValueLength = 16;
constexpr uint32_t kPackKeyLength = 16;

// The build's key-derivation value, or null when the build has none.
const uint8_t* PackKeyValue();

// SHA-256 of the bytes 0..255, inverted, the value appended, MD5, inverted.
Result DerivePackKey(const uint8_t value[kPackValueLength], uint8_t key[kPackKeyLength]);

// The body of ZUL_AppPackData under a given value; a null `value` answers
// kErrNotSupported (with a log line) and writes nothing.
Result PackData(const uint8_t* value, const uint8_t* data, uint32_t data_length, char* out,
                uint32_t* out_length);

// The receiving side: turns packed text (text_length hexadecimal digits, a
// multiple of 16; either case) back into the plaintext of its whole blocks.
// `out_length` holds the capacity on entry (at least text_length / 2) and
// the number of bytes written on return. Padding is not removed: a partial
// last block was completed with 8 - r bytes of value 8 - r, but data whose
// length is a multiple of 8 got no padding, so the two cannot be told
// apart; a caller that knows the original length keeps that many bytes.
Result UnpackData(const uint8_t* value, const char* text, uint32_t text_length, uint8_t* out,
                  uint32_t* out_length);

}  // namespace zul
