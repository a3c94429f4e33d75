// Writing and clearing the objects of a card. Templates are built in the
// order the token and other applications expect; booleans are one byte.
#include "token/write.h"

#include <cstring>

#include "interface/config.h"
#include "log/log.h"
#include "token/cryptoki.h"
#include "token/objects.h"
#include "token/session.h"

namespace zul {

namespace {

constexpr CK_ULONG kSearchRoom = 10;
// A provider that claims to destroy objects but keeps them must not make
// DestroyObject loop for ever.
constexpr int kMaxDestroyRounds = 100;

CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const void* value, CK_ULONG length) {
  return CK_ATTRIBUTE{type, const_cast<void*>(value), length};
}

// Values a search template points at; they live as long as the search.
struct SearchValues {
  CK_OBJECT_CLASS object_class;
  CK_KEY_TYPE key_type;
  CK_CERTIFICATE_TYPE certificate_type;
};

// The search template of `kind` (3 attributes, 2 for a data object); 0 for
// an unknown kind.
CK_ULONG SearchTemplate(uint32_t kind, const char* label, uint32_t label_length, SearchValues* v,
                        CK_ATTRIBUTE t[3]) {
  v->key_type = CKK_RSA;
  v->certificate_type = CKC_X_509;
  switch (kind) {
    case kKindPrivateKey:
    case kKindPublicKey:
      v->object_class = kind == kKindPrivateKey ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY;
      t[0] = Attr(CKA_KEY_TYPE, &v->key_type, sizeof v->key_type);
      t[1] = Attr(CKA_CLASS, &v->object_class, sizeof v->object_class);
      t[2] = Attr(CKA_LABEL, label, label_length);
      return 3;
    case kKindCertificate:
      v->object_class = CKO_CERTIFICATE;
      t[0] = Attr(CKA_CLASS, &v->object_class, sizeof v->object_class);
      t[1] = Attr(CKA_CERTIFICATE_TYPE, &v->certificate_type, sizeof v->certificate_type);
      t[2] = Attr(CKA_LABEL, label, label_length);
      return 3;
    case kKindData:
      v->object_class = CKO_DATA;
      t[0] = Attr(CKA_CLASS, &v->object_class, sizeof v->object_class);
      t[1] = Attr(CKA_LABEL, label, label_length);
      return 2;
    default:
      return 0;
  }
}

// One search with room for ten handles. Provider failures are logged with
// `who` unless `quiet`.
Result Search(CryptContext* context, const char* who, bool quiet, uint32_t kind, const char* label,
              uint32_t label_length, CK_OBJECT_HANDLE handles[kSearchRoom], CK_ULONG* count) {
  SearchValues values;
  CK_ATTRIBUTE t[3];
  CK_ULONG n = SearchTemplate(kind, label, label_length, &values, t);
  if (n == 0) return kErrInput;
  CK_FUNCTION_LIST* f = context->pFunctionList;
  const char* name = context->library_name;
  *count = 0;
  CK_RV rv = f->C_FindObjectsInit(context->session, t, n);
  if (rv != CKR_OK) {
    if (!quiet) WriteLog(who, name, "C_FindObjectsInit 失败", static_cast<uint32_t>(rv));
    return WithProviderValue(kErrFindInit, rv);
  }
  rv = f->C_FindObjects(context->session, handles, kSearchRoom, count);
  if (rv != CKR_OK) {
    if (!quiet) WriteLog(who, name, "C_FindObjects 失败", static_cast<uint32_t>(rv));
    return WithProviderValue(kErrFind, rv);
  }
  // Never trust a count beyond the room we gave.
  if (*count > kSearchRoom) *count = kSearchRoom;
  rv = f->C_FindObjectsFinal(context->session);
  if (rv != CKR_OK) {
    if (!quiet) WriteLog(who, name, "C_FindObjectsFinal 失败", static_cast<uint32_t>(rv));
    return WithProviderValue(kErrFindFinal, rv);
  }
  return kOk;
}

// Exactly one object of `kind` under `label`, else 0x220000 + count.
Result SearchOne(CryptContext* context, const char* who, bool quiet, uint32_t kind,
                 const char* label, uint32_t label_length, CK_OBJECT_HANDLE* object) {
  CK_OBJECT_HANDLE handles[kSearchRoom];
  CK_ULONG count = 0;
  Result r = Search(context, who, quiet, kind, label, label_length, handles, &count);
  if (r != kOk) return r;
  if (count != 1) return kErrObjectCount + static_cast<uint32_t>(count);
  *object = handles[0];
  return kOk;
}

Result Preconditions(const CryptContext* context) {
  if (context->session == 0) return kErrSessionHandle;
  if (context->pFunctionList == nullptr) return kErrFunctionList;
  return kOk;
}

bool Destroyed(Result r) { return r == kOk || r == kErrObjectCount; }

struct ClearStep {
  uint32_t bit;
  const char* suffix;
  bool key_pair;
  const char* message;
};

constexpr ClearStep kClearSteps[] = {
    {kMaskEncryptionKey, kSuffixEncryptionKey, true, "销毁RSAKey1对象失败"},
    {kMaskSigningKey, kSuffixSigningKey, true, "销毁RSAKey2对象失败"},
    {kMaskCaCert, kSuffixCaCert, false, "销毁Cert0对象失败"},
    {kMaskEncryptionCert, kSuffixEncryptionCert, false, "销毁Cert1对象失败"},
    {kMaskSigningCert, kSuffixSigningCert, false, "销毁Cert2对象失败"},
};

}  // namespace

