// getTVL and the length-field readers on arbitrary bytes: walk the input
// element by element, as the library's callers do.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "encoding/der.h"
#include "fuzz_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!zt::TakeCpuPath(&data, &size)) return 0;
  if (size == 0) return 0;
  // After the path byte, the first byte chooses the value capacity; the rest
  // is the DER.
  const uint32_t capacity = static_cast<uint32_t>(data[0]) * 17;
  const uint8_t* der = data + 1;
  const size_t length = size - 1;
  std::vector<uint8_t> value(capacity + 1);  // never empty: a null buffer means "lengths only"

  size_t pos = 0;
  while (pos < length) {
    const uint8_t* at = der + pos;
    const size_t left = length - pos;
    zul::getLenSize(at, left);
    uint32_t field_size = 0, field_length = 0;
    zul::getLen(at, left, &field_size, &field_length);
    const uint32_t size_only = zul::getTVLSize(at, left);

    uint32_t value_length = capacity, total = 0;
    const uint32_t status = zul::getTVL(at, left, value.data(), &value_length, &total);
    uint32_t lengths_only = 0, total_only = 0;
    const uint32_t status_only = zul::getTVL(at, left, nullptr, &lengths_only, &total_only);
    if (status_only == 0) {
      // Both readers agree, and the element lies inside the input.
      if (total_only != size_only || total_only > left || total_only < 2) std::abort();
      if (status == 0 && (value_length > capacity || value_length != lengths_only)) std::abort();
      pos += total_only;
    } else {
      if (size_only != 0) std::abort();
      pos += 1;
    }
  }
  return 0;
}
