// Configuration string parsing and the tables it fills.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ROZEDORIVez.h"
#include "interface/config.h"
#include "support.h"

namespace {

// Sends configuration strings through ZUL_DllInitialize and checks the return code together with
// the last log line, then calls the parser and table functions in zul directly. The fixture points
// the log at its own directory before each test body, so the message can tell apart refusals that
// share a code. The table tests do without the fixture and work on the global zul::ProviderTable,
// which outlives each test; those that expect default values reset it first.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ZUL_InitLogFile(dir_.path().c_str()), 1u); }
  std::vector<std::string> Log() { return zt::LogLines(dir_.path()); }
  zt::TempDir dir_;
};

TEST_F(ConfigTest, MalformedEntriesAreRefusedWithTheirMessage) {
  const std::string long_name(64, 'n');
  // An entry reads library|id|application|container| and '!' parts entries. A field counts as
  // present only once its closing bar is found: a.dll|10001 has no ID. A field that is there but
  // empty, as in 10001||C, gets the "invalid" message instead of the "missing" one.
  struct Case {
    std::string config;
    const char* message;
  } cases[] = {
      {"x.dl|10001|A|C|", "无效动态库名称"},
      {"nobars", "无动态库名称"},
      {"a.dll", "无动态库名称"},
      {"a.dll|10001", "无算法ID"},
      {"a.dll|1001|A|C|", "无效算法ID"},
      {"a.dll|10003|A|C|", "未知算法ID"},
      {"a.dll|40001|A|C|", "未知算法名称"},
      {"a.dll|zzzzz|A|C|", "未知算法ID"},
      {"a.dll|10001", "无算法ID"},
      {"a.dll|10001|A", "无应用名"},
      {"a.dll|10001||C|", "无效应用名"},
      {"lib.dll|10001|A|C", "无容器名"},
      {"a.dll|10001|A||", "无效容器名"},
      {"a.dll|10001|A|C|tail|more", "格式未知"},
      // Widths beyond the fixed fields are refused the same way.
      {long_name + "|10001|A|C|", "无效动态库名称"},
      {"a.dll|10001|" + long_name + "|C|", "无效应用名"},
      {"a.dll|10001|A|" + long_name + "|", "无效容器名"},
      {"a.dll|10001|A|C|" + std::string(1100, 't'), "格式未知"},
      // The fault is found even after good entries.
      {"a.dll|10001|A|C|!b.dll|10001|A|C", "无容器名"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZUL_DllInitialize(c.config.c_str()), 0x270000u) << c.config;
    std::vector<std::string> log = Log();
    // back() on an empty vector is undefined, so the test stops here if nothing was logged.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), zt::LogLine("ZUL_DllInitialize", "参数列表错", c.message, 0x270000))
        << c.config;
  }
}

TEST_F(ConfigTest, FortyNineEntriesAreTooMany) {
  std::string config;
  for (int i = 0; i < 49; ++i) config += "!missing_provider.so|10001|A|C|";
  EXPECT_EQ(ZUL_DllInitialize(config.c_str()), 0x270000u);
  EXPECT_EQ(Log().back(), zt::LogLine("ZUL_DllInitialize", "参数列表错",
                                      "动态库数量超出限制(MAX_LOAD_P11DLL_COUNT)", 0x270000));
}

TEST_F(ConfigTest, EmptyStringsFindNoProvider) {
  for (const char* config : {"", "!", "!!!"}) {
    EXPECT_EQ(ZUL_DllInitialize(config), 0x110000u) << config;
    EXPECT_EQ(Log().back(),
              zt::LogLine("VEXSvrClt", "ZUL_DllInitialize", "Crypt_DllInitialize 失败", 0x110000));
  }
  // Forty-eight well-formed entries pass the parse and fail only at loading.
  std::string config;
  // The doubled '!' leaves an empty piece after each entry. Such pieces don't count towards the
  // limit: 96 separators but 48 entries, so the code is 0x110000 and not the parser's 0x270000.
  for (int i = 0; i < 48; ++i) config += "missing_provider.so|10001|A|C|!!";
  EXPECT_EQ(ZUL_DllInitialize(config.c_str()), 0x110000u);
}

TEST_F(ConfigTest, MissingStringIsAnInputErrorWithoutLogLine) {
  EXPECT_EQ(ZUL_DllInitialize(nullptr), 0x270000u);
  EXPECT_TRUE(Log().empty());
}

// Leading blanks and a 0x or 0X are skipped, and reading ends at the first non-hex character:
// 0X1000fz9 gives 0x1000f. No digits give 0, and a value too big for 32 bits gives 0xFFFFFFFF.
TEST(ConfigHex, AlgorithmIdReading) {
  EXPECT_EQ(zul::ParseHexPrefix("10001"), 0x10001u);
  EXPECT_EQ(zul::ParseHexPrefix("  0x20002"), 0x20002u);
  EXPECT_EQ(zul::ParseHexPrefix("0X1000fz9"), 0x1000fu);
  EXPECT_EQ(zul::ParseHexPrefix("zzzzz"), 0u);
  EXPECT_EQ(zul::ParseHexPrefix("0xg"), 0u);
  EXPECT_EQ(zul::ParseHexPrefix("123456789"), 0xFFFFFFFFu);
}