Result DestroyObject(CryptContext* context, const char* label, uint32_t label_length,
                     uint32_t kind) {
  Result r = Preconditions(context);
  if (r != kOk) return r;
  if (kind < kKindCertificate || kind > kKindData) return kErrInput;
  CK_FUNCTION_LIST* f = context->pFunctionList;
  bool any = false;
  // Search again after a full batch: stale objects must not survive an issue.
  for (int round = 0; round < kMaxDestroyRounds; ++round) {
    CK_OBJECT_HANDLE handles[kSearchRoom];
    CK_ULONG count = 0;
    r = Search(context, "DestroyObject", false, kind, label, label_length, handles, &count);
    if (r != kOk) return r;
    if (count == 0) break;
    for (CK_ULONG i = 0; i < count; ++i) {
      CK_RV rv = f->C_DestroyObject(context->session, handles[i]);
      if (rv != CKR_OK) {
        WriteLog("DestroyObject", context->library_name, "C_DestroyObject 失败",
                 static_cast<uint32_t>(rv));
        return WithProviderValue(kErrDestroyObject, rv);
      }
    }
    any = true;
    if (count < kSearchRoom) break;
  }
  return any ? kOk : kErrObjectCount;
}

Result WriteCertificate(CryptContext* context, const char* label, uint32_t label_length,
                        const uint8_t* key_id, uint32_t key_id_length, const uint8_t* certificate,
                        uint32_t certificate_length) {
  Result r = Preconditions(context);
  if (r != kOk) return r;
  r = DestroyObject(context, label, label_length, kKindCertificate);
  if (!Destroyed(r)) {
    WriteLog("WriteCertificate", "DestroyObject", "清除证书对象失败", r);
    return r;
  }
  CK_OBJECT_CLASS object_class = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE certificate_type = CKC_X_509;
  CK_BBOOL yes = CK_TRUE;
  CK_BBOOL no = CK_FALSE;
  CK_ATTRIBUTE t[] = {
      Attr(CKA_CLASS, &object_class, sizeof object_class),
      Attr(CKA_CERTIFICATE_TYPE, &certificate_type, sizeof certificate_type),
      Attr(CKA_VALUE, certificate, certificate_length),
      Attr(CKA_TOKEN, &yes, 1),
      Attr(CKA_LABEL, label, label_length),
      Attr(CKA_SUBJECT, kCertificateSubject, sizeof kCertificateSubject),
      Attr(CKA_ID, key_id, key_id_length),
      Attr(CKA_PRIVATE, &no, 1),
  };
  CK_OBJECT_HANDLE object = 0;
  CK_RV rv =
      context->pFunctionList->C_CreateObject(context->session, t, sizeof t / sizeof t[0], &object);
  if (rv != CKR_OK) {
    WriteLog("WriteCertificate", context->library_name, "C_CreateObject 失败",
             static_cast<uint32_t>(rv));
    return WithProviderValue(kErrCreateObject, rv);
  }
  return kOk;
}

