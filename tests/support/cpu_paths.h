// Runs a test body once per processor path: the primitives choose their
// code by the features they are allowed, so each mask below selects one path
// of each (everything the processor has; without AVX2; without the
// big-number and AES instructions as well; nothing, the portable code).
// Masks that coincide on this processor are listed once.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "crypto/cpu.h"

namespace zt {

inline std::vector<uint32_t> CpuPaths() {
  using namespace zul::cpu;
  const uint32_t all = Detected();
  std::vector<uint32_t> paths;
  for (uint32_t mask : {all, all & ~uint32_t{kAvx2}, all & ~uint32_t{kAvx2 | kAesNi | kAdx}, 0u}) {
    if (std::find(paths.begin(), paths.end(), mask) == paths.end()) paths.push_back(mask);
  }
  return paths;
}

// Limits the features for one scope and names the path in failure messages.
class CpuPath {
 public:
  explicit CpuPath(uint32_t mask)
      : previous_(zul::cpu::Restrict(mask)),
        trace_(__FILE__, __LINE__, "cpu features " + Hex(mask)) {}
  ~CpuPath() { zul::cpu::Restrict(previous_); }
  CpuPath(const CpuPath&) = delete;
  CpuPath& operator=(const CpuPath&) = delete;

 private:
  static std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
  }
  uint32_t previous_;
  ::testing::ScopedTrace trace_;
};

}  // namespace zt
