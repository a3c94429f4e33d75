// The scripted provider's general entry points, its function list and the
// functions it does not offer; the other areas have files of their own
// (sp_slots.cpp, sp_sessions.cpp, sp_objects.cpp, sp_operations.cpp).
#include <cstddef>
#include <cstring>
#include <string>

#include "sp_entries.h"

#ifndef SP_EXPORT
#define SP_EXPORT
#endif

namespace sp {

void Blank(CK_UTF8CHAR* out, size_t size, const char* text) {
  memset(out, ' ', size);
  size_t n = strlen(text);
  memcpy(out, text, n < size ? n : size);
}

bool IsVendorKeyType(CK_ULONG type) {
  return type == SP_CKK_VENDOR_A || type == SP_CKK_VENDOR_B || type == SP_CKK_VENDOR_C;
}

CK_RV NotSupported(const char* name) {
  Entry e(name);
  SP_PROLOGUE(e);
  return e.Return(CKR_FUNCTION_NOT_SUPPORTED);
}

// --- general -----------------------------------------------------------------

CK_RV Initialize(CK_VOID_PTR args) {
  Entry e("C_Initialize");
  e.Arg(args ? 1 : 0);
  if (e.faulted()) return e.Return(e.fault_rv());
  if (state().initialized) return e.Return(CKR_CRYPTOKI_ALREADY_INITIALIZED);
  if (args) {
    const CK_C_INITIALIZE_ARGS* a = static_cast<const CK_C_INITIALIZE_ARGS*>(args);
    if (a->pReserved) return e.Return(CKR_ARGUMENTS_BAD);
    int set = (a->CreateMutex != nullptr) + (a->DestroyMutex != nullptr) +
              (a->LockMutex != nullptr) + (a->UnlockMutex != nullptr);
    if (set != 0 && set != 4) return e.Return(CKR_ARGUMENTS_BAD);
  }
  state().initialized = true;
  return e.Return(CKR_OK);
}

CK_RV Finalize(CK_VOID_PTR reserved) {
  Entry e("C_Finalize");
  e.Arg(reserved ? 1 : 0);
  SP_PROLOGUE(e);
  if (reserved) return e.Return(CKR_ARGUMENTS_BAD);
  std::vector<CK_SESSION_HANDLE> all;
  for (const auto& s : state().sessions) all.push_back(s.first);
  for (CK_SESSION_HANDLE h : all) DropSession(h);
  state().initialized = false;
  return e.Return(CKR_OK);
}

CK_RV GetInfo(CK_INFO_PTR info) {
  Entry e("C_GetInfo");
  SP_PROLOGUE(e);
  if (!info) return e.Return(CKR_ARGUMENTS_BAD);
  memset(info, 0, sizeof *info);
  info->cryptokiVersion.major = 2;
  info->cryptokiVersion.minor = 40;
  Blank(info->manufacturerID, sizeof info->manufacturerID, "ZUL test");
  Blank(info->libraryDescription, sizeof info->libraryDescription, "Scripted provider");
  info->libraryVersion.major = 1;
  return e.Return(CKR_OK);
}

// --- encryption (not offered) ------------------------------------------------

CK_RV EncryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  return NotSupported("C_EncryptInit");
}
CK_RV Encrypt(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported("C_Encrypt");
}
CK_RV EncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported("C_EncryptUpdate");
}
CK_RV EncryptFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported("C_EncryptFinal");
}

// --- digests (not offered) ---------------------------------------------------

CK_RV DigestInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR) { return NotSupported("C_DigestInit"); }
CK_RV Digest(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported("C_Digest");
}
CK_RV DigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) {
  return NotSupported("C_DigestUpdate");
}
CK_RV DigestKey(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) { return NotSupported("C_DigestKey"); }
CK_RV DigestFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported("C_DigestFinal");
}

// --- not offered -------------------------------------------------------------

CK_RV VerifyInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  return NotSupported("C_VerifyInit");
}
CK_RV Verify(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG) {
  return NotSupported("C_Verify");
}
CK_RV VerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) {
  return NotSupported("C_VerifyUpdate");
}
CK_RV VerifyFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) {
  return NotSupported("C_VerifyFinal");
}
CK_RV VerifyRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  return NotSupported("C_VerifyRecoverInit");
}
CK_RV VerifyRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported("C_VerifyRecover");
}
CK_RV DigestEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported("C_DigestEncryptUpdate");
}
CK_RV DecryptDigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported("C_DecryptDigestUpdate");
}
CK_RV SignEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported("C_SignEncryptUpdate");
}
CK_RV DecryptVerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported("C_DecryptVerifyUpdate");
}
CK_RV GenerateKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG,
                  CK_OBJECT_HANDLE_PTR) {
  return NotSupported("C_GenerateKey");
}
CK_RV GenerateKeyPair(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG,
                      CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR) {
  return NotSupported("C_GenerateKeyPair");
}
CK_RV WrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR,
              CK_ULONG_PTR) {
  return NotSupported("C_WrapKey");
}
CK_RV UnwrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG,
                CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
  return NotSupported("C_UnwrapKey");
}
CK_RV DeriveKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                CK_OBJECT_HANDLE_PTR) {
  return NotSupported("C_DeriveKey");
}
CK_RV SeedRandom(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return NotSupported("C_SeedRandom"); }
CK_RV GenerateRandom(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) {
  return NotSupported("C_GenerateRandom");
}