Result WritePVK(CryptContext* context, const char* label, uint32_t label_length,
                const uint8_t* key_id, uint32_t key_id_length, const uint8_t* buffer,
                uint32_t buffer_length, const RSAKeyPartTable table) {
  Result r = Preconditions(context);
  if (r != kOk) return r;
  r = DestroyObject(context, label, label_length, kKindPrivateKey);
  if (!Destroyed(r)) {
    WriteLog("WritePVK", "DestroyObject", "销毁RSA私钥失败", r);
    return r;
  }
  r = DestroyObject(context, label, label_length, kKindPublicKey);
  if (!Destroyed(r)) {
    WriteLog("WritePVK", "DestroyObject", "销毁RSA公钥失败", r);
    return r;
  }
  if (buffer == nullptr || (table[7] >> 16) + (table[7] & 0xFFFF) != buffer_length)
    return kErrInput;
  // Every component must lie inside the buffer, not only the last one.
  for (int i = 0; i < 8; ++i)
    if ((table[i] >> 16) + (table[i] & 0xFFFF) > buffer_length) return kErrInput;
  auto part = [&](int i) { return buffer + (table[i] >> 16); };
  auto size = [&](int i) { return static_cast<CK_ULONG>(table[i] & 0xFFFF); };

  CK_FUNCTION_LIST* f = context->pFunctionList;
  CK_OBJECT_CLASS private_class = CKO_PRIVATE_KEY;
  CK_OBJECT_CLASS public_class = CKO_PUBLIC_KEY;
  CK_KEY_TYPE key_type = CKK_RSA;
  CK_BBOOL yes = CK_TRUE;
  CK_BBOOL no = CK_FALSE;
  CK_ATTRIBUTE private_template[] = {
      Attr(CKA_CLASS, &private_class, sizeof private_class),
      Attr(CKA_KEY_TYPE, &key_type, sizeof key_type),
      Attr(CKA_LABEL, label, label_length),
      Attr(CKA_ID, key_id, key_id_length),
      Attr(CKA_DECRYPT, &yes, 1),
      Attr(CKA_SIGN, &no, 1),
      Attr(CKA_PRIVATE, &yes, 1),
      Attr(CKA_SENSITIVE, &yes, 1),
      Attr(CKA_TOKEN, &yes, 1),
      Attr(CKA_MODULUS, part(0), size(0)),
      Attr(CKA_PUBLIC_EXPONENT, part(1), size(1)),
      Attr(CKA_PRIVATE_EXPONENT, part(2), size(2)),
      Attr(CKA_PRIME_1, part(3), size(3)),
      Attr(CKA_PRIME_2, part(4), size(4)),
      Attr(CKA_EXPONENT_1, part(5), size(5)),
      Attr(CKA_EXPONENT_2, part(6), size(6)),
      Attr(CKA_COEFFICIENT, part(7), size(7)),
  };
  CK_OBJECT_HANDLE object = 0;
  CK_RV rv = f->C_CreateObject(context->session, private_template,
                               sizeof private_template / sizeof private_template[0], &object);
  if (rv != CKR_OK) {
    WriteLog("WritePVK", context->library_name, "C_CreateObject 失败", static_cast<uint32_t>(rv));
    return WithProviderValue(kErrCreateObject, rv);
  }

  // Some tokens derive the public key from the private one.
  CK_OBJECT_HANDLE handles[kSearchRoom];
  CK_ULONG count = 0;
  r = Search(context, "WritePVK", false, kKindPublicKey, label, label_length, handles, &count);
  if (r != kOk) return r;
  if (count == 1) return kOk;
  if (count > 1) return kErrObjectCount + static_cast<uint32_t>(count);
  CK_ATTRIBUTE public_template[] = {
      Attr(CKA_CLASS, &public_class, sizeof public_class),
      Attr(CKA_KEY_TYPE, &key_type, sizeof key_type),
      Attr(CKA_LABEL, label, label_length),
      Attr(CKA_ID, key_id, key_id_length),
      Attr(CKA_ENCRYPT, &yes, 1),
      Attr(CKA_VERIFY, &no, 1),
      Attr(CKA_TOKEN, &yes, 1),
      Attr(CKA_WRAP, &yes, 1),
      Attr(CKA_MODULUS, part(0), size(0)),
      Attr(CKA_PUBLIC_EXPONENT, part(1), size(1)),
  };
  rv = f->C_CreateObject(context->session, public_template,
                         sizeof public_template / sizeof public_template[0], &object);
  if (rv != CKR_OK) {
    WriteLog("WritePVK", context->library_name, "C_CreateObject 失败", static_cast<uint32_t>(rv));
    return WithProviderValue(kErrCreateObject, rv);
  }
  return kOk;
}

