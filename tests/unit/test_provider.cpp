// Provider loading and finalisation through the configuration exports.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ROZEDORIVez.h"
#include "export_test.h"
#include "interface/config.h"

namespace {

namespace fs = std::filesystem;

// Feeds configuration strings to ZUL_DllInitialize and checks how provider libraries are loaded,
// shared, refused and released. A test usually makes scripted provider copies, joins one Listed
// entry for each library and then compares the return code, the log lines and the call counts with
// the slots of zul::ProviderTable. The table is global and outlives a single call, so a new
// configuration is taken only after ZUL_DllFinalize or after an initialisation that failed.
class ProviderTest : public zt::ExportTest {
 protected:
  // One configuration entry and its separator.
  static std::string Listed(const std::string& library, const char* id = "10001") {
    // The separator follows the last entry too, so entries can be joined by plain concatenation
    // and a single library still ends in "!".
    return Entry(library, id, "CONTAINER") + "!";
  }
};

TEST_F(ProviderTest, AMissingProviderIsSkippedSilently) {
  zt::Scripted& p = Copy("p1.mod");
  std::string missing = (fs::path("testcopies") / "missing.mod").make_preferred().string();
  // One usable provider is enough for a result of 0. The missing library comes first so that the
  // test also shows what happens to the slots after it.
  ASSERT_EQ(ZUL_DllInitialize((Listed(missing) + Listed(p.path())).c_str()), 0u);
  EXPECT_EQ(Log(), std::vector<std::string>{
                       zt::LogLine("Crypt_DllInitialize", p.path(), "LoadLibrary 成功")});
  EXPECT_EQ(p.CallCount("C_Initialize"), 1u);
  // Slots follow the position in the configuration and are not closed up: the missing first entry
  // leaves slot 0 empty and the second entry stays in slot 1.
  EXPECT_EQ(zul::ProviderTable.slot[0].function_list, nullptr);
  EXPECT_NE(zul::ProviderTable.slot[1].function_list, nullptr);
}

TEST_F(ProviderTest, ALibraryWithoutFunctionListIsReleased) {
  std::string nolist = ZUL_TEST_NOLIST_PROVIDER;
  // This library can be loaded but has no C_GetFunctionList. As it is the only entry, no provider
  // is left and the whole initialisation fails.
  EXPECT_EQ(ZUL_DllInitialize(Listed(nolist).c_str()), 0x110000u);
  EXPECT_EQ(
      Log(),
      (std::vector<std::string>{
          zt::LogLine("Crypt_DllInitialize", nolist, "LoadLibrary 成功"),
          zt::LogLine("Crypt_DllInitialize", nolist, "GetProcAddress 失败"),
          zt::LogLine("VEXSvrClt", "ZUL_DllInitialize", "Crypt_DllInitialize 失败", 0x110000)}));
}

TEST_F(ProviderTest, ARunOfEqualNamesSharesOneProvider) {
  zt::Scripted& p = Copy("p1.mod");
  std::string config =
      Listed(p.path(), "10001") + Listed(p.path(), "20002") + Listed(p.path(), "30004");
  ASSERT_EQ(ZUL_DllInitialize(config.c_str()), 0u);
  // The first slot of a run counts the slots that follow it, not itself: three equal names in a
  // row give 2. Slot 1 has no function list of its own, and the provider is initialised once for
  // the whole run.
  EXPECT_EQ(zul::ProviderTable.slot[0].run_length, 2u);
  EXPECT_EQ(zul::ProviderTable.slot[1].function_list, nullptr);
  EXPECT_EQ(p.CallCount("C_Initialize"), 1u);
  // The configured values are overlaid on each slot of the run.
  EXPECT_STREQ(zul::ProviderTable.slot[1].algorithm_name, "RSA2048[20002]");
  EXPECT_EQ(zul::ProviderTable.slot[1].algorithm.word[1], 0x8000000Bu);
  EXPECT_STREQ(zul::ProviderTable.slot[2].algorithm_name, "SM2[30004]");
  EXPECT_EQ(zul::ProviderTable.slot[2].algorithm.word[1], 0x00000401u);
  EXPECT_EQ(zul::ProviderTable.slot[0].algorithm.word[1], 0x80000001u);
  // Three entries fill slots 0 to 2, so slot 3 shows the values of a slot that no entry was laid
  // over.
  EXPECT_EQ(zul::ProviderTable.slot[3].algorithm.word[0], 0x00011111u);
  EXPECT_STREQ(zul::ProviderTable.slot[3].algorithm_name, "SSF33");
  EXPECT_EQ(zul::EquipmentIdMode, 1u);
  EXPECT_EQ(zul::CardObjectMask, 0x1Fu);
  ZUL_DllFinalize();
  EXPECT_EQ(p.CallCount("C_Finalize"), 1u);
  EXPECT_EQ(Log().back(), zt::LogLine("Crypt_DllFinalize", p.path(), "FreeLibrary 成功"));
  // One load line and one release line in all: the run is released once, not once for each of its
  // three slots.
  EXPECT_EQ(Log().size(), 2u);
}

TEST_F(ProviderTest, TheSameLibraryApartIsLoadedForEachSlot) {
  zt::Scripted& a = Copy("a.mod");
  zt::Scripted& b = Copy("b.mod");
  // The two entries for a are separated by b, and only neighbouring equal names form a run, so
  // each of the three slots has run_length 0 and loads for itself.
  std::string config = Listed(a.path()) + Listed(b.path()) + Listed(a.path());
  ASSERT_EQ(ZUL_DllInitialize(config.c_str()), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(zul::ProviderTable.slot[i].run_length, 0u);
  // One module instance: its second C_Initialize reports it is initialised.
  EXPECT_EQ(a.CallCount("C_Initialize"), 2u);
  // 0x191 is CKR_CRYPTOKI_ALREADY_INITIALIZED. Slot 0 caused it within this same initialisation,
  // so slot 2 is refused, unlike a provider that the host had initialised beforehand. The export
  // still answers 0 because slots 0 and 1 are usable.
  EXPECT_EQ(Log().back(), zt::LogLine("Crypt_DllInitialize", a.path(), "C_Initialize 失败", 0x191));
  EXPECT_EQ(zul::ProviderTable.slot[2].function_list, nullptr);
}

TEST_F(ProviderTest, FailingInitializeLeavesTheSlotEmpty) {
  zt::Scripted& p = Copy("p1.mod");
  p.Fail("C_Initialize", 1, CKR_GENERAL_ERROR);
  EXPECT_EQ(ZUL_DllInitialize(Listed(p.path()).c_str()), 0x110000u);
  std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[1], zt::LogLine("Crypt_DllInitialize", p.path(), "C_Initialize 失败", 0x5));
  EXPECT_EQ(zul::ProviderTable.slot[0].function_list, nullptr);
  EXPECT_EQ(zul::ProviderTable.slot[0].module, nullptr);
}

TEST_F(ProviderTest, FailingGetFunctionListIsLoggedWithTwoBlanks) {
  zt::Scripted& p = Copy("p1.mod");
  p.Fail("C_GetFunctionList", 1, 0x6);
  EXPECT_EQ(ZUL_DllInitialize(Listed(p.path()).c_str()), 0x110000u);
  // Log lines are compared as whole strings, so the second blank before 失败 is part of the expected
  // text; the C_Initialize message has only one.
  EXPECT_EQ(Log()[1], zt::LogLine("Crypt_DllInitialize", p.path(), "C_GetFunctionList  失败", 6));
}

TEST_F(ProviderTest, FinalizeStopsAtTheFirstFailingProvider) {
  zt::Scripted& a = Copy("a.mod");
  zt::Scripted& b = Copy("b.mod");
  zt::Scripted& c = Copy("c.mod");
  ASSERT_EQ(ZUL_DllInitialize((Listed(a.path()) + Listed(b.path()) + Listed(c.path())).c_str()),
            0u);
  b.Fail("C_Finalize", 1, 0x5);
  // The export answers 0 even though b fails; the failure shows only in the log and in the slots
  // left filled.
  EXPECT_EQ(ZUL_DllFinalize(), 0u);
  std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 3], zt::LogLine("Crypt_DllFinalize", a.path(), "FreeLibrary 成功"));
  EXPECT_EQ(log[log.size() - 2], zt::LogLine("Crypt_DllFinalize", b.path(), "C_Finalize 失败", 5));
  // The logged code joins the step's code and the provider's answer: 0x640000 plus 5 gives
  // 0x640005.
  EXPECT_EQ(log.back(), zt::LogLine("ZUL_DllFinalize", "Crypt_DllFinalize", "失败", 0x640005));
  EXPECT_EQ(zul::ProviderTable.slot[0].function_list, nullptr);
  EXPECT_NE(zul::ProviderTable.slot[1].function_list, nullptr);
  EXPECT_NE(zul::ProviderTable.slot[2].function_list, nullptr);
  EXPECT_TRUE(c.Initialized());
  // The module is not initialised any more: a new configuration is taken.
  b.ClearFaults();
  a.Reset();
  EXPECT_EQ(ZUL_DllInitialize(Listed(a.path()).c_str()), 0u);
  // b and c stay loaded and initialised, remembered by the library: the next
  // initialisation that names them takes them up and its finalisation lets
  // them go, so their copies can be removed when the program ends (Windows
  // keeps a loaded module's file).
  EXPECT_EQ(ZUL_DllFinalize(), 0u);
  EXPECT_EQ(ZUL_DllInitialize((Listed(b.path()) + Listed(c.path())).c_str()), 0u);
  EXPECT_EQ(ZUL_DllFinalize(), 0u);
  EXPECT_FALSE(b.Initialized());
  EXPECT_FALSE(c.Initialized());
}

