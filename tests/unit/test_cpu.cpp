// The tables of processor paths that the dispatchers and the tests walk:
// every path the processor has is the one its dispatcher takes when the
// features are limited to it (no earlier path shadows it), and every table
// ends with the portable path, taken when nothing is on.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cpu_paths.h"

namespace {

template <typename Fn>
void CheckTable(const char* primitive, const zul::cpu::Paths<Fn>& table) {
  SCOPED_TRACE(primitive);
  ASSERT_GE(table.count, 1u);
  EXPECT_EQ(table.path[table.count - 1].features, 0u) << "the last path is not portable";
  EXPECT_STREQ(table.path[table.count - 1].name, "portable");
  std::set<std::string> names;
  for (const zul::cpu::Path<Fn>& p : table) {
    EXPECT_TRUE(names.insert(p.name).second) << "two paths named " << p.name;
    if ((zul::cpu::Detected() & p.features) != p.features) continue;
    const zt::ScopedCpuPath use({p.name, p.features});
    EXPECT_EQ(&table.Choose(), &p) << p.name << " is shadowed by " << table.Choose().name;
  }
  const zt::ScopedCpuPath none({"portable", 0});
  EXPECT_EQ(&table.Choose(), &table.path[table.count - 1]);
}

TEST(CpuPaths, EveryPathIsTakenUnderItsOwnFeatures) {
  zt::ForEachPathTable(
      [](const char* primitive, const auto& table) { CheckTable(primitive, table); });
}

// Restrict limits the features to a subset of what was detected and gives
// the previous limit back.
TEST(CpuPaths, RestrictLimitsAndRestores) {
  const uint32_t detected = zul::cpu::Detected();
  const uint32_t previous = zul::cpu::Restrict(zul::cpu::kSse2);
  EXPECT_EQ(zul::cpu::Features(), detected & zul::cpu::kSse2);
  EXPECT_EQ(zul::cpu::Restrict(previous), zul::cpu::kSse2);
  EXPECT_EQ(zul::cpu::Features(), detected & previous);
}

}  // namespace
