// The part of the platform layer that the C library serves alike on every
// system.
#include <cstdio>

#include "platform/platform.h"

namespace zul::platform {

bool AppendToFile(const char* path, const void* data, size_t length) {
  // Binary mode: the caller's CR LF line ends reach the file unchanged.
  FILE* f = std::fopen(path, "ab");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data, 1, length, f) == length;
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

}  // namespace zul::platform
