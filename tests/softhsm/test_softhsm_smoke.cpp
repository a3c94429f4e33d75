// The library loads and releases a real PKCS#11 provider (SoftHSM2).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ROZEDORIVez.h"
#include "support.h"

namespace {

TEST(SoftHsmSmoke, InitializeAndFinalizeARealProvider) {
  zt::TempDir dir;
  // The directory exists before the module loads, since the configuration file written next names
  // it as the token store.
  std::filesystem::create_directories(dir.Join("tokens"));
  zt::WriteFile(dir.Join("softhsm2.conf"),
                "directories.tokendir = " + dir.Join("tokens") + "\nobjectstore.backend = file\n");
  // SoftHSM2 finds its configuration through this variable, so it must be set before the library
  // initialises the module.
  ASSERT_EQ(setenv("SOFTHSM2_CONF", dir.Join("softhsm2.conf").c_str(), 1), 0);
  ASSERT_EQ(ZUL_InitLogFile(dir.path().c_str()), 1u);
  const std::string module = ZUL_SOFTHSM_MODULE;
  ASSERT_EQ(ZUL_DllInitialize((module + "|10001|APP|OPER|").c_str()), 0u);
  // Comparing the whole log, not just its last line, also shows that a successful load writes
  // nothing else.
  EXPECT_EQ(zt::LogLines(dir.path()), std::vector<std::string>{zt::LogLine(
                                          "Crypt_DllInitialize", module, "LoadLibrary 成功")});
  EXPECT_EQ(ZUL_DllFinalize(), 0u);
  // The loading line is still in the log, so only the last one is compared.
  EXPECT_EQ(zt::LogLines(dir.path()).back(),
            zt::LogLine("Crypt_DllFinalize", module, "FreeLibrary 成功"));
  // Finalised providers can be configured again.
  EXPECT_EQ(ZUL_DllInitialize((module + "|10001|APP|OPER|").c_str()), 0u);
  EXPECT_EQ(ZUL_DllFinalize(), 0u);
}

}  // namespace
