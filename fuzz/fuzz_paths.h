// The processor path of one fuzz input. Every harness gives its first input
// byte to TakeCpuPath, which limits the dispatched primitives (digests,
// block ciphers, Base64, hexadecimal, big numbers, the equipment-ID cipher)
// to one of the paths this machine has: the portable one, each path of the
// primitives' tables that the unit tests run, or everything detected. So a long run
// fuzzes every path, and a seed keeps the path it was found on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "../tests/support/cpu_paths.h"
#include "platform/cpu.h"

namespace zt {

// The distinct feature masks of the paths the machine has, portable first
// and everything detected last.
inline const std::vector<uint32_t>& CpuMasks() {
  static const std::vector<uint32_t> masks = [] {
    std::vector<uint32_t> all;
    auto add = [&all](uint32_t mask) {
      for (uint32_t m : all)
        if (m == mask) return;
      all.push_back(mask);
    };
    zt::ForEachPathTable([&add](const char*, const auto& table) {
      for (const zt::CpuPath& p : zt::CpuPaths(table))
        if (p.features != zul::cpu::Detected()) add(p.features);
    });
    add(zul::cpu::Detected());
    return all;
  }();
  return masks;
}

// Takes the selector byte off the front of the input and switches to its
// path; false when the input is empty.
inline bool TakeCpuPath(const uint8_t** data, size_t* size) {
  if (*size == 0) return false;
  const std::vector<uint32_t>& masks = CpuMasks();
  zul::cpu::Restrict(masks[**data % masks.size()]);
  ++*data;
  --*size;
  return true;
}

}  // namespace zt
