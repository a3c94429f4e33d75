// The Cryptoki entry points of the scripted provider.
//
// Each entry point records itself in the journal, answers an injected fault
// before doing anything, refuses to work before C_Initialize, and otherwise
// keeps the state rules of a real token closely enough that a caller which
// breaks them sees the error a token would give.
#include <cstring>

#include "sp_internal.h"

#ifndef SP_EXPORT
#define SP_EXPORT
#endif

namespace sp {
namespace {

const CK_ULONG kSyntheticSlotBase = 0x70000;

void Blank(CK_UTF8CHAR* out, size_t size, const char* text) {
  memset(out, ' ', size);
  size_t n = strlen(text);
  memcpy(out, text, n < size ? n : size);
}

bool IsVendorKeyType(CK_ULONG type) {
  return type == SP_CKK_VENDOR_A || type == SP_CKK_VENDOR_B || type == SP_CKK_VENDOR_C;
}

// The usual answer for a variable-length output: a null buffer asks for the
// length, a buffer that is too small gets CKR_BUFFER_TOO_SMALL and the
// length; neither ends the operation (`done` stays false).
CK_RV Deliver(const Bytes& value, CK_BYTE_PTR out, CK_ULONG_PTR length, bool* done) {
  *done = false;
  CK_ULONG n = static_cast<CK_ULONG>(value.size());
  if (!out) {
    *length = n;
    return CKR_OK;
  }
  if (*length < n) {
    *length = n;
    return CKR_BUFFER_TOO_SMALL;
  }
  if (n) memcpy(out, value.data(), n);
  *length = n;
  *done = true;
  return CKR_OK;
}

bool NoParameter(const CK_MECHANISM* m) { return !m->pParameter && m->ulParameterLen == 0; }

// Whether an RSA key operation uses real RSA or the scripted answer.
bool UseRealRsa(const Object& key) {
  switch (state().rsa_mode) {
    case SP_RSA_SCRIPTED:
      return false;
    case SP_RSA_REAL:
      return true;
    default:
      return HasRsaPrivateValues(key);
  }
}

Bytes Scripted(CK_ULONG op, const uint8_t* in, CK_ULONG length) {
  if (state().has_result[op]) return state().result[op];
  return in ? Bytes(in, in + length) : Bytes();
}

bool IsSensitiveValue(const Object& o, CK_ATTRIBUTE_TYPE type) {
  bool guarded = o.Flag(CKA_SENSITIVE, false) || !o.Flag(CKA_EXTRACTABLE, true);
  if (!guarded) return false;
  CK_ULONG cls = o.Ulong(CKA_CLASS, CK_UNAVAILABLE_INFORMATION);
  if (cls == CKO_SECRET_KEY) return type == CKA_VALUE;
  if (cls == CKO_PRIVATE_KEY)
    return type == CKA_PRIVATE_EXPONENT || type == CKA_PRIME_1 || type == CKA_PRIME_2 ||
           type == CKA_EXPONENT_1 || type == CKA_EXPONENT_2 || type == CKA_COEFFICIENT;
  return false;
}

bool Matches(const Object& o, const std::vector<Attribute>& tmpl) {
  for (const Attribute& t : tmpl) {
    const Attribute* a = o.Find(t.type);
    if (!a || a->value != t.value) return false;
  }
  return true;
}

// A template's attributes as values; false when a value pointer is missing.
bool ReadTemplate(const CK_ATTRIBUTE* attrs, CK_ULONG count, std::vector<Attribute>* out) {
  out->clear();
  for (CK_ULONG i = 0; i < count; ++i) {
    if (!attrs[i].pValue && attrs[i].ulValueLen) return false;
    const uint8_t* p = static_cast<const uint8_t*>(attrs[i].pValue);
    out->push_back({attrs[i].type, p ? Bytes(p, p + attrs[i].ulValueLen) : Bytes()});
  }
  return true;
}

CK_ULONG UlongOf(const std::vector<Attribute>& attrs, CK_ATTRIBUTE_TYPE type, CK_ULONG fallback) {
  for (const Attribute& a : attrs) {
    if (a.type != type) continue;
    if (a.value.size() != sizeof(CK_ULONG)) return fallback;
    CK_ULONG v;
    memcpy(&v, a.value.data(), sizeof v);
    return v;
  }
  return fallback;
}

bool FlagOf(const std::vector<Attribute>& attrs, CK_ATTRIBUTE_TYPE type, bool fallback) {
  for (const Attribute& a : attrs)
    if (a.type == type) return a.value.size() == 1 && a.value[0] != CK_FALSE;
  return fallback;
}

const Attribute* FindIn(const std::vector<Attribute>& attrs, CK_ATTRIBUTE_TYPE type) {
  for (const Attribute& a : attrs)
    if (a.type == type) return &a;
  return nullptr;
}

// A key for an RSA private-key operation: an RSA private key that allows
// the use named by `permission`.
CK_RV CheckRsaKey(const Object& key, CK_ATTRIBUTE_TYPE permission) {
  if (key.Ulong(CKA_CLASS, CK_UNAVAILABLE_INFORMATION) != CKO_PRIVATE_KEY ||
      key.Ulong(CKA_KEY_TYPE, CK_UNAVAILABLE_INFORMATION) != CKK_RSA)
    return CKR_KEY_TYPE_INCONSISTENT;
  if (!key.Flag(permission, true)) return CKR_KEY_FUNCTION_NOT_PERMITTED;
  return CKR_OK;
}

Bytes SymmetricKeyValue(const Object& key) {
  const Attribute* a = key.Find(CKA_VALUE);
  return a ? a->value : Bytes();
}

// Starts and checks the common part of every call: fault, initialisation.
#define SP_PROLOGUE(e)                                                         \
  do {                                                                         \
    if ((e).faulted()) return (e).Return((e).fault_rv());                      \
    if (!state().initialized) return (e).Return(CKR_CRYPTOKI_NOT_INITIALIZED); \
  } while (0)

#define SP_SESSION(e, var, h)    \
  Session* var = FindSession(h); \
  if (!var) return (e).Return(CKR_SESSION_HANDLE_INVALID)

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

CK_RV GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list);

// --- slots and tokens --------------------------------------------------------

CK_RV GetSlotList(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
  Entry e("C_GetSlotList");
  e.Arg(present);
  e.Length(count, list);
  SP_PROLOGUE(e);
  if (!count) return e.Return(CKR_ARGUMENTS_BAD);
  std::vector<CK_SLOT_ID> ids;
  for (const Slot& s : state().slots)
    if (!present || s.token.present) ids.push_back(s.id);
  CK_ULONG reported = state().reported_slots;
  if (reported != SP_REAL_SLOT_COUNT) {
    for (CK_ULONG i = 0; ids.size() < reported; ++i) ids.push_back(kSyntheticSlotBase + i);
    ids.resize(reported);
  }
  CK_ULONG n = static_cast<CK_ULONG>(ids.size());
  if (!list) {
    *count = n;
    return e.Return(CKR_OK);
  }
  if (*count < n) {
    *count = n;
    return e.Return(CKR_BUFFER_TOO_SMALL);
  }
  for (CK_ULONG i = 0; i < n; ++i) list[i] = ids[i];
  *count = n;
  return e.Return(CKR_OK);
}

CK_RV GetSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR info) {
  Entry e("C_GetSlotInfo");
  e.Handle(id);
  SP_PROLOGUE(e);
  Slot* slot = FindSlot(id);
  if (!slot) return e.Return(CKR_SLOT_ID_INVALID);
  if (!info) return e.Return(CKR_ARGUMENTS_BAD);
  memset(info, 0, sizeof *info);
  Blank(info->slotDescription, sizeof info->slotDescription, "Scripted slot");
  Blank(info->manufacturerID, sizeof info->manufacturerID, "ZUL test");
  info->flags = CKF_REMOVABLE_DEVICE | (slot->token.present ? CKF_TOKEN_PRESENT : 0);
  return e.Return(CKR_OK);
}

