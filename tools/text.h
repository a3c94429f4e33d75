// Console output, files, numbers and encodings of the zul tool. Base64 is
// the library's own codec (codec.h); the rest uses only the C++ library and
// the operating system.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zul_tool {

using Bytes = std::vector<uint8_t>;

// Where the bytes of a library text come from.
enum class Encoding { kCodePage936, kUtf8 };

// Once at start: the terminal's encoding comes from the locale (POSIX).
void InitConsole();

// Writes a library text to `stream`, converted from `from` to the terminal's
// encoding; `raw` writes the bytes unchanged. Bytes that do not convert are
// written unchanged rather than lost.
void WriteText(FILE* stream, const std::string& text, Encoding from, bool raw);

std::string ToHex(const uint8_t* data, size_t length);

// A 32-bit number: decimal, or hexadecimal after "0x"/"0X". Leading zeros do
// not make it octal. False for anything else, a sign, or more than 32 bits.
bool ParseNumber(const std::string& text, uint32_t* out);

// "-" reads standard input.
bool ReadInput(const std::string& path, Bytes* data);
bool WriteOutput(const std::string& path, const uint8_t* data, size_t length);

// A certificate, key or envelope file (PEM with or without header lines,
// Base64 over any number of lines, or binary DER) as the one unbroken run of
// Base64 that the exports take. False with a reason for an empty file or a
// PEM block that is not Base64.
bool ToBareBase64(const Bytes& file, std::string* text, std::string* error);

}  // namespace zul_tool
