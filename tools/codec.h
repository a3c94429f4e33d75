// Base64 for the zul tool, through the library's own codec (static core):
// the tool keeps no codec of its own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zul_tool {

std::string Base64Encode(const uint8_t* data, size_t length);
// Strict: the alphabet, '=' padding at the end only; whitespace is skipped.
bool Base64Decode(const std::string& text, std::vector<uint8_t>* out);

}  // namespace zul_tool
