#include "config_entries.h"

#include <memory>

#include "interface/config.h"

namespace zul_tool {
namespace {

// Strings of a packed list (each zero-terminated, an empty one ends it).
std::vector<std::string> Unpacked(const char* list, int count) {
  std::vector<std::string> items;
  for (int i = 0; i < count && *list != '\0'; ++i) {
    items.emplace_back(list);
    list += items.back().size() + 1;
  }
  return items;
}

}  // namespace

const char* ParseEntries(const std::string& config, std::vector<Entry>* entries) {
  std::unique_ptr<zul::ParsedConfiguration> parsed(new zul::ParsedConfiguration());
  const char* error = zul::ParseConfigurationString(config.c_str(), parsed.get());
  if (error != nullptr) return error;
  const int n = parsed->count;
  const std::vector<std::string> libraries = Unpacked(parsed->libraries, n);
  const std::vector<std::string> applications = Unpacked(parsed->applications, n);
  const std::vector<std::string> containers = Unpacked(parsed->containers, n);
  for (int i = 0; i < n; ++i) {
    const size_t k = static_cast<size_t>(i);
    Entry e;
    e.library = k < libraries.size() ? libraries[k] : "";
    e.application = k < applications.size() ? applications[k] : "";
    e.container = k < containers.size() ? containers[k] : "";
    e.algorithm_id = parsed->entries[i].word[0];
    entries->push_back(e);
  }
  return nullptr;
}

}  // namespace zul_tool
