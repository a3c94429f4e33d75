// ZUL_CPU_PORTABLE=1 in the environment switches every fast path off: this
// program sets it before anything asks the processor's features (a static
// initialiser runs before main, and the library reads the variable at its
// first question), then checks what every dispatcher takes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cpu_paths.h"
#include "crypto/digest.h"
#include "support.h"

namespace {

const bool kPortableSet = [] {
#ifdef _WIN32
  return _putenv_s("ZUL_CPU_PORTABLE", "1") == 0;
#else
  return setenv("ZUL_CPU_PORTABLE", "1", 1) == 0;
#endif
}();

TEST(CpuPortable, EnvironmentSwitchesEveryPathOff) {
  ASSERT_TRUE(kPortableSet);
  EXPECT_EQ(zul::cpu::Features(), 0u);
  // The processor's features are still known, only not used.
#if defined(__x86_64__)
  EXPECT_NE(zul::cpu::Detected() & zul::cpu::kSse2, 0u);
#endif
  zt::ForEachPathTable([](const char* primitive, const auto& table) {
    EXPECT_STREQ(table.Choose().name, "portable") << primitive;
  });
  // And the portable code computes: SHA-256 of "abc".
  uint8_t digest[32];
  zul::SoftWare_SHA256_Digest(reinterpret_cast<const uint8_t*>("abc"), 3, digest);
  EXPECT_EQ(zt::Bytes(digest, digest + 32),
            zt::FromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

// The variable sets only the starting limit: Restrict, which the tests use,
// replaces it.
TEST(CpuPortable, RestrictStillReachesTheFastPaths) {
  const uint32_t previous = zul::cpu::Restrict(~0u);
  EXPECT_EQ(zul::cpu::Features(), zul::cpu::Detected());
  zul::cpu::Restrict(previous);
  EXPECT_EQ(zul::cpu::Features(), 0u);
}

}  // namespace
