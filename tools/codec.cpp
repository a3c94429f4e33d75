/*
 * Converts between bytes and Base64 text. Each function sizes a buffer for the largest result,
 * passes its capacity to the library's codec, and trims the buffer to the length reported back.
 */
#include "codec.h"

#include "encoding/base64.h"

namespace zul_tool {

std::string Base64Encode(const uint8_t* data, size_t length) {
  if (length == 0) return std::string();
  if (length > 0x5FFFFFFFu) return std::string();  // beyond the codec's 32-bit capacities
  std::string text((length + 2) / 3 * 4, '\0');
  uint32_t written = static_cast<uint32_t>(text.size());
  if (zul::EncodeBase64(data, static_cast<uint32_t>(length), &text[0], &written) != 0) {
    return std::string();
  }
  text.resize(written);
  return text;
}

bool Base64Decode(const std::string& text, std::vector<uint8_t>* out) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') clean.push_back(c);
  }
  out->clear();
  if (clean.empty()) return true;
  if (clean.size() > 0x7FFFFFF0u) return false;
  // Four characters yield three bytes, and the extra 3 cover a partial group: 10 characters get 10
  // / 4 * 3 + 3 = 9 bytes.
  out->resize(clean.size() / 4 * 3 + 3);
  uint32_t written = static_cast<uint32_t>(out->size());
  if (zul::DecodeBase64(clean.data(), static_cast<uint32_t>(clean.size()), out->data(), &written) !=
      0) {
    out->clear();
    return false;
  }
  out->resize(written);
  return true;
}

}  // namespace zul_tool