// A provider whose C_Finalize failed, and one after it that was never
// finalised, are still initialised by this module: the next initialisation
// takes them up again instead of refusing their "already initialised".
TEST_F(ProviderTest, ProvidersLeftInitialisedAreTakenUpAgain) {
  zt::Scripted& b = Copy("b.mod");
  zt::Scripted& c = Copy("c.mod");
  ASSERT_EQ(ZUL_DllInitialize((Listed(b.path()) + Listed(c.path())).c_str()), 0u);
  b.Fail("C_Finalize", 1, 0x5);
  // Finalisation stops at b, so this one call produces both cases: b with a failed C_Finalize and
  // c that was never reached.
  ZUL_DllFinalize();
  b.ClearFaults();
  for (zt::Scripted* p : {&b, &c}) {
    SCOPED_TRACE(p->path());
    // In the second round this also shows that taking up and finalising b alone left c
    // initialised.
    ASSERT_TRUE(p->Initialized());
    const size_t before = Log().size();
    EXPECT_EQ(ZUL_DllInitialize(Listed(p->path()).c_str()), 0u);
    EXPECT_NE(zul::ProviderTable.slot[0].function_list, nullptr);
    std::vector<std::string> log = Log();
    // Exactly one new line, the load: a refused C_Initialize or a provider credited to the host
    // would add another.
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_EQ(log.back(), zt::LogLine("Crypt_DllInitialize", p->path(), "LoadLibrary 成功"));
    EXPECT_EQ(ZUL_DllFinalize(), 0u);
    EXPECT_FALSE(p->Initialized());
    EXPECT_EQ(Log().back(), zt::LogLine("Crypt_DllFinalize", p->path(), "FreeLibrary 成功"));
  }
}

