// The configuration string as the diagnosis reads it: one entry per
// provider configuration, unpacked from the library's own parser.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zul_tool {

struct Entry {
  std::string library, application, container;
  uint32_t algorithm_id = 0;
};

// Null on success, else the parser's message (code page 936).
const char* ParseEntries(const std::string& config, std::vector<Entry>* entries);

}  // namespace zul_tool
