// Certificate information items of a DER certificate.
#pragma once
#include <cstdint>

#include "log/errors.h"

namespace zul {

// Items used inside the library.
constexpr uint32_t kItemPublicKey = 39;
constexpr uint32_t kItemDeviceNumber = 70;
constexpr uint32_t kItemSubjectKeyId = 76;

// Answers item `item` of the DER certificate `cert`: a number in `number`
// and/or bytes in `out` (`out_length` capacity in, length out).
// 0, or 0x20000 + the parser's status.
Result Crypt_GetCertInfo(const uint8_t* cert, uint32_t cert_length, uint32_t item, uint32_t* number,
                         uint8_t* out, uint32_t* out_length);

// The same answer for a caller that reads only the answer's `out_length`
// bytes: a certificate of up to kScratchCertLength bytes is parsed in one
// allocation (records and value area together), and `out` is not
// zero-filled first (a larger one takes Crypt_GetCertInfo's path, which
// clears it).
constexpr uint32_t kScratchCertLength = 6000;
Result GetCertInfoScratch(const uint8_t* cert, uint32_t cert_length, uint32_t item,
                          uint32_t* number, uint8_t* out, uint32_t* out_length);

}  // namespace zul
