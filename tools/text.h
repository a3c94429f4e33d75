// Console output, files and encodings of the zul tool. Uses only the C++
// library and the operating system; nothing of the library's internals.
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
std::string Base64Encode(const uint8_t* data, size_t length);
// Strict: the alphabet, '=' padding at the end only; whitespace is skipped.
bool Base64Decode(const std::string& text, Bytes* out);

// "-" reads standard input.
bool ReadInput(const std::string& path, Bytes* data);
bool WriteOutput(const std::string& path, const uint8_t* data, size_t length);

// A certificate, key or envelope file (PEM with or without header lines,
// Base64 over any number of lines, or binary DER) as the one unbroken run of
// Base64 that the exports take. False with a reason for an empty file or a
// PEM block that is not Base64.
bool ToBareBase64(const Bytes& file, std::string* text, std::string* error);

}  // namespace zul_tool