CK_RV GetTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO_PTR info) {
  Entry e("C_GetTokenInfo");
  e.Handle(id);
  SP_PROLOGUE(e);
  Slot* slot = FindSlot(id);
  if (!slot) return e.Return(CKR_SLOT_ID_INVALID);
  if (!slot->token.present) return e.Return(CKR_TOKEN_NOT_PRESENT);
  if (!info) return e.Return(CKR_ARGUMENTS_BAD);
  const Token& t = slot->token;
  memset(info, 0, sizeof *info);
  memcpy(info->label, t.label, sizeof info->label);
  Blank(info->manufacturerID, sizeof info->manufacturerID, "ZUL test");
  Blank(info->model, sizeof info->model, "Scripted");
  memcpy(info->serialNumber, t.serial, sizeof info->serialNumber);
  info->flags = CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED |
                (t.locked ? CKF_USER_PIN_LOCKED : 0);
  CK_ULONG sessions = 0, rw = 0;
  for (const auto& s : state().sessions) {
    if (s.second.slot != id) continue;
    ++sessions;
    if (s.second.flags & CKF_RW_SESSION) ++rw;
  }
  info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
  info->ulSessionCount = sessions;
  info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
  info->ulRwSessionCount = rw;
  info->ulMaxPinLen = 64;
  info->ulMinPinLen = 1;
  info->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
  info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
  info->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
  info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
  info->hardwareVersion.major = 1;
  info->firmwareVersion.major = 1;
  memset(info->utcTime, ' ', sizeof info->utcTime);
  return e.Return(CKR_OK);
}

