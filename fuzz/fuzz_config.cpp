// The configuration-string parser and the candidate-list reader of the
// selection on arbitrary bytes (after the path byte of fuzz_paths.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_paths.h"
#include "interface/config.h"
#include "interface/selection.h"

namespace {

// A packed list of `count` items inside `size` bytes, each item no longer
// than `width` - 1.
void CheckList(const char* list, size_t size, int count, size_t width) {
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    size_t n = strnlen(list + at, size - at);
    if (n == 0 || n >= width || at + n >= size) std::abort();
    at += n + 1;
  }
  if (at >= size || list[at] != '\0') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!zt::TakeCpuPath(&data, &size)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);  // stops at a zero byte
  static zul::ParsedConfiguration parsed;
  if (zul::ParseConfigurationString(text.c_str(), &parsed) == nullptr) {
    if (parsed.count < 0 || parsed.count > zul::MAX_LOAD_P11DLL_COUNT) std::abort();
    CheckList(parsed.libraries, sizeof parsed.libraries, parsed.count, 64);
    CheckList(parsed.algorithm_names, sizeof parsed.algorithm_names, parsed.count, 32);
    CheckList(parsed.applications, sizeof parsed.applications, parsed.count, 64);
    CheckList(parsed.containers, sizeof parsed.containers, parsed.count, 64);
  }
  // The same bytes as a candidate list, read only within its length.
  zul::SelectedAlgorithm = size > 0 ? data[0] : 0;
  const int32_t r =
      zul::MERWAppSetValue(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
  if (r < -3) std::abort();
  return 0;
}
