// Readable names of the certificate information items that ZUL_GetCertInfo
// answers with bytes or text.
#pragma once
#include <cstdint>

#include "ROZEDORIVez.h"

namespace zul_tool {

struct ItemName {
  uint32_t item;
  const char* name;
  bool binary;       // bytes, shown as hexadecimal
  const char* note;  // what the item is, when the name does not say it; or null
};

// Every item that can answer through the export, in item order; ends with a
// null name. Items ZUL_ITEM_SUBJECT_OU_AT(i) (the subject's i-th unit) are not
// listed one by one.
extern const ItemName kItemNames[];
constexpr uint32_t kFirstSubjectUnitItem = ZUL_ITEM_SUBJECT_OU_AT(0);
constexpr uint32_t kSubjectUnitItems = 32;

// The item for a name or a number (decimal or 0x hexadecimal); false when
// it is neither.
bool LookUpItem(const char* text, uint32_t* item);
// Name of an item, or null.
const char* ItemNameOf(uint32_t item);
bool ItemIsBinary(uint32_t item);
// Items whose only answer is a number, which the export does not return
// (version, key usage, ...): their name, else null.
const char* NumberOnlyItem(uint32_t item);
// The same for a name given by the user.
bool IsNumberOnlyName(const char* text, uint32_t* item);

}  // namespace zul_tool
