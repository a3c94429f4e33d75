// Constant-time helpers: masks, selection and comparison whose running time
// and memory accesses do not depend on the values compared or selected.
#pragma once
#include <cstddef>
#include <cstdint>

// The constant-time check builds its own copy of the code that declassifies
// (tests/ct): there the reviewed public values are marked defined for
// memcheck. No other build carries a client request.
#if defined(ZUL_CT_CHECK_BUILD)
#include <valgrind/memcheck.h>
#endif

namespace zul::ct {

// All ones when `bit` is 1, zero when it is 0 (`bit` must be 0 or 1).
template <typename T>
inline T MaskFromBit(T bit) {
  return static_cast<T>(T(0) - bit);
}

// 1 when a == b, else 0, without a branch.
inline uint32_t Equal32(uint32_t a, uint32_t b) {
  uint32_t x = a ^ b;
  // x | -x has its top bit set exactly when x is not zero.
  return 1u ^ ((x | (0u - x)) >> 31);
}

// `v` unchanged, but opaque to the optimiser: a mask made from a comparison
// or a borrow cannot be traced back to it and turned into a branch.
template <typename T>
inline T ValueBarrier(T v) {
#if defined(__GNUC__)
  __asm__("" : "+r"(v));
#else
  const volatile T opaque = v;
  v = opaque;
#endif
  return v;
}

// The same for every element of an array, which stays in memory: loops on
// either side of the barrier remain free to run as vector loops.
template <typename T, size_t N>
inline void ValueBarrier(T (&values)[N]) {
#if defined(__GNUC__)
  __asm__("" : "+m"(values));
#else
  for (size_t i = 0; i < N; ++i) values[i] = ValueBarrier(values[i]);
#endif
}

// a when mask is all ones, b when it is zero.
template <typename T>
inline T Select(T mask, T a, T b) {
  return static_cast<T>((a & mask) | (b & ~mask));
}

// 1 when the two byte strings are equal, else 0; reads every byte.
inline uint32_t BytesEqual(const uint8_t* a, const uint8_t* b, size_t length) {
  uint32_t diff = 0;
  for (size_t i = 0; i < length; ++i) diff |= static_cast<uint32_t>(a[i] ^ b[i]);
  return Equal32(diff, 0);
}

// 1 when the big-endian string a is below b (both `length` bytes), else 0.
inline uint32_t BytesLess(const uint8_t* a, const uint8_t* b, size_t length) {
  // Subtract from the last byte up; the final borrow says a < b.
  uint32_t borrow = 0;
  for (size_t i = length; i-- > 0;) {
    uint32_t d = static_cast<uint32_t>(a[i]) - static_cast<uint32_t>(b[i]) - borrow;
    borrow = (d >> 8) & 1u;
  }
  return borrow;
}

// `v`, a value computed from secrets that has been reviewed as public (a
// length, a verdict that decides what is given out). The constant-time check
// then follows it as public and still reports every other use of the
// secrets it came from; elsewhere this is the identity. (Internal linkage:
// the check's copies and the library's never stand for one another.)
namespace {
template <typename T>
inline T Declassify(T v) {
#if defined(ZUL_CT_CHECK_BUILD)
  (void)VALGRIND_MAKE_MEM_DEFINED(&v, sizeof v);
#endif
  return v;
}
}  // namespace

// The count of bytes after the leading zero bytes, reading every byte
// without a branch on any.
inline size_t SignificantLength(const uint8_t* bytes, size_t length) {
  size_t leading = 0;
  uint32_t zeros_so_far = 1;
  for (size_t i = 0; i < length; ++i) {
    zeros_so_far &= Equal32(bytes[i], 0);
    leading += zeros_so_far;
  }
  return length - leading;
}

}  // namespace zul::ct
