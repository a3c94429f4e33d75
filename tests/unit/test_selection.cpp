// Choosing one configuration of a run by the requested algorithm.
#include <gtest/gtest.h>

#include <string>

#include "ROZEDORIVez.h"
#include "interface/config.h"
#include "interface/selection.h"
#include "support.h"

namespace {

// A selection matches the whole ID or the ID's bits 16 to 23, where a selection up to 15 compares
// just the low four of those bits. So 0x110001 answers both 17 (0x11) and 1, while 0x10001 answers
// 1 but not 17. Selections 0, 16 and 255 match none of the IDs tried with them.
TEST(Selection, MatchingRule) {
  struct Case {
    uint32_t id, selected;
    bool match;
  } cases[] = {
      {0x10001, 1, true},       {0x20002, 1, false},       {0x20002, 2, true},
      {0x110001, 17, true},     {0x10001, 17, false},      {0x110001, 1, true},
      {0x10001, 0x10001, true}, {0x10004, 0x10001, false}, {0x10001, 0, false},
      {0xFF0001, 255, false},   {0xFE0001, 254, true},     {0x1F0001, 16, false},
      {0x100001, 16, false},    {0x0F0001, 15, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zul::AlgorithmMatches(c.id, c.selected), c.match)
        << std::hex << c.id << " " << c.selected;
}

class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZUL_InitLogFile(dir_.path().c_str()), 1u);
    // The provider table is global, so it is reset before a test. Run sets only the first ID word
    // and the container name; the SSF33 in the list comes from these defaults.
    zul::ResetProviderDefaults();
  }
  // Configures slots 0.. with these IDs and returns the run's candidate list.
  std::string Run(std::initializer_list<uint32_t> ids) {
    int i = 0;
    for (uint32_t id : ids) {
      zul::ProviderTable.slot[i].algorithm.word[0] = id;
      std::snprintf(zul::ProviderTable.slot[i].container_name, 64, "CONTAINER%d", i);
      ++i;
    }
    char list[zul::kCandidateListCapacity];
    // The second argument is the last slot, inclusive, so ids must not be empty or the subtraction
    // would wrap.
    uint32_t n =
        zul::BuildCandidateList(0, static_cast<uint32_t>(ids.size() - 1), list, sizeof list);
    EXPECT_GT(n, 0u);
    return std::string(list, n);
  }
  // Returns the zero-based position, or -1 for an unreadable position, -2 for no match and -3 for
  // several.
  int32_t Select(const std::string& list, uint32_t selected) {
    zul::SelectedAlgorithm = selected;
    return zul::MERWAppSetValue(list.data(), static_cast<uint32_t>(list.size()));
  }
  zt::TempDir dir_;
};

TEST_F(SelectionTest, CandidateListLayout) {
  std::string list = Run({0x10001, 0x20002});
  // The position is a separate literal because "\0" followed directly by a digit would be read as
  // one octal escape. sizeof also counts the closing NUL, which ends the last field.
  const char record0[] =
      "10001\0SSF33\0\0CONTAINER0\0"
      "0";
  const char record1[] =
      "20002\0SSF33\0\0CONTAINER1\0"
      "1";
  std::string expected =
      std::string(record0, sizeof record0) + std::string(record1, sizeof record1) + '\0';
  EXPECT_EQ(list, expected);
}

TEST_F(SelectionTest, PicksThePositionOfTheOneMatch) {
  std::string list = Run({0x10001, 0x20002});
  EXPECT_EQ(Select(list, 1), 0);
  EXPECT_EQ(Select(list, 2), 1);
  EXPECT_EQ(Select(list, 0x20002), 1);
  EXPECT_TRUE(zt::LogLines(dir_.path()).empty());
}

TEST_F(SelectionTest, NoMatchAndSeveralMatchesAreLogged) {
  std::string list = Run({0x10001, 0x20002});
  EXPECT_EQ(Select(list, 3), -2);
  EXPECT_EQ(Select(list, 0), -2);
  EXPECT_EQ(zt::LogLines(dir_.path()).back(),
            zt::LogLine("ROZEDORIVez.dll", "MERWAppSetValue",
                        "用户要求的算法在算法配置列表中不存在", 0x270000));
  list = Run({0x10001, 0x10004});
  EXPECT_EQ(Select(list, 1), -3);
  EXPECT_EQ(zt::LogLines(dir_.path()).back(),
            zt::LogLine("ROZEDORIVez.dll", "MERWAppSetValue",
                        "用户要求的算法在算法配置列表中存在多个，系统无法定位用哪一个", 0x270000));
  EXPECT_EQ(Select(list, 0x10004), 1);
}

TEST_F(SelectionTest, PositionThatIsNotANumber) {
  // The explicit length keeps the embedded NULs. The ID does match 1, so the failure comes from
  // the position "x1".
  std::string list = std::string("10001\0a\0b\0c\0x1\0", 16) + '\0';
  EXPECT_EQ(Select(list, 1), -1);
}

TEST_F(SelectionTest, TruncatedListsAreReadOnlyWithinTheirLength) {
  // A record takes 26 bytes here, so a cut at 30 leaves "2000" of the second ID.
  std::string list = Run({0x10001, 0x20002});
  // Cut inside the second record: only the first record counts.
  EXPECT_EQ(Select(list.substr(0, 30), 2), -2);
  EXPECT_EQ(Select(list.substr(0, 30), 1), 0);
  EXPECT_EQ(zul::MERWAppSetValue(nullptr, 0), -2);
}

}  // namespace
