// The block-cipher dispatchers over the symmetric algorithm number.
#include "crypto/symm.h"

namespace zul {

// `key_length` is part of the calling convention; both ciphers take 16 bytes.
Result Crypt_SymmEncrypt(uint32_t algorithm, const uint8_t* data, uint32_t data_length,
                         const uint8_t* key, uint32_t /*key_length*/, uint8_t* out,
                         uint32_t* out_length) {
  switch (algorithm) {
    case kSymmIdea:
      return SoftWare_IDEA_Encrypt(key, data, data_length, out, out_length);
    case kSymmSms4:
      return SoftWare_SMS4_Encrypt(key, data, data_length, out, out_length);
    default:
      return kErrInput;
  }
}

Result Crypt_SymmDecrypt(uint32_t algorithm, const uint8_t* data, uint32_t data_length,
                         const uint8_t* key, uint32_t /*key_length*/, uint8_t* out,
                         uint32_t* out_length) {
  switch (algorithm) {
    case kSymmIdea:
      return SoftWare_IDEA_Decrypt(key, data, data_length, out, out_length);
    case kSymmSms4:
      return SoftWare_SMS4_Decrypt(key, data, data_length, out, out_length);
    default:
      return kErrInput;
  }
}

}  // namespace zul