const CK_MECHANISM_TYPE kMechanisms[] = {CKM_RSA_PKCS, CKM_RSA_X_509, SP_CKM_VENDOR_ECB};

CK_RV GetMechanismList(CK_SLOT_ID id, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
  Entry e("C_GetMechanismList");
  e.Handle(id);
  e.Length(count, list);
  SP_PROLOGUE(e);
  if (!FindSlot(id)) return e.Return(CKR_SLOT_ID_INVALID);
  if (!count) return e.Return(CKR_ARGUMENTS_BAD);
  const CK_ULONG n = sizeof kMechanisms / sizeof kMechanisms[0];
  if (!list) {
    *count = n;
    return e.Return(CKR_OK);
  }
  if (*count < n) {
    *count = n;
    return e.Return(CKR_BUFFER_TOO_SMALL);
  }
  for (CK_ULONG i = 0; i < n; ++i) list[i] = kMechanisms[i];
  *count = n;
  return e.Return(CKR_OK);
}

CK_RV GetMechanismInfo(CK_SLOT_ID id, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
  Entry e("C_GetMechanismInfo");
  e.Handle(id);
  e.Arg(type);
  SP_PROLOGUE(e);
  if (!FindSlot(id)) return e.Return(CKR_SLOT_ID_INVALID);
  if (!info) return e.Return(CKR_ARGUMENTS_BAD);
  if (type == CKM_RSA_PKCS || type == CKM_RSA_X_509) {
    info->ulMinKeySize = 512;
    info->ulMaxKeySize = 4096;
    info->flags = CKF_HW | CKF_DECRYPT | CKF_SIGN;
  } else if (type == SP_CKM_VENDOR_ECB) {
    info->ulMinKeySize = 16;
    info->ulMaxKeySize = 16;
    info->flags = CKF_HW | CKF_DECRYPT;
  } else {
    return e.Return(CKR_MECHANISM_INVALID);
  }
  return e.Return(CKR_OK);
}

CK_RV InitToken(CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR) {
  return NotSupported("C_InitToken");
}
CK_RV InitPIN(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG) { return NotSupported("C_InitPIN"); }
CK_RV SetPIN(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG) {
  return NotSupported("C_SetPIN");
}

// --- sessions ----------------------------------------------------------------

CK_RV OpenSession(CK_SLOT_ID id, CK_FLAGS flags, CK_VOID_PTR app, CK_NOTIFY notify,
                  CK_SESSION_HANDLE_PTR handle) {
  Entry e("C_OpenSession");
  e.Handle(id);
  e.Arg(flags);
  e.Arg2((app ? 1 : 0) | (notify ? 2 : 0));
  SP_PROLOGUE(e);
  Slot* slot = FindSlot(id);
  if (!slot) return e.Return(CKR_SLOT_ID_INVALID);
  if (!slot->token.present) return e.Return(CKR_TOKEN_NOT_PRESENT);
  if (!(flags & CKF_SERIAL_SESSION)) return e.Return(CKR_SESSION_PARALLEL_NOT_SUPPORTED);
  if (!handle) return e.Return(CKR_ARGUMENTS_BAD);
  if (slot->token.login == SP_LOGGED_IN_SO && !(flags & CKF_RW_SESSION))
    return e.Return(CKR_SESSION_READ_WRITE_SO_EXISTS);
  Session s;
  s.handle = state().next_session++;
  s.slot = id;
  s.flags = flags;
  state().sessions[s.handle] = s;
  *handle = s.handle;
  e.Object(s.handle);
  return e.Return(CKR_OK);
}

