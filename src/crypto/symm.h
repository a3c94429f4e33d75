// IDEA and SMS4 in electronic-codebook form, and their dispatchers.
// The routines encipher whole blocks; `out` needs room up to the next block
// boundary and may be the same buffer as `data`. `key` is 16 bytes.
#pragma once
#include <cstdint>

#include "log/errors.h"
#include "platform/cpu.h"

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

// IDEA's processor paths: each enciphers the whole groups of blocks it can
// from the start of `data` and returns the bytes done; every path that is on
// takes its turn, the widest first, and single blocks end the run.
using IdeaGroupsFn = uint32_t (*)(const uint16_t* subkeys, const uint8_t* data, uint32_t length,
                                  uint8_t* out);
extern const cpu::Paths<IdeaGroupsFn> kIdeaPaths;

// SMS4's processor paths: the S-box of one word for the key schedule, and
// every block of the data.
struct Sms4Kernels {
  uint32_t (*tau)(uint32_t word);
  void (*crypt)(const uint32_t* round_keys, const uint8_t* data, uint32_t data_length,
                uint8_t* out);
};
extern const cpu::Paths<Sms4Kernels> kSms4Paths;

}  // namespace zul
