// Runs a test of a dispatched primitive once per path the processor offers:
// the portable path (no features) first, then each candidate feature set the
// processor has, so every fast path is checked on the machine that runs it.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/cpu.h"

namespace zt {

struct CpuPath {
  std::string name;
  uint32_t features;
};

inline std::vector<CpuPath> CpuPaths(std::initializer_list<CpuPath> candidates) {
  std::vector<CpuPath> paths = {{"portable", 0}};
  const uint32_t detected = zul::cpu::Detected();
  for (const CpuPath& c : candidates) {
    if ((detected & c.features) == c.features) paths.push_back(c);
  }
  return paths;
}

// Limits the features to one path for the scope's lifetime.
class ScopedCpuPath {
 public:
  explicit ScopedCpuPath(const CpuPath& path) : previous_(zul::cpu::Restrict(path.features)) {}
  ~ScopedCpuPath() { zul::cpu::Restrict(previous_); }
  ScopedCpuPath(const ScopedCpuPath&) = delete;
  ScopedCpuPath& operator=(const ScopedCpuPath&) = delete;

 private:
  uint32_t previous_;
};

// The digests' paths.
inline std::vector<CpuPath> DigestPaths() {
  using namespace zul::cpu;
  return CpuPaths({{"vector-schedule", kSsse3 | kBmi1 | kBmi2},
                   {"avx2-schedule", kAvx2 | kSsse3 | kBmi1 | kBmi2},
                   {"sha-ni", kSha | kSse41 | kSsse3}});
}

// The paths of the Base64 codec and the hexadecimal writer.
inline std::vector<CpuPath> Base64Paths() {
  using namespace zul::cpu;
  return CpuPaths({{"ssse3", kSsse3}, {"avx2", kSsse3 | kAvx2}});
}

// The paths of the block ciphers: IDEA's SSE2 and AVX2 lanes, SMS4's AES-NI
// S-box on 128-bit and (VAES) 256-bit vectors.
inline std::vector<CpuPath> CipherPaths() {
  using namespace zul::cpu;
  return CpuPaths({{"sse2", kSse2},
                   {"sse2-aesni", kSse2 | kSsse3 | kAesNi},
                   {"avx2-aesni", kSse2 | kSsse3 | kAesNi | kAvx2},
                   {"avx2-vaes", kSse2 | kSsse3 | kAesNi | kAvx2 | kVaes}});
}

// The big-number kernels: mulx with the two carry chains of adcx and adox,
// and the paired exponentiations of the remainder theorem with AVX-512 IFMA.
inline std::vector<CpuPath> BignumPaths() {
  using namespace zul::cpu;
  return CpuPaths({{"mulx-adx", kBmi2 | kAdx}, {"mulx-adx-ifma", kBmi2 | kAdx | kAvx512Ifma}});
}

}  // namespace zt