CK_RV CloseSession(CK_SESSION_HANDLE h) {
  Entry e("C_CloseSession");
  e.Handle(h);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  DropSession(s->handle);
  return e.Return(CKR_OK);
}

CK_RV CloseAllSessions(CK_SLOT_ID id) {
  Entry e("C_CloseAllSessions");
  e.Handle(id);
  SP_PROLOGUE(e);
  if (!FindSlot(id)) return e.Return(CKR_SLOT_ID_INVALID);
  std::vector<CK_SESSION_HANDLE> gone;
  for (const auto& s : state().sessions)
    if (s.second.slot == id) gone.push_back(s.first);
  for (CK_SESSION_HANDLE g : gone) DropSession(g);
  return e.Return(CKR_OK);
}

CK_RV GetSessionInfo(CK_SESSION_HANDLE h, CK_SESSION_INFO_PTR info) {
  Entry e("C_GetSessionInfo");
  e.Handle(h);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  if (!info) return e.Return(CKR_ARGUMENTS_BAD);
  bool rw = (s->flags & CKF_RW_SESSION) != 0;
  CK_ULONG login = FindSlot(s->slot)->token.login;
  info->slotID = s->slot;
  info->flags = s->flags;
  info->ulDeviceError = 0;
  if (login == SP_LOGGED_IN_SO)
    info->state = CKS_RW_SO_FUNCTIONS;
  else if (login == SP_LOGGED_IN_USER)
    info->state = rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
  else
    info->state = rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
  return e.Return(CKR_OK);
}

CK_RV GetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported("C_GetOperationState");
}
CK_RV SetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE,
                        CK_OBJECT_HANDLE) {
  return NotSupported("C_SetOperationState");
}

CK_RV Login(CK_SESSION_HANDLE h, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
  Entry e("C_Login");
  e.Handle(h);
  e.Arg(user);
  e.Data(pin, length);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  if (user != CKU_SO && user != CKU_USER && user != CKU_CONTEXT_SPECIFIC)
    return e.Return(CKR_USER_TYPE_INVALID);
  if (!pin && length) return e.Return(CKR_ARGUMENTS_BAD);
  Token& t = FindSlot(s->slot)->token;
  if (user == CKU_CONTEXT_SPECIFIC) return e.Return(CKR_OPERATION_NOT_INITIALIZED);
  CK_ULONG wanted = user == CKU_SO ? SP_LOGGED_IN_SO : SP_LOGGED_IN_USER;
  if (t.login == wanted) return e.Return(CKR_USER_ALREADY_LOGGED_IN);
  if (t.login != SP_LOGGED_OUT) return e.Return(CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
  Bytes given = pin ? Bytes(pin, pin + length) : Bytes();
  if (user == CKU_SO) {
    for (const auto& other : state().sessions)
      if (other.second.slot == s->slot && !(other.second.flags & CKF_RW_SESSION))
        return e.Return(CKR_SESSION_READ_ONLY_EXISTS);
    if (!t.has_so_pin || given != t.so_pin) return e.Return(CKR_PIN_INCORRECT);
    t.login = SP_LOGGED_IN_SO;
    return e.Return(CKR_OK);
  }
  if (t.locked) return e.Return(CKR_PIN_LOCKED);
  if (given != t.user_pin) {
    ++t.failed_tries;
    if (t.max_tries && t.failed_tries >= t.max_tries) t.locked = true;
    return e.Return(CKR_PIN_INCORRECT);
  }
  t.failed_tries = 0;
  t.login = SP_LOGGED_IN_USER;
  return e.Return(CKR_OK);
}

CK_RV Logout(CK_SESSION_HANDLE h) {
  Entry e("C_Logout");
  e.Handle(h);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  Token& t = FindSlot(s->slot)->token;
  if (t.login == SP_LOGGED_OUT) return e.Return(CKR_USER_NOT_LOGGED_IN);
  t.login = SP_LOGGED_OUT;
  return e.Return(CKR_OK);
}

// --- objects -----------------------------------------------------------------

CK_RV CreateObject(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count,
                   CK_OBJECT_HANDLE_PTR object) {
  Entry e("C_CreateObject");
  e.Handle(h);
  e.Template(tmpl, count, true);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  if (!object || (!tmpl && count)) return e.Return(CKR_ARGUMENTS_BAD);
  std::vector<Attribute> attrs;
  if (!ReadTemplate(tmpl, count, &attrs)) return e.Return(CKR_ARGUMENTS_BAD);
  for (size_t i = 0; i < attrs.size(); ++i)
    for (size_t j = i + 1; j < attrs.size(); ++j)
      if (attrs[i].type == attrs[j].type) return e.Return(CKR_TEMPLATE_INCONSISTENT);
  CK_ULONG cls = UlongOf(attrs, CKA_CLASS, CK_UNAVAILABLE_INFORMATION);
  if (cls == CK_UNAVAILABLE_INFORMATION) return e.Return(CKR_TEMPLATE_INCOMPLETE);
  bool token_object = FlagOf(attrs, CKA_TOKEN, false);
  if (token_object && !(s->flags & CKF_RW_SESSION)) return e.Return(CKR_SESSION_READ_ONLY);
  Token& t = FindSlot(s->slot)->token;
  if (FlagOf(attrs, CKA_PRIVATE, false) && t.login != SP_LOGGED_IN_USER)
    return e.Return(CKR_USER_NOT_LOGGED_IN);
  if (cls == CKO_SECRET_KEY &&
      IsVendorKeyType(UlongOf(attrs, CKA_KEY_TYPE, CK_UNAVAILABLE_INFORMATION))) {
    const Attribute* value = FindIn(attrs, CKA_VALUE);
    if (!value) return e.Return(CKR_TEMPLATE_INCOMPLETE);
    if (value->value.size() != 16) return e.Return(CKR_ATTRIBUTE_VALUE_INVALID);
  }
  Object o;
  o.handle = state().next_object++;
  o.slot = s->slot;
  o.owner = token_object ? 0 : s->handle;
  o.attrs = attrs;
  state().objects[o.handle] = o;
  *object = o.handle;
  e.Object(o.handle);
  return e.Return(CKR_OK);
}

CK_RV CopyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                 CK_OBJECT_HANDLE_PTR) {
  return NotSupported("C_CopyObject");
}

