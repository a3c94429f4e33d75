// Lowercase hexadecimal text of bytes, two digits a byte, no terminator.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zul {

// Writes 2 * length characters to `out`.
void WriteHexLower(const uint8_t* data, size_t length, char* out);

}  // namespace zul
