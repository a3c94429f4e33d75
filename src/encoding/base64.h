// Base64 text without line breaks or header lines.
#pragma once
#include <cstdint>

#include "log/errors.h"
#include "platform/cpu.h"

namespace zul {

// Encodes `data`; `out_length` holds the capacity on entry and the number of
// characters written on success. 0x50000 + status on failure.
Result Crypt_EncodePEMBlock(const uint8_t* data, uint32_t data_length, char* out,
                            uint32_t* out_length);
// Decodes `text`; `out_length` holds the capacity on entry and the number of
// bytes written on success. 0x40000 + status on failure.
Result Crypt_DecodePEMBlock(const char* text, uint32_t text_length, uint8_t* out,
                            uint32_t* out_length);

// The core codec behind the two: same arguments, bare status (0 success,
// 2 capacity below the required size, 12 invalid text).
uint32_t EncodeBase64(const uint8_t* data, uint32_t data_length, char* out, uint32_t* out_length);
uint32_t DecodeBase64(const char* text, uint32_t text_length, uint8_t* out, uint32_t* out_length);

// The codec's processor paths. Each kernel returns how many input bytes
// (characters) it did; the scalar loop does the rest. A decoder is given the
// characters before the final group less its excess: the bytes it may read
// past the last block it decodes.
struct Base64Kernels {
  uint32_t (*encode)(const uint8_t* data, uint32_t length, char* out);
  uint32_t (*decode)(const uint8_t* text, uint32_t length, uint8_t* out);
  uint32_t decode_excess;
};
extern const cpu::Paths<Base64Kernels> kBase64Paths;

}  // namespace zul