CK_RV DestroyObject(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object) {
  Entry e("C_DestroyObject");
  e.Handle(h);
  e.Object(object);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  Object* o = VisibleObject(*s, object);
  if (!o) return e.Return(CKR_OBJECT_HANDLE_INVALID);
  if (!o->owner && !(s->flags & CKF_RW_SESSION)) return e.Return(CKR_SESSION_READ_ONLY);
  state().objects.erase(object);
  return e.Return(CKR_OK);
}

CK_RV GetObjectSize(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ULONG_PTR size) {
  Entry e("C_GetObjectSize");
  e.Handle(h);
  e.Object(object);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  Object* o = VisibleObject(*s, object);
  if (!o) return e.Return(CKR_OBJECT_HANDLE_INVALID);
  if (!size) return e.Return(CKR_ARGUMENTS_BAD);
  CK_ULONG total = 0;
  for (const Attribute& a : o->attrs) total += static_cast<CK_ULONG>(a.value.size());
  *size = total;
  return e.Return(CKR_OK);
}

CK_RV GetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR tmpl,
                        CK_ULONG count) {
  Entry e("C_GetAttributeValue");
  e.Handle(h);
  e.Object(object);
  e.Template(tmpl, count, false);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  if (!tmpl && count) return e.Return(CKR_ARGUMENTS_BAD);
  Object* o = VisibleObject(*s, object);
  if (!o) return e.Return(CKR_OBJECT_HANDLE_INVALID);
  CK_RV rv = CKR_OK;
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_ATTRIBUTE& t = tmpl[i];
    const Attribute* a = o->Find(t.type);
    CK_RV one = CKR_OK;
    if (!a) {
      one = CKR_ATTRIBUTE_TYPE_INVALID;
    } else if (IsSensitiveValue(*o, t.type)) {
      one = CKR_ATTRIBUTE_SENSITIVE;
    } else if (!t.pValue) {
      t.ulValueLen = static_cast<CK_ULONG>(a->value.size());
    } else if (t.ulValueLen < a->value.size()) {
      one = CKR_BUFFER_TOO_SMALL;
    } else {
      if (!a->value.empty()) memcpy(t.pValue, a->value.data(), a->value.size());
      t.ulValueLen = static_cast<CK_ULONG>(a->value.size());
    }
    if (one != CKR_OK) {
      t.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      if (rv == CKR_OK) rv = one;
    }
  }
  e.FilledTemplate(tmpl, count);
  return e.Return(rv);
}

