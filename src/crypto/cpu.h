// What the processor offers beyond the baseline instruction set, read once.
// Each primitive that has a faster path asks here which one to take; the
// portable path is always there and can be forced for tests and diagnosis.
#pragma once
#include <cstdint>

namespace zul::cpu {

enum Feature : uint32_t {
  kSse2 = 1u << 0,
  kSsse3 = 1u << 1,
  kSse41 = 1u << 2,
  kAesNi = 1u << 3,
  kPclmul = 1u << 4,
  kAvx = 1u << 5,
  kAvx2 = 1u << 6,
  kBmi2 = 1u << 7,
  kAdx = 1u << 8,
  kSha = 1u << 9,
};

// The features the primitives may use: what the processor and the operating
// system support, less what is switched off. The environment variable
// ZUL_CPU_PORTABLE=1 switches everything off at the first call.
uint32_t Features();

inline bool Has(uint32_t features) { return (Features() & features) == features; }

// The features the processor has, whatever has been switched off.
uint32_t Detected();

// Tests run every path: limit the features used from now on to `mask` (a
// subset of Detected()), and return the previous mask. Not for concurrent
// use with running primitives.
uint32_t Restrict(uint32_t mask);

}  // namespace zul::cpu
