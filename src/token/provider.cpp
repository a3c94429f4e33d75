// Provider loading and finalisation: each distinct configured library is
// loaded once, its function list kept and the library initialised.
#include "token/provider.h"

#include <cstring>

#include "log/log.h"
#include "platform/platform.h"
#include "token/context.h"
#include "token/cryptoki.h"
#include "token/provider_call.h"
#include "token/provider_table.h"

namespace zul {

namespace {

void UnloadSlot(ProviderSlot& s) {
  s.function_list = nullptr;
  platform::ReleaseModule(s.module);
  s.module = nullptr;
}

// Providers this module initialised and did not finalise (their C_Finalize
// failed, or initialisation stopped after loading them). Each stays loaded
// and initialised; the next initialisation takes it up again instead of
// treating its "already initialised" answer as a failure.
struct Unfinalised {
  void* module;
  CK_FUNCTION_LIST* function_list;
};
Unfinalised g_unfinalised[MAX_LOAD_P11DLL_COUNT];

void RememberUnfinalised(ProviderSlot& s) {
  for (Unfinalised& u : g_unfinalised) {
    if (u.function_list != nullptr) continue;
    u = {s.module, s.function_list};
    return;
  }
  // No place left: the provider stays loaded, as it would have anyway.
}

// The remembered entry of a function list, or null.
Unfinalised* FindUnfinalised(CK_FUNCTION_LIST* list) {
  for (Unfinalised& u : g_unfinalised)
    if (u.function_list == list) return &u;
  return nullptr;
}

}  // namespace

Result Crypt_DllInitialize() {
  ClearSessionTable();
  ResetProviderDefaults();
  int loaded = 0;
  for (ProviderSlot& s : ProviderTable.slot)
    if (s.function_list != nullptr) RememberUnfinalised(s);
  for (int i = 0; i < MAX_LOAD_P11DLL_COUNT; ++i) {
    ProviderSlot& s = ProviderTable.slot[i];
    s.function_list = nullptr;
    s.module = nullptr;
    if (s.library_name[0] == '\0') continue;
    // Later slots of a run share the first slot's provider.
    if (i > 0 && std::strcmp(s.library_name, ProviderTable.slot[i - 1].library_name) == 0) continue;
    s.module = platform::LoadModule(s.library_name);
    if (s.module == nullptr) continue;
    WriteLog("Crypt_DllInitialize", s.library_name, "LoadLibrary 成功", 0);
    auto get_list =
        reinterpret_cast<CK_C_GetFunctionList>(platform::FindSymbol(s.module, "C_GetFunctionList"));
    if (get_list == nullptr) {
      WriteLog("Crypt_DllInitialize", s.library_name, "GetProcAddress 失败", 0);
      UnloadSlot(s);
      continue;
    }
    CK_FUNCTION_LIST_PTR list = nullptr;
    CK_RV rv = get_list(&list);
    if (rv != CKR_OK || list == nullptr) {
      WriteLog("Crypt_DllInitialize", s.library_name, "C_GetFunctionList  失败",
               static_cast<uint32_t>(rv));
      UnloadSlot(s);
      continue;
    }
    s.function_list = list;
    rv = list->C_Initialize(nullptr);
    if (Unfinalised* left = FindUnfinalised(list);
        left != nullptr && (rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED)) {
      // Still initialised by this module (or initialised afresh): usable.
      // The earlier load's reference is given back; this slot's keeps the
      // library loaded.
      platform::ReleaseModule(left->module);
      *left = {};
      rv = CKR_OK;
    }
    if (rv != CKR_OK) {
      WriteLog("Crypt_DllInitialize", s.library_name, "C_Initialize 失败",
               static_cast<uint32_t>(rv));
      UnloadSlot(s);
      continue;
    }
    ++loaded;
  }
  return loaded >= 1 ? kOk : kErrNoProvider;
}

Result Crypt_DllFinalize() {
  for (int i = 0; i < MAX_LOAD_P11DLL_COUNT; ++i) {
    ProviderSlot& s = ProviderTable.slot[i];
    if (s.function_list == nullptr) continue;
    if (Result r = ProviderResult(s.function_list->C_Finalize(nullptr), kErrFinalize,
                                  "Crypt_DllFinalize", s.library_name, "C_Finalize 失败"))
      return r;
    UnloadSlot(s);
    WriteLog("Crypt_DllFinalize", s.library_name, "FreeLibrary 成功", 0);
  }
  return kOk;
}

}  // namespace zul