CK_RV SetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR tmpl,
                        CK_ULONG count) {
  Entry e("C_SetAttributeValue");
  e.Handle(h);
  e.Object(object);
  e.Template(tmpl, count, true);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  if (!tmpl && count) return e.Return(CKR_ARGUMENTS_BAD);
  Object* o = VisibleObject(*s, object);
  if (!o) return e.Return(CKR_OBJECT_HANDLE_INVALID);
  if (!o->owner && !(s->flags & CKF_RW_SESSION)) return e.Return(CKR_SESSION_READ_ONLY);
  std::vector<Attribute> attrs;
  if (!ReadTemplate(tmpl, count, &attrs)) return e.Return(CKR_ARGUMENTS_BAD);
  for (const Attribute& a : attrs)
    if (a.type == CKA_CLASS) return e.Return(CKR_ATTRIBUTE_READ_ONLY);
  for (const Attribute& a : attrs) o->Set(a.type, a.value);
  return e.Return(CKR_OK);
}

CK_RV FindObjectsInit(CK_SESSION_HANDLE h, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) {
  Entry e("C_FindObjectsInit");
  e.Handle(h);
  e.Template(tmpl, count, true);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  if (s->finding) return e.Return(CKR_OPERATION_ACTIVE);
  if (!tmpl && count) return e.Return(CKR_ARGUMENTS_BAD);
  std::vector<Attribute> want;
  if (!ReadTemplate(tmpl, count, &want)) return e.Return(CKR_ARGUMENTS_BAD);
  s->found.clear();
  s->found_pos = 0;
  for (auto& entry : state().objects)
    if (VisibleObject(*s, entry.first) && Matches(entry.second, want))
      s->found.push_back(entry.first);
  s->finding = true;
  return e.Return(CKR_OK);
}

CK_RV FindObjects(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max,
                  CK_ULONG_PTR count) {
  Entry e("C_FindObjects");
  e.Handle(h);
  e.Arg(max);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  if (!s->finding) return e.Return(CKR_OPERATION_NOT_INITIALIZED);
  if (!count || (!objects && max)) return e.Return(CKR_ARGUMENTS_BAD);
  CK_ULONG n = 0;
  while (n < max && s->found_pos < s->found.size()) objects[n++] = s->found[s->found_pos++];
  *count = n;
  e.Produced(n);
  return e.Return(CKR_OK);
}

CK_RV FindObjectsFinal(CK_SESSION_HANDLE h) {
  Entry e("C_FindObjectsFinal");
  e.Handle(h);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  if (!s->finding) return e.Return(CKR_OPERATION_NOT_INITIALIZED);
  s->finding = false;
  s->found.clear();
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

// --- decryption --------------------------------------------------------------

CK_RV DecryptInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  Entry e("C_DecryptInit");
  e.Handle(h);
  e.Object(key);
  e.Mechanism(mechanism);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  if (!mechanism) return e.Return(CKR_ARGUMENTS_BAD);
  if (s->decrypt.kind != OpKind::kNone) return e.Return(CKR_OPERATION_ACTIVE);
  Object* o = VisibleObject(*s, key);
  if (!o) return e.Return(CKR_KEY_HANDLE_INVALID);
  OpKind kind;
  if (mechanism->mechanism == CKM_RSA_PKCS) {
    if (!NoParameter(mechanism)) return e.Return(CKR_MECHANISM_PARAM_INVALID);
    CK_RV rv = CheckRsaKey(*o, CKA_DECRYPT);
    if (rv != CKR_OK) return e.Return(rv);
    kind = OpKind::kRsaPkcs;
  } else if (mechanism->mechanism == SP_CKM_VENDOR_ECB) {
    if (!NoParameter(mechanism)) return e.Return(CKR_MECHANISM_PARAM_INVALID);
    if (o->Ulong(CKA_CLASS, CK_UNAVAILABLE_INFORMATION) != CKO_SECRET_KEY ||
        !IsVendorKeyType(o->Ulong(CKA_KEY_TYPE, CK_UNAVAILABLE_INFORMATION)) ||
        SymmetricKeyValue(*o).size() != 16)
      return e.Return(CKR_KEY_TYPE_INCONSISTENT);
    if (!o->Flag(CKA_DECRYPT, true)) return e.Return(CKR_KEY_FUNCTION_NOT_PERMITTED);
    kind = OpKind::kVendorEcb;
  } else {
    return e.Return(CKR_MECHANISM_INVALID);
  }
  s->decrypt = Operation();
  s->decrypt.kind = kind;
  s->decrypt.key = key;
  return e.Return(CKR_OK);
}