CK_RV GetFunctionStatus(CK_SESSION_HANDLE h) {
  Entry e("C_GetFunctionStatus");
  e.Handle(h);
  SP_PROLOGUE(e);
  return e.Return(CKR_FUNCTION_NOT_PARALLEL);
}
CK_RV CancelFunction(CK_SESSION_HANDLE h) {
  Entry e("C_CancelFunction");
  e.Handle(h);
  SP_PROLOGUE(e);
  return e.Return(CKR_FUNCTION_NOT_PARALLEL);
}
CK_RV WaitForSlotEvent(CK_FLAGS, CK_SLOT_ID_PTR, CK_VOID_PTR) {
  return NotSupported("C_WaitForSlotEvent");
}

namespace {

CK_FUNCTION_LIST kFunctions = {
    {2, 40},
    Initialize,
    Finalize,
    GetInfo,
    GetFunctionList,
    GetSlotList,
    GetSlotInfo,
    GetTokenInfo,
    GetMechanismList,
    GetMechanismInfo,
    InitToken,
    InitPIN,
    SetPIN,
    OpenSession,
    CloseSession,
    CloseAllSessions,
    GetSessionInfo,
    GetOperationState,
    SetOperationState,
    Login,
    Logout,
    CreateObject,
    CopyObject,
    DestroyObject,
    GetObjectSize,
    GetAttributeValue,
    SetAttributeValue,
    FindObjectsInit,
    FindObjects,
    FindObjectsFinal,
    EncryptInit,
    Encrypt,
    EncryptUpdate,
    EncryptFinal,
    DecryptInit,
    Decrypt,
    DecryptUpdate,
    DecryptFinal,
    DigestInit,
    Digest,
    DigestUpdate,
    DigestKey,
    DigestFinal,
    SignInit,
    Sign,
    SignUpdate,
    SignFinal,
    SignRecoverInit,
    SignRecover,
    VerifyInit,
    Verify,
    VerifyUpdate,
    VerifyFinal,
    VerifyRecoverInit,
    VerifyRecover,
    DigestEncryptUpdate,
    DecryptDigestUpdate,
    SignEncryptUpdate,
    DecryptVerifyUpdate,
    GenerateKey,
    GenerateKeyPair,
    WrapKey,
    UnwrapKey,
    DeriveKey,
    SeedRandom,
    GenerateRandom,
    GetFunctionStatus,
    CancelFunction,
    WaitForSlotEvent,
};

// The entries a test may leave out of the list, by name.
#define SP_ENTRY(name) \
  { #name, offsetof(CK_FUNCTION_LIST, name) }
const struct {
  const char* name;
  size_t offset;
} kEntries[] = {
    SP_ENTRY(C_Initialize),
    SP_ENTRY(C_Finalize),
    SP_ENTRY(C_GetSlotList),
    SP_ENTRY(C_GetTokenInfo),
    SP_ENTRY(C_OpenSession),
    SP_ENTRY(C_CloseSession),
    SP_ENTRY(C_Login),
    SP_ENTRY(C_Logout),
    SP_ENTRY(C_CreateObject),
    SP_ENTRY(C_DestroyObject),
    SP_ENTRY(C_GetAttributeValue),
    SP_ENTRY(C_SetAttributeValue),
    SP_ENTRY(C_FindObjectsInit),
    SP_ENTRY(C_FindObjects),
    SP_ENTRY(C_FindObjectsFinal),
    SP_ENTRY(C_DecryptInit),
    SP_ENTRY(C_Decrypt),
    SP_ENTRY(C_DecryptUpdate),
    SP_ENTRY(C_DecryptFinal),
    SP_ENTRY(C_SignInit),
    SP_ENTRY(C_Sign),
};
#undef SP_ENTRY

// The list handed out while an entry is left out; guarded by lock().
CK_FUNCTION_LIST g_patched;
bool g_patch_on = false;

}  // namespace

void SetMissingEntry(const char* function) {
  std::lock_guard<std::recursive_mutex> g(lock());
  g_patch_on = false;
  if (!function || !*function) return;
  for (const auto& entry : kEntries) {
    if (std::string(entry.name) != function) continue;
    memcpy(&g_patched, &kFunctions, sizeof g_patched);
    memset(reinterpret_cast<unsigned char*>(&g_patched) + entry.offset, 0, sizeof(CK_C_Initialize));
    g_patch_on = true;
  }
}

CK_RV GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  Entry e("C_GetFunctionList");
  if (e.faulted()) return e.Return(e.fault_rv());
  if (!list) return e.Return(CKR_ARGUMENTS_BAD);
  *list = g_patch_on ? &g_patched : &kFunctions;
  return e.Return(CKR_OK);
}

}  // namespace sp

extern "C" SP_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  return sp::GetFunctionList(list);
}
