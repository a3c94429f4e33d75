// Runs a test of a dispatched primitive once per path the processor offers,
// walking the primitive's own table of paths (the one its dispatcher walks):
// the portable path first, then each path whose features the processor has,
// then everything detected at once where two fast paths may combine (paths
// of several tables, or IDEA's cascade of vector widths), so every fast path is checked on the
// machine that runs it. A path the processor lacks is printed, once.
#pragma once
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "crypto/bignum.h"
#include "crypto/digest.h"
#include "crypto/equipcipher.h"
#include "crypto/symm.h"
#include "encoding/base64.h"
#include "encoding/hex.h"
#include "platform/cpu.h"

namespace zt {

struct CpuPath {
  std::string name;
  uint32_t features;
};

// The features' names, for the lines of skipped paths.
inline std::string FeatureNames(uint32_t features) {
  using namespace zul::cpu;
  static const struct {
    uint32_t feature;
    const char* name;
  } kNames[] = {{kSse2, "sse2"},
                {kSsse3, "ssse3"},
                {kSse41, "sse4.1"},
                {kAesNi, "aes"},
                {kPclmul, "pclmul"},
                {kAvx, "avx"},
                {kAvx2, "avx2"},
                {kBmi2, "bmi2"},
                {kAdx, "adx"},
                {kSha, "sha"},
                {kBmi1, "bmi1"},
                {kVaes, "vaes"},
                {kAvx512Ifma, "avx512f+avx512ifma"}};
  std::string out;
  for (const auto& n : kNames) {
    if ((features & n.feature) == 0) continue;
    if (!out.empty()) out += ",";
    out += n.name;
  }
  return out;
}

namespace detail {

inline std::set<std::string>& Printed() {
  static std::set<std::string> printed;
  return printed;
}

template <typename Fn>
void AddPaths(const zul::cpu::Paths<Fn>& table, std::vector<CpuPath>* paths) {
  const uint32_t detected = zul::cpu::Detected();
  for (const zul::cpu::Path<Fn>& p : table) {
    if (p.features == 0) continue;  // the portable path, first in every list
    if ((detected & p.features) != p.features) {
      if (Printed().insert(p.name).second)
        std::printf("[ NOT RUN  ] processor path %s: this processor lacks %s\n", p.name,
                    FeatureNames(p.features & ~detected).c_str());
      continue;
    }
    bool known = false;
    for (const CpuPath& q : *paths) known = known || q.features == p.features;
    if (!known) paths->push_back({p.name, p.features});
  }
}

}  // namespace detail

template <typename... Fns>
std::vector<CpuPath> CpuPaths(const zul::cpu::Paths<Fns>&... tables) {
  std::vector<CpuPath> paths = {{"portable", 0}};
  (detail::AddPaths(tables, &paths), ...);
  // Everything at once where two fast paths may combine.
  const uint32_t detected = zul::cpu::Detected();
  bool known = false;
  for (const CpuPath& q : paths) known = known || q.features == detected;
  if (paths.size() > 2 && !known) paths.push_back({"all-detected", detected});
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

// Calls visit(name, table) for every primitive's table of paths.
template <typename Visit>
void ForEachPathTable(Visit&& visit) {
  visit("sha1", zul::kSha1Paths);
  visit("sha256", zul::kSha256Paths);
  visit("base64", zul::kBase64Paths);
  visit("hex", zul::kHexPaths);
  visit("idea", zul::kIdeaPaths);
  visit("sms4", zul::kSms4Paths);
  visit("equipcipher", zul::kEquipCipherPaths);
  visit("bignum", zul::kBignumPaths);
}

// The digests' paths (SHA-1 and SHA-256; MD5 has only the portable one).
inline std::vector<CpuPath> DigestPaths() { return CpuPaths(zul::kSha1Paths, zul::kSha256Paths); }

// The paths of the Base64 codec and the hexadecimal writer.
inline std::vector<CpuPath> Base64Paths() { return CpuPaths(zul::kBase64Paths, zul::kHexPaths); }

// The paths of the block ciphers IDEA and SMS4.
inline std::vector<CpuPath> CipherPaths() { return CpuPaths(zul::kIdeaPaths, zul::kSms4Paths); }

// The paths of the equipment-ID cipher.
inline std::vector<CpuPath> EquipCipherPaths() { return CpuPaths(zul::kEquipCipherPaths); }

// The big-number kernels and the paired exponentiations of the remainder
// theorem.
inline std::vector<CpuPath> BignumPaths() { return CpuPaths(zul::kBignumPaths); }

}  // namespace zt
