/*
 * Builds a feature word from CPUID and, for vector features, from the register state the operating
 * system has enabled. That word and a mask share one function-local static, filled by whichever
 * accessor runs first. The two are combined at each query, so a new mask takes effect at once
 * while the detected word stays as probed.
 */
#include "platform/cpu.h"

#include <cstdlib>
#include <cstring>

#if ZUL_X86
#include <cpuid.h>
#endif

namespace zul::cpu {

namespace {

#if ZUL_X86
// Extended register state the operating system saves: XMM (bit 1), YMM (bit 2).
uint64_t EnabledRegisterState() {
  uint32_t eax = 0, edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (uint64_t{edx} << 32) | eax;
}

uint32_t Probe() {
  uint32_t a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d) == 0) return 0;
  const uint32_t max_leaf = a;
  uint32_t f = 0;
  __get_cpuid(1, &a, &b, &c, &d);
  if (d & (1u << 26)) f |= kSse2;
  if (c & (1u << 9)) f |= kSsse3;
  if (c & (1u << 19)) f |= kSse41;
  if (c & (1u << 25)) f |= kAesNi;
  if (c & (1u << 1)) f |= kPclmul;
  const bool osxsave = (c & (1u << 27)) != 0;
  // XGETBV faults unless OSXSAVE is set, so that bit is tested first. State 0x7 masks to 0x6 and
  // passes; 0x3 masks to 0x2 and keeps AVX off.
  const bool ymm = osxsave && (EnabledRegisterState() & 0x6) == 0x6;
  if ((c & (1u << 28)) && ymm) f |= kAvx;
  if (max_leaf >= 7) {
    __get_cpuid_count(7, 0, &a, &b, &c, &d);
    if ((b & (1u << 5)) && ymm) f |= kAvx2;
    if (b & (1u << 3)) f |= kBmi1;
    if (b & (1u << 8)) f |= kBmi2;
    if (b & (1u << 19)) f |= kAdx;
    if (b & (1u << 29)) f |= kSha;
    if ((c & (1u << 9)) && ymm) f |= kVaes;
    // ZMM state: opmask, upper halves of ZMM0-15 and ZMM16-31 (bits 5-7).
    const bool zmm = ymm && (EnabledRegisterState() & 0xe0) == 0xe0;
    if ((b & (1u << 16)) && (b & (1u << 21)) && zmm) f |= kAvx512Ifma;
  }
  return f;
}
#else
uint32_t Probe() { return 0; }
#endif

bool PortableRequested() {
  const char* v = std::getenv("ZUL_CPU_PORTABLE");
  // Exactly "1" counts; "0" or "true" leaves the fast paths on.
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// Read once; the probe has no side effects, so a race only repeats it.
struct State {
  uint32_t detected;
  uint32_t mask;
};
State& Current() {
  static State state{Probe(), PortableRequested() ? 0u : ~0u};
  return state;
}

}  // namespace

uint32_t Detected() { return Current().detected; }

uint32_t Features() {
  const State& s = Current();
  return s.detected & s.mask;
}

uint32_t Restrict(uint32_t mask) {
  State& s = Current();
  const uint32_t previous = s.mask;
  // Replaces the mask rather than narrowing it, so passing the returned value back undoes the
  // call.
  s.mask = mask;
  return previous;
}

}  // namespace zul::cpu
