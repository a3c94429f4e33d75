// What a loader sees in a library file and in this program: the system a
// binary is for, its word size and its processor, read from the ELF or PE
// header. Lets a failed load be explained by the file's own kind.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace zul::platform {
namespace {

uint32_t Little(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

BinaryKind ThisProgram() {
#if defined(_WIN32)
  const bool windows = true;
#else
  const bool windows = false;
#endif
#if defined(__x86_64__) || defined(_M_X64)
  const char* machine = "x86-64";
#elif defined(__i386__) || defined(_M_IX86)
  const char* machine = "x86";
#elif defined(__aarch64__)
  const char* machine = "ARM64";
#else
  const char* machine = "unknown";
#endif
  return BinaryKind{windows, static_cast<int>(sizeof(void*) * 8), machine};
}

bool ReadBinaryKind(const char* path, BinaryKind* kind, bool* known) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  uint8_t head[4096] = {};
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  *known = false;
  if (n >= 20 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
    const uint32_t machine = Little(head + 18, 2);
    kind->windows = false;
    kind->bits = head[4] == 2 ? 64 : 32;
    kind->machine = machine == 0x3E   ? "x86-64"
                    : machine == 0x03 ? "x86"
                    : machine == 0xB7 ? "ARM64"
                    : machine == 0x28 ? "ARM"
                                      : "unknown";
    *known = true;
  } else if (n >= 64 && head[0] == 'M' && head[1] == 'Z') {
    const uint32_t pe = Little(head + 0x3C, 4);
    if (pe <= n - 6 && std::memcmp(head + pe, "PE\0\0", 4) == 0) {
      const uint32_t machine = Little(head + pe + 4, 2);
      kind->windows = true;
      kind->bits = machine == 0x8664 || machine == 0xAA64 ? 64 : 32;
      kind->machine = machine == 0x14C    ? "x86"
                      : machine == 0x8664 ? "x86-64"
                      : machine == 0xAA64 ? "ARM64"
                      : machine == 0x1C4  ? "ARM"
                                          : "unknown";
      *known = true;
    }
  }
  return true;
}

}  // namespace zul::platform
