// IDEA and SMS4 in electronic-codebook form, and their dispatchers.
// The routines encipher whole blocks; `out` needs room up to the next block
// boundary and may be the same buffer as `data`. `key` is 16 bytes.
#pragma once
#include <cstdint>

#include "log/errors.h"

namespace zul {

enum SymmAlgorithm : uint32_t { kSymmIdea = 3, kSymmSms4 = 4 };

Result SoftWare_IDEA_Encrypt(const uint8_t* key, const uint8_t* data, uint32_t data_length,
                             uint8_t* out, uint32_t* out_length);
Result SoftWare_IDEA_Decrypt(const uint8_t* key, const uint8_t* data, uint32_t data_length,
                             uint8_t* out, uint32_t* out_length);
Result SoftWare_SMS4_Encrypt(const uint8_t* key, const uint8_t* data, uint32_t data_length,
                             uint8_t* out, uint32_t* out_length);
Result SoftWare_SMS4_Decrypt(const uint8_t* key, const uint8_t* data, uint32_t data_length,
                             uint8_t* out, uint32_t* out_length);

// `algorithm` 3 (IDEA) or 4 (SMS4); anything else is 0x270000.
Result Crypt_SymmEncrypt(uint32_t algorithm, const uint8_t* data, uint32_t data_length,
                         const uint8_t* key, uint32_t key_length, uint8_t* out,
                         uint32_t* out_length);
Result Crypt_SymmDecrypt(uint32_t algorithm, const uint8_t* data, uint32_t data_length,
                         const uint8_t* key, uint32_t key_length, uint8_t* out,
                         uint32_t* out_length);

// For tests: the SMS4 S-box on four bytes as the cipher computes it on the
// path the processor's features select, and the published S-box table.
void Sms4SboxForTest(const uint8_t in[4], uint8_t out[4]);
const uint8_t* Sms4SboxTableForTest();

}  // namespace zul
