// Provider loading and finalisation through the configuration exports.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>

#include "ROZEDORIVez.h"
#include "interface/config.h"
#include "platform/platform.h"
#include "scripted.h"
#include "sp_control.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// One loaded copy of the scripted provider and its control table.
struct Copy {
  std::string path;
  void* module = nullptr;
  const SP_Control* control = nullptr;
};

class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ZUL_InitLogFile(dir_.path().c_str()), 1u); }
  void TearDown() override {
    ZUL_DllFinalize();
    // The test keeps its own reference to every provider it loaded until
    // the program ends, so their state stays reachable.
  }
  // A separate instance: the module file copied under its own name.
  const Copy& Load(const std::string& name) {
    Copy c;
    c.path = zt::FreshProviderCopy(name);
    c.module = zul::platform::LoadModule(c.path.c_str());
    EXPECT_NE(c.module, nullptr) << c.path;
    auto get =
        reinterpret_cast<SP_GetControl_t>(zul::platform::FindSymbol(c.module, "SP_GetControl"));
    EXPECT_NE(get, nullptr);
    c.control = get();
    c.control->Reset();
    copies_.push_back(c);
    return copies_.back();
  }
  std::vector<std::string> Log() { return zt::LogLines(dir_.path()); }
  static std::string Entry(const std::string& library, const char* id = "10001") {
    return library + "|" + id + "|APP|CONTAINER|!";
  }
  zt::TempDir dir_;
  std::deque<Copy> copies_;  // stable references
};

TEST_F(ProviderTest, AMissingProviderIsSkippedSilently) {
  const Copy& p = Load("p1.mod");
  std::string missing = (fs::path("testcopies") / "missing.mod").make_preferred().string();
  ASSERT_EQ(ZUL_DllInitialize((Entry(missing) + Entry(p.path)).c_str()), 0u);
  EXPECT_EQ(Log(), std::vector<std::string>{
                       zt::LogLine("Crypt_DllInitialize", p.path, "LoadLibrary 成功")});
  EXPECT_EQ(p.control->CallCount("C_Initialize"), 1u);
  EXPECT_EQ(zul::ProviderTable.slot[0].function_list, nullptr);
  EXPECT_NE(zul::ProviderTable.slot[1].function_list, nullptr);
}

TEST_F(ProviderTest, ALibraryWithoutFunctionListIsReleased) {
  std::string nolist = ZUL_TEST_NOLIST_PROVIDER;
  EXPECT_EQ(ZUL_DllInitialize(Entry(nolist).c_str()), 0x110000u);
  EXPECT_EQ(
      Log(),
      (std::vector<std::string>{
          zt::LogLine("Crypt_DllInitialize", nolist, "LoadLibrary 成功"),
          zt::LogLine("Crypt_DllInitialize", nolist, "GetProcAddress 失败"),
          zt::LogLine("VEXSvrClt", "ZUL_DllInitialize", "Crypt_DllInitialize 失败", 0x110000)}));
}

TEST_F(ProviderTest, ARunOfEqualNamesSharesOneProvider) {
  const Copy& p = Load("p1.mod");
  std::string config = Entry(p.path, "10001") + Entry(p.path, "20002") + Entry(p.path, "30004");
  ASSERT_EQ(ZUL_DllInitialize(config.c_str()), 0u);
  EXPECT_EQ(zul::ProviderTable.slot[0].run_length, 2u);
  EXPECT_EQ(zul::ProviderTable.slot[1].function_list, nullptr);
  EXPECT_EQ(p.control->CallCount("C_Initialize"), 1u);
  // The configured values are overlaid on each slot of the run.
  EXPECT_STREQ(zul::ProviderTable.slot[1].algorithm_name, "RSA2048[20002]");
  EXPECT_EQ(zul::ProviderTable.slot[1].algorithm.word[1], 0x8000000Bu);
  EXPECT_STREQ(zul::ProviderTable.slot[2].algorithm_name, "SM2[30004]");
  EXPECT_EQ(zul::ProviderTable.slot[2].algorithm.word[1], 0x00000401u);
  EXPECT_EQ(zul::ProviderTable.slot[0].algorithm.word[1], 0x80000001u);
  EXPECT_EQ(zul::ProviderTable.slot[3].algorithm.word[0], 0x00011111u);
  EXPECT_STREQ(zul::ProviderTable.slot[3].algorithm_name, "SSF33");
  EXPECT_EQ(zul::EquipmentIdMode, 1u);
  EXPECT_EQ(zul::CardObjectMask, 0x1Fu);
  ZUL_DllFinalize();
  EXPECT_EQ(p.control->CallCount("C_Finalize"), 1u);
  EXPECT_EQ(Log().back(), zt::LogLine("Crypt_DllFinalize", p.path, "FreeLibrary 成功"));
  EXPECT_EQ(Log().size(), 2u);
}

TEST_F(ProviderTest, TheSameLibraryApartIsLoadedForEachSlot) {
  const Copy& a = Load("a.mod");
  const Copy& b = Load("b.mod");
  std::string config = Entry(a.path) + Entry(b.path) + Entry(a.path);
  ASSERT_EQ(ZUL_DllInitialize(config.c_str()), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(zul::ProviderTable.slot[i].run_length, 0u);
  // One module instance: its second C_Initialize reports it is initialised.
  EXPECT_EQ(a.control->CallCount("C_Initialize"), 2u);
  EXPECT_EQ(Log().back(), zt::LogLine("Crypt_DllInitialize", a.path, "C_Initialize 失败", 0x191));
  EXPECT_EQ(zul::ProviderTable.slot[2].function_list, nullptr);
}

TEST_F(ProviderTest, FailingInitializeLeavesTheSlotEmpty) {
  const Copy& p = Load("p1.mod");
  p.control->SetFault("C_Initialize", 1, 0x191, CK_FALSE);
  EXPECT_EQ(ZUL_DllInitialize(Entry(p.path).c_str()), 0x110000u);
  std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[1], zt::LogLine("Crypt_DllInitialize", p.path, "C_Initialize 失败", 0x191));
  EXPECT_EQ(zul::ProviderTable.slot[0].function_list, nullptr);
  EXPECT_EQ(zul::ProviderTable.slot[0].module, nullptr);
}

