// Provider loading and finalisation: each distinct configured library is
// loaded once, its function list kept and the library initialised.
#include "token/provider.h"

#include <cstdio>
#include <cstring>

#include "log/log.h"
#include "platform/platform.h"
#include "token/context.h"
#include "token/cryptoki.h"
#include "token/provider_call.h"
#include "token/provider_table.h"
#include "token/session.h"

namespace zul {

namespace {

void UnloadSlot(ProviderSlot& s) {
  s.function_list = nullptr;
  s.host_initialised = false;
  platform::ReleaseModule(s.module);
  s.module = nullptr;
}

// The first entry of the function list that the library calls and the
// provider left null, or null when every one is there.
const char* MissingEntry(const CK_FUNCTION_LIST& f) {
  const struct {
    const char* name;
    bool present;
  } entries[] = {
      {"C_Initialize", f.C_Initialize != nullptr},
      {"C_Finalize", f.C_Finalize != nullptr},
      {"C_GetSlotList", f.C_GetSlotList != nullptr},
      {"C_GetTokenInfo", f.C_GetTokenInfo != nullptr},
      {"C_OpenSession", f.C_OpenSession != nullptr},
      {"C_CloseSession", f.C_CloseSession != nullptr},
      {"C_Login", f.C_Login != nullptr},
      {"C_Logout", f.C_Logout != nullptr},
      {"C_CreateObject", f.C_CreateObject != nullptr},
      {"C_DestroyObject", f.C_DestroyObject != nullptr},
      {"C_GetAttributeValue", f.C_GetAttributeValue != nullptr},
      {"C_SetAttributeValue", f.C_SetAttributeValue != nullptr},
      {"C_FindObjectsInit", f.C_FindObjectsInit != nullptr},
      {"C_FindObjects", f.C_FindObjects != nullptr},
      {"C_FindObjectsFinal", f.C_FindObjectsFinal != nullptr},
      {"C_DecryptInit", f.C_DecryptInit != nullptr},
      {"C_Decrypt", f.C_Decrypt != nullptr},
      {"C_DecryptUpdate", f.C_DecryptUpdate != nullptr},
      {"C_DecryptFinal", f.C_DecryptFinal != nullptr},
      {"C_SignInit", f.C_SignInit != nullptr},
      {"C_Sign", f.C_Sign != nullptr},
  };
  for (const auto& e : entries)
    if (!e.present) return e.name;
  return nullptr;
}

// Providers this module initialised and did not finalise (their C_Finalize
// failed, or initialisation stopped after loading them). Each stays
// initialised, and mapped as every provider is; the next initialisation
// takes it up again instead of treating its "already initialised" answer
// as a failure. Only the function list is kept: it stays valid while the
// module is mapped.
CK_FUNCTION_LIST* g_unfinalised[MAX_LOAD_P11DLL_COUNT];

void RememberUnfinalised(CK_FUNCTION_LIST* list) {
  for (CK_FUNCTION_LIST*& u : g_unfinalised) {
    if (u != nullptr) continue;
    u = list;
    return;
  }
  // No place left: the provider is taken as another component's.
}

// Forgets `list` when it is remembered; true when it was.
bool TakeUpUnfinalised(CK_FUNCTION_LIST* list) {
  for (CK_FUNCTION_LIST*& u : g_unfinalised) {
    if (u != list) continue;
    u = nullptr;
    return true;
  }
  return false;
}

// Whether a slot before `slot` holds `list`: the same module named again
// apart from its run, which this initialisation has just initialised.
bool LoadedBefore(int slot, const CK_FUNCTION_LIST* list) {
  for (int i = 0; i < slot; ++i)
    if (ProviderTable.slot[i].function_list == list) return true;
  return false;
}

}  // namespace

Result Crypt_DllInitialize() {
  ClearSessionTable();
  ResetProviderDefaults();
  int loaded = 0;
  for (ProviderSlot& s : ProviderTable.slot) {
    if (s.function_list == nullptr) continue;
    // The host's own initialisation is not this module's to take up again.
    if (!s.host_initialised) RememberUnfinalised(s.function_list);
    UnloadSlot(s);
  }
  for (int i = 0; i < MAX_LOAD_P11DLL_COUNT; ++i) {
    ProviderSlot& s = ProviderTable.slot[i];
    s.function_list = nullptr;
    s.module = nullptr;
    if (s.library_name[0] == '\0') continue;
    // Later slots of a run share the first slot's provider.
    if (i > 0 && std::strcmp(s.library_name, ProviderTable.slot[i - 1].library_name) == 0) continue;
    // Kept mapped after finalisation: "finalise, then initialise again"
    // calls C_Finalize and C_Initialize, but never unloads the provider.
    s.module = platform::LoadModuleForLife(s.library_name);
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
    if (const char* missing = MissingEntry(*list)) {
      char message[64];
      std::snprintf(message, sizeof message, "函数列表缺少 %s", missing);
      WriteLog("Crypt_DllInitialize", s.library_name, message, 0);
      UnloadSlot(s);
      continue;
    }
    s.function_list = list;
    rv = list->C_Initialize(nullptr);
    if ((rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) && TakeUpUnfinalised(list)) {
      // Still initialised by this module (or initialised afresh): usable.
      rv = CKR_OK;
    } else if (rv == CKR_CRYPTOKI_ALREADY_INITIALIZED && !LoadedBefore(i, list)) {
      // Initialised by another component of the host: used as it is.
      WriteLog("Crypt_DllInitialize", s.library_name, "C_Initialize 已由宿主初始化", 0);
      s.host_initialised = true;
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

namespace {

// Empties the module's context and the session table: after finalisation
// nothing may point into a provider that is gone.
void ForgetSessions() {
  g_context.LoginID = 0;
  g_context.login_ours = false;
  g_context.SessionID = 0;
  g_context.session = 0;
  g_context.pFunctionList = nullptr;
  ClearSessionTable();
}

// Finalises every usable slot and gives back its module reference (the
// module itself stays mapped), stopping at a failed C_Finalize.
Result FinalizeProviders() {
  for (int i = 0; i < MAX_LOAD_P11DLL_COUNT; ++i) {
    ProviderSlot& s = ProviderTable.slot[i];
    if (s.function_list == nullptr) continue;
    if (!s.host_initialised) {
      if (Result r = ProviderResult(s.function_list->C_Finalize(nullptr), kErrFinalize,
                                    "Crypt_DllFinalize", s.library_name, "C_Finalize 失败"))
        return r;
    }
    UnloadSlot(s);
    WriteLog("Crypt_DllFinalize", s.library_name, "FreeLibrary 成功", 0);
  }
  return kOk;
}

}  // namespace

Result Crypt_DllFinalize() {
  // A session that an export could not end (a failed logout or close) gets
  // one more try while its provider is still loaded; a provider the host
  // initialised is not finalised, so its session must be closed here.
  if (g_context.session != 0) {
    if (Crypt_ErrorFinalize(&g_context) != kOk)
      WriteLog("Crypt_DllFinalize", g_context.library_name, "Crypt_ErrorFinalize失败", kNoCode);
  }
  const Result r = FinalizeProviders();
  ForgetSessions();
  return r;
}

}  // namespace zul
