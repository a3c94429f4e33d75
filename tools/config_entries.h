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

// A provider library name longer than an entry may give.
struct OverlongLibrary {
  size_t entry;         // from 1, as the entries stand in the string
  std::string library;  // as given (code page 936)
};
std::vector<OverlongLibrary> OverlongLibraries(const std::string& config);

// Says on standard error which entries name a provider library that is too
// long, with its length, the limit and the way out. False when none does.
bool ExplainOverlongLibraries(const std::string& config, bool raw);

}  // namespace zul_tool
