// The steps of card issuing (ZUL_AppWriteCard), told by a result code's
// category: which step a failure comes from and whether the card may have
// been changed before it. Named through the library's own list of
// categories (log/errors.h), so that a new category is written once.
#pragma once
#include <cstdint>

namespace zul_tool {

struct IssueStep {
  uint32_t category;
  const char* step;
  bool card_touched;
};

// The step of a code's category; null for a category issuing does not give.
const IssueStep* IssueStepOf(uint32_t code);

}  // namespace zul_tool
