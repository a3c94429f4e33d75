// Crypt_DecodePEMBlock on arbitrary text (after the path byte of
// fuzz_paths.h), the chosen path against the scalar one, and encoding round
// trips.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "encoding/base64.h"
#include "fuzz_paths.h"
#include "platform/cpu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!zt::TakeCpuPath(&data, &size)) return 0;
  const uint32_t n = static_cast<uint32_t>(size);

  // Decode into a buffer of exactly the capacity the text requires, and into
  // one a byte short.
  const uint32_t required = n / 4 * 3 + (n % 4 != 0 ? 3 : 0);
  std::vector<uint8_t> out(required);
  uint32_t length = required;
  const uint32_t code =
      zul::Crypt_DecodePEMBlock(reinterpret_cast<const char*>(data), n, out.data(), &length);
  if (code == 0 && (length > required || length == 0)) std::abort();
  if (code != 0 && code != 0x40002 && code != 0x4000C) std::abort();
  {
    // The scalar path gives the same answer.
    const uint32_t previous = zul::cpu::Restrict(0);
    std::vector<uint8_t> scalar(required);
    uint32_t scalar_length = required;
    const uint32_t scalar_code = zul::Crypt_DecodePEMBlock(reinterpret_cast<const char*>(data), n,
                                                           scalar.data(), &scalar_length);
    zul::cpu::Restrict(previous);
    if (scalar_code != code) std::abort();
    if (code == 0 && (scalar_length != length || scalar != out)) std::abort();
  }
  if (required > 0) {
    std::vector<uint8_t> small(required - 1);
    uint32_t small_length = required - 1;
    if (zul::Crypt_DecodePEMBlock(reinterpret_cast<const char*>(data), n, small.data(),
                                  &small_length) != 0x40002) {
      std::abort();
    }
  }

  // Any bytes survive encoding and decoding unchanged.
  const uint32_t text_size = (n + 2) / 3 * 4;
  std::vector<char> text(text_size);
  uint32_t text_length = text_size;
  if (zul::Crypt_EncodePEMBlock(data, n, text.data(), &text_length) != 0) std::abort();
  if (text_length != text_size) std::abort();
  if (n == 0) return 0;
  std::vector<uint8_t> back(text_size / 4 * 3);
  uint32_t back_length = static_cast<uint32_t>(back.size());
  if (zul::Crypt_DecodePEMBlock(text.data(), text_length, back.data(), &back_length) != 0) {
    std::abort();
  }
  if (back_length != n || std::memcmp(back.data(), data, n) != 0) std::abort();
  return 0;
}