// The key of the session's active operation, or null when it went away.
Object* OperationKey(Session& s, const Operation& op) { return VisibleObject(s, op.key); }

CK_RV Decrypt(CK_SESSION_HANDLE h, CK_BYTE_PTR in, CK_ULONG length, CK_BYTE_PTR out,
              CK_ULONG_PTR out_length) {
  Entry e("C_Decrypt");
  e.Handle(h);
  e.Data(in, length);
  e.Length(out_length, out);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  Operation& op = s->decrypt;
  if (op.kind == OpKind::kNone) return e.Return(CKR_OPERATION_NOT_INITIALIZED);
  if (op.multipart) return e.Return(CKR_OPERATION_ACTIVE);
  e.Object(op.key);
  if ((!in && length) || !out_length) {
    op = Operation();
    return e.Return(CKR_ARGUMENTS_BAD);
  }
  Object* key = OperationKey(*s, op);
  Bytes result;
  CK_RV rv = CKR_OK;
  if (!key) {
    rv = CKR_KEY_HANDLE_INVALID;
  } else if (op.kind == OpKind::kRsaPkcs) {
    if (UseRealRsa(*key))
      rv = RsaPkcsDecrypt(*key, in, length, &result);
    else
      result = Scripted(SP_OP_DECRYPT, in, length);
  } else {
    rv = VendorEcbDecrypt(SymmetricKeyValue(*key), in, length, &result);
  }
  if (rv != CKR_OK) {
    op = Operation();
    return e.Return(rv);
  }
  bool done;
  rv = Deliver(result, out, out_length, &done);
  if (done) op = Operation();
  return e.Return(rv);
}

CK_RV DecryptUpdate(CK_SESSION_HANDLE h, CK_BYTE_PTR in, CK_ULONG length, CK_BYTE_PTR out,
                    CK_ULONG_PTR out_length) {
  Entry e("C_DecryptUpdate");
  e.Handle(h);
  e.Data(in, length);
  e.Length(out_length, out);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  Operation& op = s->decrypt;
  if (op.kind == OpKind::kNone) return e.Return(CKR_OPERATION_NOT_INITIALIZED);
  e.Object(op.key);
  if ((!in && length) || !out_length) {
    op = Operation();
    return e.Return(CKR_ARGUMENTS_BAD);
  }
  if (op.kind != OpKind::kVendorEcb) {  // RSA decryption is single-part
    op = Operation();
    return e.Return(CKR_FUNCTION_NOT_SUPPORTED);
  }
  Object* key = OperationKey(*s, op);
  if (!key) {
    op = Operation();
    return e.Return(CKR_KEY_HANDLE_INVALID);
  }
  Bytes all = op.pending;
  if (in) all.insert(all.end(), in, in + length);
  size_t whole = all.size() / 16 * 16;
  CK_ULONG produced = static_cast<CK_ULONG>(whole);
  if (!out) {
    *out_length = produced;
    return e.Return(CKR_OK);
  }
  if (*out_length < produced) {
    *out_length = produced;
    return e.Return(CKR_BUFFER_TOO_SMALL);
  }
  Bytes plain;
  CK_RV rv = VendorEcbDecrypt(SymmetricKeyValue(*key), all.data(), whole, &plain);
  if (rv != CKR_OK) {
    op = Operation();
    return e.Return(rv);
  }
  if (!plain.empty()) memcpy(out, plain.data(), plain.size());
  *out_length = produced;
  op.pending.assign(all.begin() + whole, all.end());
  op.multipart = true;
  return e.Return(CKR_OK);
}