Result Crypt_ClearRsaObjects(CryptContext* context, uint32_t mask) {
  Result r = Preconditions(context);
  if (r != kOk) return r;
  for (const ClearStep& step : kClearSteps) {
    if ((mask & step.bit) == 0) continue;
    char label[kMaxLabelLength + 1];
    uint32_t length = MakeLabel(context->container_name, step.suffix, label);
    if (length == 0) return kErrInput;
    r = DestroyObject(context, label, length, step.key_pair ? kKindPrivateKey : kKindCertificate);
    if (step.key_pair && Destroyed(r)) r = DestroyObject(context, label, length, kKindPublicKey);
    if (!Destroyed(r)) {
      WriteLog("Crypt_ClearRsaObjects", "DestroyObject", step.message, r);
      return r;
    }
  }
  return kOk;
}

Result UpdateKeyUsage(CryptContext* context, const char* label, uint32_t label_length,
                      uint32_t flags) {
  Result r = Preconditions(context);
  if (r != kOk) return r;
  CK_FUNCTION_LIST* f = context->pFunctionList;
  CK_BBOOL sign = (flags & kUsageSign) ? CK_TRUE : CK_FALSE;
  CK_BBOOL encrypt = (flags & kUsageEncrypt) ? CK_TRUE : CK_FALSE;

  CK_OBJECT_HANDLE object = 0;
  r = SearchOne(context, "UpdateKeyUsage", false, kKindPublicKey, label, label_length, &object);
  if (r != kOk) return r;
  CK_ATTRIBUTE public_usage[] = {Attr(CKA_VERIFY, &sign, 1), Attr(CKA_ENCRYPT, &encrypt, 1)};
  CK_RV rv = f->C_SetAttributeValue(context->session, object, public_usage, 2);
  if (rv != CKR_OK) {
    WriteLog("UpdateKeyUsage", context->library_name, "C_SetAttributeValue 失败",
             static_cast<uint32_t>(rv));
    return WithProviderValue(kErrSetAttribute, rv);
  }

  r = SearchOne(context, "UpdateKeyUsage", false, kKindPrivateKey, label, label_length, &object);
  if (r != kOk) return r;
  CK_ATTRIBUTE private_usage[] = {Attr(CKA_SIGN, &sign, 1), Attr(CKA_DECRYPT, &encrypt, 1)};
  rv = f->C_SetAttributeValue(context->session, object, private_usage, 2);
  if (rv != CKR_OK) {
    WriteLog("UpdateKeyUsage", context->library_name, "C_SetAttributeValue 失败",
             static_cast<uint32_t>(rv));
    return WithProviderValue(kErrSetAttribute, rv);
  }
  return kOk;
}

Result SetKeyIDAttribute(CryptContext* context, const char* label, uint32_t label_length,
                         uint32_t kind, const uint8_t* key_id, uint32_t key_id_length) {
  Result r = Preconditions(context);
  if (r != kOk) return r;
  if (kind < kKindCertificate || kind > kKindPrivateKey) return kErrInput;
  CK_OBJECT_HANDLE object = 0;
  r = SearchOne(context, "SetKeyIDAttribute", true, kind, label, label_length, &object);
  if (r != kOk) return r;
  CK_ATTRIBUTE id = Attr(CKA_ID, key_id, key_id_length);
  CK_RV rv = context->pFunctionList->C_SetAttributeValue(context->session, object, &id, 1);
  if (rv != CKR_OK) return WithProviderValue(kErrSetAttribute, rv);
  return kOk;
}

Result Crypt_WriteCardFinal(CryptContext* context) {
  if (context->session == 0) return kErrSessionHandle;
  if (context->pFunctionList == nullptr) return kErrFunctionList;
  if (context->LoginID == 0) return kErrLoginId;
  if (context->SessionID == 0) return kErrSessionId;
  const int place = FindSessionPlace(context->SessionID);
  if (place < 0) return kErrTokenTableFull;
  CK_FUNCTION_LIST* f = context->pFunctionList;
  CK_RV rv = f->C_Logout(context->session);
  if (rv != CKR_OK) {
    WriteLog("Crypt_WriteCardFinal", context->library_name, "C_Logout 失败",
             static_cast<uint32_t>(rv));
    return WithProviderValue(kErrLogout, rv);
  }
  context->LoginID = 0;
  rv = f->C_CloseSession(context->session);
  if (rv != CKR_OK) {
    WriteLog("Crypt_WriteCardFinal", context->library_name, "C_CloseSession 失败",
             static_cast<uint32_t>(rv));
    return WithProviderValue(kErrCloseSession, rv);
  }
  FreeSessionPlace(place);
  context->SessionID = 0;
  context->session = 0;
  context->pFunctionList = nullptr;
  return kOk;
}

}  // namespace zul
