// Lowercase hexadecimal text of bytes, two digits a byte, no terminator.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/cpu.h"

namespace zul {

// Writes 2 * length characters to `out`.
void WriteHexLower(const uint8_t* data, size_t length, char* out);

// The writer's processor paths; each returns how many bytes it wrote out, the
// scalar loop does the rest.
using HexFn = size_t (*)(const uint8_t* data, size_t length, char* out);
extern const cpu::Paths<HexFn> kHexPaths;

}  // namespace zul