// Another component of the host initialised the provider: C_Initialize
// answers CKR_CRYPTOKI_ALREADY_INITIALIZED, the provider is used, and
// finalisation releases it without finalising what is not ours.
TEST_F(ProviderTest, AProviderTheHostInitialisedIsUsedAndNotFinalised) {
  zt::Scripted& b = Copy("b.mod");
  // The certificate query below needs a token; with none present it would end at "no card" and
  // prove nothing about reaching the provider's objects.
  b.AddToken();
  // Called directly through the function list, past the library, to play the part of the host.
  ASSERT_EQ(b.functions()->C_Initialize(nullptr), CKR_OK);
  // The second round shows that releasing the provider leaves the host's initialisation in place
  // to be met again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(ZUL_DllInitialize(Listed(b.path()).c_str()), 0u);
    EXPECT_EQ(Log().back(),
              zt::LogLine("Crypt_DllInitialize", b.path(), "C_Initialize 已由宿主初始化"));
    char text[2000];
    uint32_t length = sizeof text;
    // Reached through the provider: the token has no certificate.
    EXPECT_EQ(ZUL_AppGetSignCert(1, text, &length), 0x220000u);
    EXPECT_EQ(ZUL_DllFinalize(), 0u);
    EXPECT_EQ(Log().back(), zt::LogLine("Crypt_DllFinalize", b.path(), "FreeLibrary 成功"));
    EXPECT_EQ(b.CallCount("C_Finalize"), 0u);
    EXPECT_TRUE(b.Initialized());
  }
  // The host's own finalisation comes after the rounds, because they require a C_Finalize count of
  // 0; its CKR_OK shows the provider was still initialised.
  EXPECT_EQ(b.functions()->C_Finalize(nullptr), CKR_OK);
}

