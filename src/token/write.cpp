// Writing and clearing the objects of a card. Templates are built in the
// order the token and other applications expect; booleans are one byte.
#include "token/write.h"

#include <cstring>
#include <new>

#include "log/log.h"
#include "token/cryptoki.h"
#include "token/objects.h"
#include "token/provider_call.h"
#include "token/provider_table.h"
#include "token/session.h"

namespace zul {

namespace {

// A provider that claims to destroy objects but keeps them must not make
// DestroyObject loop for ever.
constexpr int kMaxDestroyRounds = 100;

// The search template of a kind number (1 to 4).
ObjectKind KindOf(uint32_t kind) {
  switch (kind) {
    case kKindCertificate:
      return ObjectKind::kCertificate;
    case kKindPublicKey:
      return ObjectKind::kPublicKey;
    case kKindPrivateKey:
      return ObjectKind::kPrivateKey;
    // Every number outside 1 to 3 lands here, 0 and 5 included. Callers must therefore check the
    // range first, or a bad kind would act on data objects.
    default:
      return ObjectKind::kData;
  }
}

// Exactly one object of `kind` under `label`, else 0x220000 + count.
Result SearchOne(CryptContext* context, const char* who, uint32_t kind, LabelSpan label,
                 CK_OBJECT_HANDLE* object) {
  CK_OBJECT_HANDLE handles[kSearchRoom];
  CK_ULONG count = 0;
  Result r = SearchObjects(context, who, KindOf(kind), label.text, label.length, handles, &count);
  if (r != kOk) return r;
  // Three matches give 0x220003 and none gives 0x220000, so the caller can read the count from the
  // low part of the code. `object` is left unwritten in both cases.
  if (count != 1) return kErrObjectCount + static_cast<uint32_t>(count);
  *object = handles[0];
  return kOk;
}

// Accepts only the bare 0x220000 that DestroyObject gives when it found nothing. A code with a
// count added, such as 0x220002, still counts as a failure.
bool Destroyed(Result r) { return r == kOk || r == kErrObjectCount; }

// Shared by DestroyObject and ReplaceCertificate, so a failed destroy is reported under the name
// DestroyObject whichever of them asked for it.
Result DestroyHandle(CryptContext* context, CK_OBJECT_HANDLE object) {
  return ProviderResult(context->pFunctionList->C_DestroyObject(context->session, object),
                        kErrDestroyObject, "DestroyObject", context->library_name,
                        "C_DestroyObject 失败");
}

// One row of the clearing table: the mask bit that selects it, the suffix that makes the label
// from the container name, and the message logged on failure. With `key_pair` set, two objects
// share the label, a private and a public key.
struct ClearStep {
  uint32_t bit;
  const char* suffix;
  bool key_pair;
  const char* message;
};

// Rows run from top to bottom, whatever the bit values. Mask 0x11 clears the encryption key pair
// first and then the CA certificate; if the key pair fails, the certificate is not touched.
constexpr ClearStep kClearSteps[] = {
    {kMaskEncryptionKey, kSuffixEncryptionKey, true, "销毁RSAKey1对象失败"},
    {kMaskSigningKey, kSuffixSigningKey, true, "销毁RSAKey2对象失败"},
    {kMaskCaCert, kSuffixCaCert, false, "销毁Cert0对象失败"},
    {kMaskEncryptionCert, kSuffixEncryptionCert, false, "销毁Cert1对象失败"},
    {kMaskSigningCert, kSuffixSigningCert, false, "销毁Cert2对象失败"},
};

}  // namespace

Result DestroyObject(CryptContext* context, LabelSpan label, uint32_t kind) {
  Result r = RequireSession(context);
  if (r != kOk) return r;
  // Must come before KindOf, which would turn an unknown number into a search for data objects and
  // have those destroyed.
  if (kind < kKindCertificate || kind > kKindData) return kErrInput;
  bool any = false;
  // Search again after a full batch: stale objects must not survive an issue.
  for (int round = 0; round < kMaxDestroyRounds; ++round) {
    CK_OBJECT_HANDLE handles[kSearchRoom];
    CK_ULONG count = 0;
    r = SearchObjects(context, "DestroyObject", KindOf(kind), label.text, label.length, handles,
                      &count);
    if (r != kOk) return r;
    if (count == 0) break;
    // The first refusal ends the whole call with the provider's failure. Objects destroyed before
    // it stay destroyed, so a repeated call goes on with what is left.
    for (CK_ULONG i = 0; i < count; ++i)
      if (Result destroyed = DestroyHandle(context, handles[i])) return destroyed;
    any = true;
    // A batch that did not fill the room was the last one, which saves a further search. A batch
    // of exactly kSearchRoom may hide more, so the loop asks again.
    if (count < kSearchRoom) break;
  }
  // `any` remembers earlier rounds: a full batch followed by an empty search is still kOk, and
  // only a label that was empty from the start gives 0x220000.
  return any ? kOk : kErrObjectCount;
}

namespace {

// Creates a certificate object under `label` beside whatever is there.
Result CreateCertificate(CryptContext* context, LabelSpan label, ByteSpan key_id,
                         ByteSpan certificate, CK_OBJECT_HANDLE* object) {
  // The template holds the addresses of these locals, not their values, so they must stay alive
  // until C_CreateObject has returned.
  CK_OBJECT_CLASS object_class = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE certificate_type = CKC_X_509;
  CK_BBOOL yes = CK_TRUE;
  CK_BBOOL no = CK_FALSE;
  CK_ATTRIBUTE t[] = {
      Attr(CKA_CLASS, &object_class, sizeof object_class),
      Attr(CKA_CERTIFICATE_TYPE, &certificate_type, sizeof certificate_type),
      Attr(CKA_VALUE, certificate.data, certificate.length),
      Attr(CKA_TOKEN, &yes, 1),
      Attr(CKA_LABEL, label.text, label.length),
      Attr(CKA_SUBJECT, kCertificateSubject, sizeof kCertificateSubject),
      Attr(CKA_ID, key_id.data, key_id.length),
      Attr(CKA_PRIVATE, &no, 1),
  };
  *object = 0;
  return ProviderResult(
      context->pFunctionList->C_CreateObject(context->session, t, sizeof t / sizeof t[0], object),
      kErrCreateObject, "WriteCertificate", context->library_name, "C_CreateObject 失败");
}

// Destroys every object of `kind` under `label`; none there is no failure.
// A failure is logged under `who` with `message`.
Result Clear(CryptContext* context, const char* who, LabelSpan label, uint32_t kind,
             const char* message) {
  Result r = DestroyObject(context, label, kind);
  if (Destroyed(r)) return kOk;
  WriteLog(who, "DestroyObject", message, r);
  return r;
}

}  // namespace

Result WriteCertificate(CryptContext* context, LabelSpan label, ByteSpan key_id,
                        ByteSpan certificate) {
  Result r = RequireSession(context);
  if (r != kOk) return r;
  // The old certificates go before the new one is created, so a failed creation leaves the label
  // empty. ReplaceCertificate works in the opposite order.
  r = Clear(context, "WriteCertificate", label, kKindCertificate, "清除证书对象失败");
  if (r != kOk) return r;
  CK_OBJECT_HANDLE object = 0;
  return CreateCertificate(context, label, key_id, certificate, &object);
}

Result FindEveryCertificate(CryptContext* context, LabelSpan label, HandleList* list) {
  Result r = RequireSession(context);
  if (r != kOk) return r;
  // Reset before the allocation, so that a list used before does not keep its old count beside a
  // null array when memory runs out.
  list->count = 0;
  list->handles.reset(new (std::nothrow) CK_OBJECT_HANDLE[kMaxReplacedCertificates + kSearchRoom]);
  if (!list->handles) return kErrNoMemory;
  // Room for the last batch that goes past the limit.
  r = SearchObjects(context, "DestroyObject", ObjectKind::kCertificate, label.text, label.length,
                    list->handles.get(), &list->count, kMaxReplacedCertificates + kSearchRoom);
  if (r != kOk) return r;
  // Exactly 1000 certificates pass; 1001 give 0x2203E9 (0x220000 + 0x3E9).
  if (list->count > kMaxReplacedCertificates)
    return kErrObjectCount + static_cast<uint32_t>(list->count);
  return kOk;
}

Result ReplaceCertificate(CryptContext* context, LabelSpan label, ByteSpan key_id,
                          ByteSpan certificate, ReplaceStep* failed) {
  *failed = ReplaceStep::kOld;
  // The list must be taken before the new certificate is created. A search made afterwards would
  // find the new one as well, and the loop below would destroy it with the others.
  HandleList old;
  Result r = FindEveryCertificate(context, label, &old);
  if (r != kOk) return r;

  CK_OBJECT_HANDLE created = 0;
  r = CreateCertificate(context, label, key_id, certificate, &created);
  if (r != kOk) {
    *failed = ReplaceStep::kCreate;
    return r;
  }
  // With nothing under the label before, the count is 0 and this only adds the new certificate. A
  // failure in this loop is reported as kOld, set at the top.
  for (CK_ULONG i = 0; i < old.count; ++i) {
    r = DestroyHandle(context, old.handles[i]);
    if (r != kOk) {
      // The old certificate stays in force; the new one goes again. Should
      // that fail too, the label holds both, never none.
      DestroyHandle(context, created);
      // Gives the reason the old certificate could not be destroyed, not the outcome of the undo.
      // Of three old ones where the second refuses, the first is already gone while the second and
      // third remain.
      return r;
    }
  }
  *failed = ReplaceStep::kNone;
  return kOk;
}

Result WritePVK(CryptContext* context, LabelSpan label, ByteSpan key_id, ByteSpan parts,
                const RSAKeyPartTable table) {
  Result r = RequireSession(context);
  if (r != kOk) return r;
  r = Clear(context, "WritePVK", label, kKindPrivateKey, "销毁RSA私钥失败");
  if (r == kOk) r = Clear(context, "WritePVK", label, kKindPublicKey, "销毁RSA公钥失败");
  if (r != kOk) return r;
  const uint8_t* const buffer = parts.data;
  const uint32_t buffer_length = parts.length;
  // Each table entry packs an offset in the high 16 bits and a length in the low 16. An entry 7 of
  // 0x04800040 means offset 1152 and length 64, so the buffer must be exactly 1216 bytes. The sum
  // of two 16-bit values cannot overflow.
  if (buffer == nullptr || (table[7] >> 16) + (table[7] & 0xFFFF) != buffer_length)
    return kErrInput;
  // Every component must lie inside the buffer, not only the last one.
  for (int i = 0; i < 8; ++i)
    if ((table[i] >> 16) + (table[i] & 0xFFFF) > buffer_length) return kErrInput;
  // Usable only after the bounds checks above. The pointers go straight into the templates, so
  // `parts` must stay unchanged until the last creation.
  auto part = [&](int i) { return buffer + (table[i] >> 16); };
  auto size = [&](int i) { return static_cast<CK_ULONG>(table[i] & 0xFFFF); };

  CK_FUNCTION_LIST* f = context->pFunctionList;
  CK_OBJECT_CLASS private_class = CKO_PRIVATE_KEY;
  CK_OBJECT_CLASS public_class = CKO_PUBLIC_KEY;
  CK_KEY_TYPE key_type = CKK_RSA;
  CK_BBOOL yes = CK_TRUE;
  CK_BBOOL no = CK_FALSE;
  // A new pair starts for decryption and encryption only, with signing and verifying off.
  // UpdateKeyUsage changes that afterwards.
  CK_ATTRIBUTE private_template[] = {
      Attr(CKA_CLASS, &private_class, sizeof private_class),
      Attr(CKA_KEY_TYPE, &key_type, sizeof key_type),
      Attr(CKA_LABEL, label.text, label.length),
      Attr(CKA_ID, key_id.data, key_id.length),
      Attr(CKA_DECRYPT, &yes, 1),
      Attr(CKA_SIGN, &no, 1),
      Attr(CKA_PRIVATE, &yes, 1),
      Attr(CKA_SENSITIVE, &yes, 1),
      // Never leaves the card, whatever a provider's default would be.
      Attr(CKA_EXTRACTABLE, &no, 1),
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
  // Both halves are created alike; a failure is logged as the creation's.
  auto create = [&](CK_ATTRIBUTE* t, CK_ULONG n) {
    return ProviderResult(f->C_CreateObject(context->session, t, n, &object), kErrCreateObject,
                          "WritePVK", context->library_name, "C_CreateObject 失败");
  };
  // The private half goes first because the search below has to see whether the token made a
  // public key from it.
  r = create(private_template, sizeof private_template / sizeof private_template[0]);
  if (r != kOk) return r;

  // Some tokens derive the public key from the private one.
  CK_OBJECT_HANDLE handles[kSearchRoom];
  CK_ULONG count = 0;
  r = SearchObjects(context, "WritePVK", ObjectKind::kPublicKey, label.text, label.length, handles,
                    &count);
  if (r != kOk) return r;
  // Clear removed the older public keys under this label, so a single match is taken as the
  // derived one and keeps the attributes the token gave it.
  if (count == 1) return kOk;
  if (count > 1) return kErrObjectCount + static_cast<uint32_t>(count);
  CK_ATTRIBUTE public_template[] = {
      Attr(CKA_CLASS, &public_class, sizeof public_class),
      Attr(CKA_KEY_TYPE, &key_type, sizeof key_type),
      Attr(CKA_LABEL, label.text, label.length),
      Attr(CKA_ID, key_id.data, key_id.length),
      Attr(CKA_ENCRYPT, &yes, 1),
      Attr(CKA_VERIFY, &no, 1),
      Attr(CKA_TOKEN, &yes, 1),
      Attr(CKA_WRAP, &yes, 1),
      Attr(CKA_MODULUS, part(0), size(0)),
      Attr(CKA_PUBLIC_EXPONENT, part(1), size(1)),
  };
  return create(public_template, sizeof public_template / sizeof public_template[0]);
}

Result Crypt_ClearRsaObjects(CryptContext* context, uint32_t mask) {
  Result r = RequireSession(context);
  if (r != kOk) return r;
  const char* who = "Crypt_ClearRsaObjects";
  for (const ClearStep& step : kClearSteps) {
    if ((mask & step.bit) == 0) continue;
    char label[kMaxLabelLength + 1];
    uint32_t length = MakeLabel(context->container_name, step.suffix, label);
    // Ends the call without a search. Rows handled in earlier passes stay cleared.
    if (length == 0) return kErrInput;
    const LabelSpan span = {label, length};
    r = Clear(context, who, span, step.key_pair ? kKindPrivateKey : kKindCertificate, step.message);
    // The public half is tried only after the private half is gone or was never there; a pair with
    // one half missing is cleared without failure.
    if (r == kOk && step.key_pair) r = Clear(context, who, span, kKindPublicKey, step.message);
    if (r != kOk) return r;
  }
  return kOk;
}

Result UpdateKeyUsage(CryptContext* context, LabelSpan label, uint32_t flags) {
  Result r = RequireSession(context);
  if (r != kOk) return r;
  CK_FUNCTION_LIST* f = context->pFunctionList;
  // Both usages are written on every call, so a flag left out switches its usage off. Flags 0x2
  // turn signing and verifying on, and encryption and decryption off.
  CK_BBOOL sign = (flags & kUsageSign) ? CK_TRUE : CK_FALSE;
  CK_BBOOL encrypt = (flags & kUsageEncrypt) ? CK_TRUE : CK_FALSE;
  // The public half verifies and encrypts, the private half signs and decrypts.
  const struct {
    uint32_t kind;
    CK_ATTRIBUTE_TYPE sign_usage;
    CK_ATTRIBUTE_TYPE encrypt_usage;
  } halves[] = {{kKindPublicKey, CKA_VERIFY, CKA_ENCRYPT},
                {kKindPrivateKey, CKA_SIGN, CKA_DECRYPT}};
  // The public key is changed first. If the private key is then missing or doubled, the call fails
  // with the public half already updated.
  for (const auto& half : halves) {
    CK_OBJECT_HANDLE object = 0;
    r = SearchOne(context, "UpdateKeyUsage", half.kind, label, &object);
    if (r != kOk) return r;
    CK_ATTRIBUTE usage[] = {Attr(half.sign_usage, &sign, 1), Attr(half.encrypt_usage, &encrypt, 1)};
    r = ProviderResult(f->C_SetAttributeValue(context->session, object, usage, 2), kErrSetAttribute,
                       "UpdateKeyUsage", context->library_name, "C_SetAttributeValue 失败");
    if (r != kOk) return r;
  }
  return kOk;
}

Result SetKeyIDAttribute(CryptContext* context, LabelSpan label, uint32_t kind, ByteSpan key_id) {
  Result r = RequireSession(context);
  if (r != kOk) return r;
  // Data objects, kind 4, are refused here although DestroyObject takes them.
  if (kind < kKindCertificate || kind > kKindPrivateKey) return kErrInput;
  CK_OBJECT_HANDLE object = 0;
  r = SearchOne(context, nullptr, kind, label, &object);
  if (r != kOk) return r;
  CK_ATTRIBUTE id = Attr(CKA_ID, key_id.data, key_id.length);
  // Called directly instead of through ProviderResult, which takes names and a message for the
  // log. The provider's own answer travels inside the returned code instead.
  CK_RV rv = context->pFunctionList->C_SetAttributeValue(context->session, object, &id, 1);
  if (rv != CKR_OK) return WithProviderValue(kErrSetAttribute, rv);
  return kOk;
}

Result Crypt_WriteCardFinal(CryptContext* context) {
  if (Result r = RequireSession(context)) return r;
  if (context->LoginID == 0) return kErrLoginId;
  if (context->SessionID == 0) return kErrSessionId;
  // Looked up while the context still has its SessionID, since EndSession needs the place to free
  // and empties the context when it succeeds.
  const int place = FindSessionPlace(context->SessionID);
  if (place < 0) return kErrTokenTableFull;
  return EndSession("Crypt_WriteCardFinal", context, place, true);
}

}  // namespace zul
