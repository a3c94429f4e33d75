// Readable names of certificate information items.
#pragma once
#include <cstdint>

namespace zul_tool {

struct ItemName {
  uint32_t item;
  const char* name;
  bool binary;  // bytes, shown as hexadecimal
};

// Every named item, in item order; ends with a null name.
extern const ItemName kItemNames[];

// The item for a name or a number (decimal or 0x hexadecimal); false when
// it is neither.
bool LookUpItem(const char* text, uint32_t* item);
// Name of an item, or null.
const char* ItemNameOf(uint32_t item);
bool ItemIsBinary(uint32_t item);

}  // namespace zul_tool
