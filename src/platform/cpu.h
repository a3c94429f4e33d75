// What the processor offers beyond the baseline instruction set, read once
// (part of the platform layer, so that every layer above may ask).
// Each primitive that has a faster path asks here which one to take; the
// portable path is always there and can be forced for tests and diagnosis.
#pragma once
#include <cstddef>
#include <cstdint>

// Fast paths are compiled for x86 (32- and 64-bit) in target regions (below),
// so the baseline build still runs on a processor without them.
#if defined(__i386__) || defined(__x86_64__)
#define ZUL_X86 1
#else
#define ZUL_X86 0
#endif

// A 32-bit caller may hand over a stack aligned to 4 bytes only; functions
// that keep vector registers on the stack realign it on entry.
#if defined(__i386__)
#define ZUL_SIMD_ENTRY __attribute__((force_align_arg_pointer))
#else
#define ZUL_SIMD_ENTRY
#endif

// The one way processor-specific code is marked: the functions between
// ZUL_TARGET_BEGIN("features") and ZUL_TARGET_END are compiled for the named
// instruction sets, as if each carried the target attribute (GCC and clang
// spell such a region differently), inline helpers and included lanes alike.
// A region holds one path's functions; a function called from portable code
// (the entry of a path) also carries ZUL_SIMD_ENTRY. The big numbers'
// mulx/adx rows are inline assembly, which needs no target (the assembler
// takes every instruction): there, as everywhere, only the dispatcher's
// table keeps a path from a processor without its features.
#define ZUL_PRAGMA(x) _Pragma(#x)
#if defined(__clang__)
#define ZUL_TARGET_BEGIN(features) \
  ZUL_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define ZUL_TARGET_END ZUL_PRAGMA(clang attribute pop)
#else
#define ZUL_TARGET_BEGIN(features) ZUL_PRAGMA(GCC push_options) ZUL_PRAGMA(GCC target(features))
#define ZUL_TARGET_END ZUL_PRAGMA(GCC pop_options)
#endif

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
  kBmi1 = 1u << 10,
  kVaes = 1u << 11,        // AES instructions on 256-bit vectors
  kAvx512Ifma = 1u << 12,  // AVX-512 F and its 52-bit multiply-add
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

// One processor path of a primitive: its name (as the tests and benchmarks
// print it), the features it needs and what the dispatcher calls.
template <typename Fn>
struct Path {
  const char* name;
  uint32_t features;
  Fn fn;
};

// A primitive's paths, fastest first, its portable path (no features) last.
// The dispatcher takes the first path whose features are on; the tests walk
// the same table to run every path the processor has.
template <typename Fn>
struct Paths {
  const Path<Fn>* path;
  size_t count;

  const Path<Fn>* begin() const { return path; }
  const Path<Fn>* end() const { return path + count; }
  const Path<Fn>& Choose() const {
    for (size_t i = 0; i + 1 < count; ++i)
      if (Has(path[i].features)) return path[i];
    return path[count - 1];
  }
};

template <typename Fn, size_t N>
constexpr Paths<Fn> PathsOf(const Path<Fn> (&table)[N]) {
  return {table, N};
}

}  // namespace zul::cpu
