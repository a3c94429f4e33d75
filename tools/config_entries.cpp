/*
 * Reads the configuration string in two independent ways. ParseEntries lets the library's parser
 * split it, then joins three packed name lists and an algorithm word by index. OverlongLibraries
 * walks the raw text itself, so it can measure names even in a string the parser refuses, and
 * ExplainOverlongLibraries prints what that walk finds.
 */
#include "config_entries.h"

#include <cstdio>
#include <memory>

#include "interface/config.h"
#include "text.h"

namespace zul_tool {
namespace {

// Strings of a packed list (each zero-terminated, an empty one ends it).
std::vector<std::string> Unpacked(const char* list, int count) {
  std::vector<std::string> items;
  // The count bounds the walk and an empty string ends it early, so fewer than count items may
  // come back.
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
    // A list that ended early yields empty names here instead of a read past its end.
    e.library = k < libraries.size() ? libraries[k] : "";
    e.application = k < applications.size() ? applications[k] : "";
    e.container = k < containers.size() ? containers[k] : "";
    e.algorithm_id = parsed->entries[i].word[0];
    entries->push_back(e);
  }
  return nullptr;
}

std::vector<OverlongLibrary> OverlongLibraries(const std::string& config) {
  std::vector<OverlongLibrary> found;
  size_t number = 0;
  size_t at = 0;
  // Entries as the parser splits them: at '!', runs of it ignored.
  while (at < config.size()) {
    while (at < config.size() && config[at] == '!') ++at;
    if (at == config.size()) break;
    size_t end = config.find('!', at);
    if (end == std::string::npos) end = config.size();
    // Only non-empty entries are numbered: in "!!a|1!!b|2", a is entry 1 and b is entry 2.
    ++number;
    const std::string entry = config.substr(at, end - at);
    const std::string library = entry.substr(0, entry.find('|'));
    // Without a '|' the name is the whole entry, and the second test leaves such an entry out.
    if (library.size() > zul::kMaxConfigNameLength && library.size() < entry.size()) {
      found.push_back({number, library});
    }
    at = end;
  }
  return found;
}

bool ExplainOverlongLibraries(const std::string& config, bool raw) {
  const std::vector<OverlongLibrary> found = OverlongLibraries(config);
  for (const OverlongLibrary& o : found) {
    std::fprintf(stderr,
                 "zul: entry %lu names a provider library of %lu characters; an entry may give "
                 "at most %lu: ",
                 static_cast<unsigned long>(o.entry), static_cast<unsigned long>(o.library.size()),
                 static_cast<unsigned long>(zul::kMaxConfigNameLength));
    WriteText(stderr, o.library, Encoding::kCodePage936, raw);
    std::fputs(
        "\nzul: give a shorter path to the provider (install it in a folder with a shorter "
        "path), or only its file name when it is on the library search path\n",
        stderr);
  }
  return !found.empty();
}

}  // namespace zul_tool
