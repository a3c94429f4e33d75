// The DigestInfo table and the type-1 signature block.
#include "crypto/pkcs1.h"

#include <cstring>

#include "crypto/digest.h"

namespace zul {

namespace {

// The last prefix byte is the digest length and the second counts what follows it: for SHA-256, 19
// + 32 = 51 = 2 + 0x31.
constexpr Pkcs1Digest kDigests[] = {
    {kDigestMd5,
     16,
     SoftWare_MD5_Digest,
     {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05,
      0x00, 0x04, 0x10},
     18},
    {kDigestSha1,
     20,
     SoftWare_SHA1_Digest,
     {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14},
     15},
    {kDigestSha256,
     32,
     SoftWare_SHA256_Digest,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01,
      0x05, 0x00, 0x04, 0x20},
     19},
};

}  // namespace

const Pkcs1Digest* FindPkcs1Digest(uint32_t type) {
  for (const Pkcs1Digest& d : kDigests)
    if (d.type == type) return &d;
  return nullptr;
}

void Pkcs1SignatureBlock(uint32_t k, const uint8_t* prefix, uint32_t prefix_length,
                         const uint8_t* value, uint32_t value_length, uint8_t* block) {
  const uint32_t tail = prefix_length + value_length;
  block[0] = 0x00;
  block[1] = 0x01;
  // With k = 256 and a SHA-256 DigestInfo, tail is 51: 202 bytes of FF, the zero at 204, the
  // prefix at 205, the digest at 224. The unsigned count would wrap for a tail above k - 3.
  std::memset(block + 2, 0xFF, k - 3 - tail);
  block[k - 1 - tail] = 0x00;
  // The bare form passes a null prefix, which memcpy must not be given.
  if (prefix_length != 0) std::memcpy(block + k - tail, prefix, prefix_length);
  std::memcpy(block + k - value_length, value, value_length);
}

}  // namespace zul