// A function list with a null entry that the library calls is refused when
// the provider is loaded, before any call through it.
TEST_F(ProviderTest, AFunctionListWithANullEntryIsRefused) {
  zt::Scripted& p = Copy("p1.mod");
  for (const char* entry : {"C_Initialize",
                            "C_Finalize",
                            "C_GetSlotList",
                            "C_GetTokenInfo",
                            "C_OpenSession",
                            "C_CloseSession",
                            "C_Login",
                            "C_Logout",
                            "C_CreateObject",
                            "C_DestroyObject",
                            "C_GetAttributeValue",
                            "C_SetAttributeValue",
                            "C_FindObjectsInit",
                            "C_FindObjects",
                            "C_FindObjectsFinal",
                            "C_DecryptInit",
                            "C_Decrypt",
                            "C_DecryptUpdate",
                            "C_DecryptFinal",
                            "C_SignInit",
                            "C_Sign"}) {
    SCOPED_TRACE(entry);
    p.LeaveOutEntry(entry);
    // The log grows across the loop, so each entry's lines are counted from here: the load comes
    // first, and the missing entry is named at before + 1.
    const size_t before = Log().size();
    EXPECT_EQ(ZUL_DllInitialize(Listed(p.path()).c_str()), 0x110000u);
    const std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), before + 3);
    EXPECT_EQ(log[before + 1], zt::LogLine("Crypt_DllInitialize", p.path(),
                                           ("函数列表缺少 " + std::string(entry)).c_str()));
    // The count runs over all rounds so far, so a single early call through an incomplete list
    // would fail every later round as well.
    EXPECT_EQ(p.CallCount("C_Initialize"), 0u);
    EXPECT_EQ(zul::ProviderTable.slot[0].module, nullptr);
  }
  p.LeaveOutEntry("");
  // The same copy loads once its list is complete, so the earlier refusals leave nothing behind
  // that blocks it.
  EXPECT_EQ(ZUL_DllInitialize(Listed(p.path()).c_str()), 0u);
}

TEST_F(ProviderTest, SecondInitializeChangesNothing) {
  zt::Scripted& a = Copy("a.mod");
  zt::Scripted& b = Copy("b.mod");
  ASSERT_EQ(ZUL_DllInitialize(Listed(a.path()).c_str()), 0u);
  EXPECT_EQ(ZUL_DllInitialize(Listed(b.path()).c_str()), 0u);
  // While a configuration is active the call answers 0 without taking the new one, so even a
  // malformed string is not reported.
  EXPECT_EQ(ZUL_DllInitialize("bad"), 0u);
  EXPECT_EQ(b.CallCount("C_Initialize"), 0u);
  EXPECT_STREQ(zul::ProviderTable.slot[0].library_name, a.path().c_str());
}

TEST(Version, ReportsTheHostExecutablesFileVersion) {
  char text[24] = {};
  ASSERT_EQ(ZUL_GetDllVersion(text), 0u);
  EXPECT_STREQ(text, "2.5.0.17");
  EXPECT_EQ(ZUL_GetDllVersion(nullptr), 0x270000u);
}

}  // namespace