TEST_F(ProviderTest, FailingGetFunctionListIsLoggedWithTwoBlanks) {
  const Copy& p = Load("p1.mod");
  p.control->SetFault("C_GetFunctionList", 1, 0x6, CK_FALSE);
  EXPECT_EQ(ZUL_DllInitialize(Entry(p.path).c_str()), 0x110000u);
  EXPECT_EQ(Log()[1], zt::LogLine("Crypt_DllInitialize", p.path, "C_GetFunctionList  失败", 6));
}

TEST_F(ProviderTest, FinalizeStopsAtTheFirstFailingProvider) {
  const Copy& a = Load("a.mod");
  const Copy& b = Load("b.mod");
  const Copy& c = Load("c.mod");
  ASSERT_EQ(ZUL_DllInitialize((Entry(a.path) + Entry(b.path) + Entry(c.path)).c_str()), 0u);
  b.control->SetFault("C_Finalize", 1, 0x5, CK_FALSE);
  EXPECT_EQ(ZUL_DllFinalize(), 0u);
  std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 3], zt::LogLine("Crypt_DllFinalize", a.path, "FreeLibrary 成功"));
  EXPECT_EQ(log[log.size() - 2], zt::LogLine("Crypt_DllFinalize", b.path, "C_Finalize 失败", 5));
  EXPECT_EQ(log.back(), zt::LogLine("ZUL_DllFinalize", "Crypt_DllFinalize", "失败", 0x640005));
  EXPECT_EQ(zul::ProviderTable.slot[0].function_list, nullptr);
  EXPECT_NE(zul::ProviderTable.slot[1].function_list, nullptr);
  EXPECT_NE(zul::ProviderTable.slot[2].function_list, nullptr);
  EXPECT_TRUE(c.control->IsInitialized());
  // The module is not initialised any more: a new configuration is taken.
  b.control->ClearFaults();
  a.control->Reset();
  EXPECT_EQ(ZUL_DllInitialize(Entry(a.path).c_str()), 0u);
}

// A provider whose C_Finalize failed, and one after it that was never
// finalised, are still initialised by this module: the next initialisation
// takes them up again instead of refusing their "already initialised".
TEST_F(ProviderTest, ProvidersLeftInitialisedAreTakenUpAgain) {
  const Copy& b = Load("b.mod");
  const Copy& c = Load("c.mod");
  ASSERT_EQ(ZUL_DllInitialize((Entry(b.path) + Entry(c.path)).c_str()), 0u);
  b.control->SetFault("C_Finalize", 1, 0x5, CK_FALSE);
  ZUL_DllFinalize();
  b.control->ClearFaults();
  for (const Copy* p : {&b, &c}) {
    SCOPED_TRACE(p->path);
    ASSERT_TRUE(p->control->IsInitialized());
    const size_t before = Log().size();
    EXPECT_EQ(ZUL_DllInitialize(Entry(p->path).c_str()), 0u);
    EXPECT_NE(zul::ProviderTable.slot[0].function_list, nullptr);
    std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_EQ(log.back(), zt::LogLine("Crypt_DllInitialize", p->path, "LoadLibrary 成功"));
    EXPECT_EQ(ZUL_DllFinalize(), 0u);
    EXPECT_FALSE(p->control->IsInitialized());
    EXPECT_EQ(Log().back(), zt::LogLine("Crypt_DllFinalize", p->path, "FreeLibrary 成功"));
  }
  // Taken up once: a provider initialised by someone else is still refused.
  auto get = reinterpret_cast<CK_C_GetFunctionList>(
      zul::platform::FindSymbol(b.module, "C_GetFunctionList"));
  ASSERT_NE(get, nullptr);
  CK_FUNCTION_LIST* list = nullptr;
  ASSERT_EQ(get(&list), CKR_OK);
  ASSERT_EQ(list->C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(ZUL_DllInitialize(Entry(b.path).c_str()), 0x110000u);
  EXPECT_EQ(list->C_Finalize(nullptr), CKR_OK);
}

TEST_F(ProviderTest, SecondInitializeChangesNothing) {
  const Copy& a = Load("a.mod");
  const Copy& b = Load("b.mod");
  ASSERT_EQ(ZUL_DllInitialize(Entry(a.path).c_str()), 0u);
  EXPECT_EQ(ZUL_DllInitialize(Entry(b.path).c_str()), 0u);
  EXPECT_EQ(ZUL_DllInitialize("bad"), 0u);
  EXPECT_EQ(b.control->CallCount("C_Initialize"), 0u);
  EXPECT_STREQ(zul::ProviderTable.slot[0].library_name, a.path.c_str());
}

TEST(Version, ReportsTheHostExecutablesFileVersion) {
  char text[24] = {};
  ASSERT_EQ(ZUL_GetDllVersion(text), 0u);
  EXPECT_STREQ(text, "2.5.0.17");
  EXPECT_EQ(ZUL_GetDllVersion(nullptr), 0x270000u);
}

}  // namespace
