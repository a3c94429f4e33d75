// The zul tool's own readers of what its user types or hands over: the
// configuration entries of the diagnosis (against the library's parser),
// numbers and item names, certificate files, and Base64 text.
//
// Input, after the path byte (fuzz_paths.h): byte 0 the reader (low two
// bits: configuration, number, file, Base64); the rest is the text.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec.h"
#include "config_entries.h"
#include "fuzz_paths.h"
#include "interface/config.h"
#include "items.h"
#include "text.h"

namespace {

// The i-th string of a packed list of `count`, within `size` bytes.
std::string Item(const char* list, size_t size, int i) {
  size_t at = 0;
  for (int k = 0; k < i && at < size; ++k) at += strnlen(list + at, size - at) + 1;
  return at < size ? std::string(list + at, strnlen(list + at, size - at)) : std::string();
}

bool IsDigit(char c, bool hex) {
  return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// What a number must read as: decimal digits, or "0x"/"0X" and hexadecimal
// digits, of at most 32 bits.
bool ExpectedNumber(const std::string& text, uint32_t* out) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty()) return false;
  for (char c : digits)
    if (!IsDigit(c, hex)) return false;
  errno = 0;
  const unsigned long long v = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  if (errno == ERANGE || v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!zt::TakeCpuPath(&data, &size)) return 0;
  if (size == 0) return 0;
  const uint8_t how = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string text(bytes.c_str());  // what a command line can carry: up to a zero byte

  switch (how & 3) {
    case 0: {
      // The diagnosis reads the entries the library's parser reads.
      std::vector<zul_tool::Entry> entries;
      const char* error = zul_tool::ParseEntries(text, &entries);
      std::unique_ptr<zul::ParsedConfiguration> parsed(new zul::ParsedConfiguration());
      const char* library_error = zul::ParseConfigurationString(text.c_str(), parsed.get());
      if ((error == nullptr) != (library_error == nullptr)) std::abort();
      if (error != nullptr) break;
      if (entries.size() != static_cast<size_t>(parsed->count)) std::abort();
      for (int i = 0; i < parsed->count; ++i) {
        const zul_tool::Entry& e = entries[static_cast<size_t>(i)];
        if (e.library != Item(parsed->libraries, sizeof parsed->libraries, i) ||
            e.application != Item(parsed->applications, sizeof parsed->applications, i) ||
            e.container != Item(parsed->containers, sizeof parsed->containers, i) ||
            e.algorithm_id != parsed->entries[i].word[0])
          std::abort();
      }
      break;
    }
    case 1: {
      uint32_t value = 0, expected = 0;
      const bool ok = zul_tool::ParseNumber(text, &value);
      if (ok != ExpectedNumber(text, &expected) || (ok && value != expected)) std::abort();
      // An item is a name or a number; no name is a number.
      uint32_t item = 0;
      const bool found = zul_tool::LookUpItem(text.c_str(), &item);
      if (ok && (!found || item != value)) std::abort();
      if (found) {
        zul_tool::ItemNameOf(item);
        zul_tool::ItemIsBinary(item);
        zul_tool::NumberOnlyItem(item);
      }
      uint32_t number_only = 0;
      zul_tool::IsNumberOnlyName(text.c_str(), &number_only);
      break;
    }
    case 2: {
      // A file becomes one run of Base64 that decodes, or a reason.
      const zul_tool::Bytes file(bytes.begin(), bytes.end());
      std::string run, error;
      if (zul_tool::ToBareBase64(file, &run, &error)) {
        std::vector<uint8_t> der;
        if (run.empty() || !zul_tool::Base64Decode(run, &der) ||
            run.find_first_of(" \t\r\n") != std::string::npos)
          std::abort();
      } else if (error.empty()) {
        std::abort();
      }
      break;
    }
    default: {
      // What decodes encodes back to text that decodes to the same bytes;
      // any bytes survive the round trip.
      std::vector<uint8_t> decoded;
      if (zul_tool::Base64Decode(bytes, &decoded)) {
        std::vector<uint8_t> again;
        if (!zul_tool::Base64Decode(zul_tool::Base64Encode(decoded.data(), decoded.size()),
                                    &again) ||
            again != decoded)
          std::abort();
      }
      std::vector<uint8_t> back;
      const std::string encoded =
          zul_tool::Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      if (!zul_tool::Base64Decode(encoded, &back) ||
          back != std::vector<uint8_t>(bytes.begin(), bytes.end()))
        std::abort();
      break;
    }
  }
  return 0;
}
