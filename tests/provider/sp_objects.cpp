// The scripted provider's object entry points: creating, reading, changing,
// destroying and finding objects.
#include <cstring>

#include "sp_entries.h"

namespace sp {

namespace {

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

}  // namespace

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
  if (Misbehaving(SP_MB_HUGE_LENGTHS)) {
    for (CK_ULONG i = 0; i < count; ++i) tmpl[i].ulValueLen = 0xFFFFFFFFUL;
    rv = CKR_OK;
  }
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
  if (CK_ULONG claimed = Misbehaving(SP_MB_FOUND_COUNT)) n = claimed;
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

}  // namespace sp
