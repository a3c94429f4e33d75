// Cryptoki return values as the diagnosis shows them: the value in
// hexadecimal and, when it is one of the common ones, its name.
#pragma once
#include <string>

#include "token/cryptoki.h"

namespace zul_tool {

// The CKR_ name of a common return value; null for any other.
const char* ReturnValueName(CK_RV rv);

// "0x000000a0 CKR_PIN_INCORRECT", or the value alone.
std::string Rv(CK_RV rv);

}  // namespace zul_tool
