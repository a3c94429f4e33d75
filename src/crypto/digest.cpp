// The digest dispatcher over DigestType.
#include "crypto/digest.h"

namespace zul {

uint32_t DigestLength(uint32_t type) {
  switch (type) {
    case kDigestMd5:
      return 16;
    case kDigestSha1:
      return 20;
    case kDigestSha256:
      return 32;
    default:
      // Zero marks an unknown type, which Crypt_SoftDigest tests for.
      return 0;
  }
}

Result Crypt_SoftDigest(uint32_t type, const uint8_t* data, size_t data_length, uint8_t* out,
                        uint32_t* out_length) {
  const uint32_t length = DigestLength(type);
  if (length == 0) return kErrDigestType;
  if (data == nullptr && data_length != 0) return kErrInput;
  if (out == nullptr || out_length == nullptr) return kErrInput;
  // Checked before anything is written: on failure the caller's capacity stays as it was, not
  // replaced by the length needed.
  if (*out_length < length) return kErrBufferTooSmall;
  switch (type) {
    case kDigestMd5:
      SoftWare_MD5_Digest(data, data_length, out);
      break;
    case kDigestSha1:
      SoftWare_SHA1_Digest(data, data_length, out);
      break;
    // Only SHA-256 gets here, as unknown types returned above. A type added to DigestLength needs
    // its own case, or it would be hashed as SHA-256.
    default:
      SoftWare_SHA256_Digest(data, data_length, out);
      break;
  }
  *out_length = length;
  return kOk;
}

}  // namespace zul
