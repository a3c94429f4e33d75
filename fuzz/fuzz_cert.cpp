// Crypt_GetCertInfo and ZUL_GetCertInfo on arbitrary bytes. After the path
// byte (fuzz_paths.h), the first four bytes are the item code (item number, flags, serial form and
// output mode), the next two the answer capacity; the rest is the certificate.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ROZEDORIVez.h"
#include "encoding/base64.h"
#include "encoding/certinfo.h"
#include "fuzz_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!zt::TakeCpuPath(&data, &size)) return 0;
  if (size < 6) return 0;
  const uint32_t item = static_cast<uint32_t>(data[0]) << 24 |
                        static_cast<uint32_t>(data[1]) << 16 | static_cast<uint32_t>(data[2]) << 8 |
                        data[3];
  const uint32_t capacity = (static_cast<uint32_t>(data[4]) << 8 | data[5]) % 2048;
  // An exact copy, so that a read past the certificate is caught.
  const std::vector<uint8_t> cert(data + 6, data + size);
  const uint32_t cert_length = static_cast<uint32_t>(cert.size());

  std::vector<uint8_t> out(capacity);
  uint32_t out_length = capacity;
  uint32_t number = 0;
  const uint32_t code = zul::Crypt_GetCertInfo(cert.data(), cert_length, item, &number,
                                               capacity ? out.data() : nullptr, &out_length);
  if (code == 0 && capacity != 0 && out_length >= capacity) std::abort();
  if (code != 0 && (code & 0xFFFF0000u) != 0x20000u) std::abort();

  // The same question through the export, from the Base64 text.
  if (cert_length > 6000) return 0;
  std::vector<char> text((cert_length + 2) / 3 * 4);
  uint32_t text_length = static_cast<uint32_t>(text.size());
  if (zul::Crypt_EncodePEMBlock(cert.data(), cert_length, text.data(), &text_length) != 0) {
    std::abort();
  }
  std::vector<uint8_t> answer(capacity + 1);
  uint32_t answer_length = capacity;
  ZUL_GetCertInfo(text.data(), text_length, item, answer.data(), &answer_length);
  return 0;
}