CK_RV DecryptFinal(CK_SESSION_HANDLE h, CK_BYTE_PTR out, CK_ULONG_PTR out_length) {
  Entry e("C_DecryptFinal");
  e.Handle(h);
  e.Length(out_length, out);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  Operation& op = s->decrypt;
  if (op.kind == OpKind::kNone) return e.Return(CKR_OPERATION_NOT_INITIALIZED);
  e.Object(op.key);
  if (!out_length) {
    op = Operation();
    return e.Return(CKR_ARGUMENTS_BAD);
  }
  if (!op.pending.empty()) {
    op = Operation();
    return e.Return(CKR_ENCRYPTED_DATA_LEN_RANGE);
  }
  *out_length = 0;
  if (out) op = Operation();  // a length query leaves the operation active
  return e.Return(CKR_OK);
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

// --- signing -----------------------------------------------------------------

CK_RV SignInit(CK_SESSION_HANDLE h, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  Entry e("C_SignInit");
  e.Handle(h);
  e.Object(key);
  e.Mechanism(mechanism);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  if (!mechanism) return e.Return(CKR_ARGUMENTS_BAD);
  if (s->sign.kind != OpKind::kNone) return e.Return(CKR_OPERATION_ACTIVE);
  Object* o = VisibleObject(*s, key);
  if (!o) return e.Return(CKR_KEY_HANDLE_INVALID);
  OpKind kind;
  if (mechanism->mechanism == CKM_RSA_X_509)
    kind = OpKind::kRsaRaw;
  else if (mechanism->mechanism == CKM_RSA_PKCS)
    kind = OpKind::kRsaPkcs;
  else
    return e.Return(CKR_MECHANISM_INVALID);
  if (!NoParameter(mechanism)) return e.Return(CKR_MECHANISM_PARAM_INVALID);
  CK_RV rv = CheckRsaKey(*o, CKA_SIGN);
  if (rv != CKR_OK) return e.Return(rv);
  s->sign = Operation();
  s->sign.kind = kind;
  s->sign.key = key;
  return e.Return(CKR_OK);
}

// PKCS#1 v1.5 type 1 block of `k` bytes around `data`.
bool Type1Block(const uint8_t* data, size_t length, size_t k, Bytes* block) {
  if (k < 11 || length > k - 11) return false;
  block->assign(k, 0xFF);
  (*block)[0] = 0x00;
  (*block)[1] = 0x01;
  (*block)[k - length - 1] = 0x00;
  if (length) memcpy(block->data() + (k - length), data, length);
  return true;
}

CK_RV Sign(CK_SESSION_HANDLE h, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
           CK_ULONG_PTR signature_length) {
  Entry e("C_Sign");
  e.Handle(h);
  e.Data(data, length);
  e.Length(signature_length, signature);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  Operation& op = s->sign;
  if (op.kind == OpKind::kNone) return e.Return(CKR_OPERATION_NOT_INITIALIZED);
  e.Object(op.key);
  if ((!data && length) || !signature_length) {
    op = Operation();
    return e.Return(CKR_ARGUMENTS_BAD);
  }
  Object* key = OperationKey(*s, op);
  Bytes result;
  CK_RV rv = CKR_OK;
  if (!key) {
    rv = CKR_KEY_HANDLE_INVALID;
  } else if (!UseRealRsa(*key)) {
    result = Scripted(SP_OP_SIGN, data, length);
  } else if (op.kind == OpKind::kRsaRaw) {
    rv = RsaPrivate(*key, data, length, &result);
  } else {
    Bytes block;
    const Attribute* n = key->Find(CKA_MODULUS);
    size_t k = 0;
    if (n) {
      k = n->value.size();
      for (size_t i = 0; i < n->value.size() && n->value[i] == 0; ++i) --k;
    }
    if (!Type1Block(data, length, k, &block))
      rv = CKR_DATA_LEN_RANGE;
    else
      rv = RsaPrivate(*key, block.data(), block.size(), &result);
  }
  if (rv != CKR_OK) {
    op = Operation();
    return e.Return(rv);
  }
  bool done;
  rv = Deliver(result, signature, signature_length, &done);
  if (done) op = Operation();
  return e.Return(rv);
}

CK_RV SignUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return NotSupported("C_SignUpdate"); }
CK_RV SignFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported("C_SignFinal");
}
CK_RV SignRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  return NotSupported("C_SignRecoverInit");
}
CK_RV SignRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported("C_SignRecover");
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

CK_RV GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  Entry e("C_GetFunctionList");
  if (e.faulted()) return e.Return(e.fault_rv());
  if (!list) return e.Return(CKR_ARGUMENTS_BAD);
  *list = &kFunctions;
  return e.Return(CKR_OK);
}

}  // namespace
}  // namespace sp

extern "C" SP_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  return sp::GetFunctionList(list);
}
