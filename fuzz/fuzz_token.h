// The scripted provider (tests/provider, linked into the harness) as the
// module's one provider. A harness scripts the provider's answers from its
// input (slots, token information, objects and their attributes, failing
// calls), then runs the library on it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../tests/provider/sp_control.h"
#include "fuzz_script.h"
#include "token/context.h"
#include "token/cryptoki.h"
#include "token/provider_table.h"

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list);
extern "C" const SP_Control* SP_GetControl(void);

namespace zt {

// Back to a freshly loaded, initialised provider in slot 0 of the provider
// table (named `library_name`, container `container`), no session recorded
// and the module's context empty. Returns the control table.
inline const SP_Control& FreshProvider(const char* library_name, const char* container) {
  static CK_FUNCTION_LIST* functions = [] {
    CK_FUNCTION_LIST* f = nullptr;
    if (C_GetFunctionList(&f) != CKR_OK || f == nullptr) __builtin_trap();
    return f;
  }();
  static int module_mark;  // stands for the loaded module: never released here
  const SP_Control& control = *SP_GetControl();
  control.Reset();
  if (functions->C_Initialize(nullptr) != CKR_OK) __builtin_trap();

  std::memset(&zul::ProviderTable, 0, sizeof zul::ProviderTable);
  zul::ResetProviderDefaults();
  zul::ProviderSlot& slot = zul::ProviderTable.slot[0];
  std::strncpy(slot.library_name, library_name, sizeof slot.library_name - 1);
  std::strncpy(slot.container_name, container, sizeof slot.container_name - 1);
  slot.module = &module_mark;
  slot.function_list = functions;
  zul::ProviderTable.library_count = 1;
  zul::ClearSessionTable();
  zul::g_context = zul::CryptContext{};
  zul::g_context_pointer = &zul::g_context;
  return control;
}

// Whether the module's context is empty, as every export leaves it.
inline bool ContextEmpty() {
  const zul::CryptContext& c = zul::g_context;
  return c.LoginID == 0 && c.SessionID == 0 && c.session == 0 && c.pFunctionList == nullptr;
}

}  // namespace zt