// Packs strings into the list form: each zero-terminated, then an empty one.
std::string Packed(std::initializer_list<const char*> items) {
  std::string s;
  // append leaves out the terminator, so push_back adds it. An empty item would end the list
  // early.
  for (const char* i : items) s.append(i).push_back('\0');
  s.push_back('\0');
  return s;
}

// The first slot of a run holds how many equal names directly follow it, the others hold 0: in A A
// A B A the last A stands alone behind B.
TEST(ConfigTables, RunLengthsCountNeighbouringEqualNames) {
  struct Case {
    std::string list;
    std::vector<uint32_t> runs;
  } cases[] = {
      {Packed({"A", "A", "A", "B", "A"}), {2, 0, 0, 0, 0}},
      {Packed({"A", "B", "A"}), {0, 0, 0}},
      {Packed({"A", "B", "B", "a"}), {0, 1, 0, 0}},
      {Packed({"A"}), {0}},
  };
  for (const Case& c : cases) {
    // No reset between cases, so the second one also shows that the 2 left in slot 0 goes back to
    // 0.
    ASSERT_EQ(zul::Crypt_SetLibFiles(c.list.data()), 0u);
    EXPECT_EQ(zul::ProviderTable.library_count, c.runs.size());
    for (size_t i = 0; i < c.runs.size(); ++i)
      EXPECT_EQ(zul::ProviderTable.slot[i].run_length, c.runs[i]) << i;
  }
}

TEST(ConfigTables, AFortyNinthLibraryNameIsRefusedAfterCopyingFortyEight) {
  std::string list;
  for (int i = 0; i < 49; ++i) list += "lib" + std::to_string(i) + '\0';
  list += '\0';
  EXPECT_EQ(zul::Crypt_SetLibFiles(list.data()), 0x100000u);
  EXPECT_EQ(zul::ProviderTable.library_count, 48u);
  EXPECT_STREQ(zul::ProviderTable.slot[47].library_name, "lib47");
}

TEST(ConfigTables, ListsOverlayDefaultsAndDashKeepsThem) {
  zul::ResetProviderDefaults();
  // Zero words mean "keep the default", so entry 1, left all zero, must leave slot 1 with its
  // 0x00011111.
  zul::AlgorithmEntry entries[zul::MAX_LOAD_P11DLL_COUNT] = {};
  entries[0].word[0] = 0x20002;
  entries[0].word[1] = 0x8000000B;
  std::string names = Packed({"-", "RSA2048[20002]"});
  std::string apps = Packed({"APP1", "-"});
  std::string containers = Packed({"C1", "C2"});
  ASSERT_EQ(
      zul::Crypt_SetSymAppConList(entries, names.data(), apps.data(), containers.data(), nullptr),
      0u);
  const zul::ProviderSlot& s0 = zul::ProviderTable.slot[0];
  const zul::ProviderSlot& s1 = zul::ProviderTable.slot[1];
  EXPECT_EQ(s0.algorithm.word[0], 0x20002u);
  EXPECT_EQ(s0.algorithm.word[1], 0x8000000Bu);
  EXPECT_EQ(s0.algorithm.word[3], 0x80000002u);  // zero words keep their default
  EXPECT_EQ(s1.algorithm.word[0], 0x00011111u);
  EXPECT_STREQ(s0.algorithm_name, "SSF33");
  EXPECT_STREQ(s1.algorithm_name, "RSA2048[20002]");
  EXPECT_STREQ(s0.application_name, "APP1");
  EXPECT_STREQ(s1.application_name, "");
  EXPECT_STREQ(s1.container_name, "C2");
}

TEST(ConfigTables, MoreItemsThanSlotsFailAfterEarlierListsApplied) {
  zt::TempDir dir;
  ASSERT_EQ(ZUL_InitLogFile(dir.path().c_str()), 1u);
  zul::ResetProviderDefaults();
  std::string names = Packed({"N0"});
  std::string apps;
  for (int i = 0; i < 49; ++i) apps += "app" + std::to_string(i) + '\0';
  apps += '\0';
  std::string containers = Packed({"C0"});
  // Names are applied before applications and containers last, with no rollback: the 49th
  // application name fails the call when N0 and app0 to app47 are already in the table.
  EXPECT_EQ(
      zul::Crypt_SetSymAppConList(nullptr, names.data(), apps.data(), containers.data(), nullptr),
      0x100000u);
  EXPECT_STREQ(zul::ProviderTable.slot[0].algorithm_name, "N0");
  EXPECT_STREQ(zul::ProviderTable.slot[47].application_name, "app47");
  EXPECT_STREQ(zul::ProviderTable.slot[0].container_name, "");  // never reached
  EXPECT_EQ(zt::LogLines(dir.path()).back(),
            zt::LogLine("Crypt_SetSymAppConList", "设置应用名称", "失败", 0x100000));
}

}  // namespace
