// Changing the objects of a logged-in token while a card is issued:
// destroying old objects, writing certificates and an RSA key pair, setting
// key identifiers and key usages, and the final logout.
#pragma once
#include <cstdint>
#include <memory>

#include "crypto/bytes.h"
#include "crypto/rsa.h"
#include "log/errors.h"
#include "token/context.h"
#include "token/cryptoki.h"
#include "token/objects.h"

namespace zul {

// Labels travel as LabelSpan and key identifiers, certificates and key parts
// as ByteSpan, so a label and a key identifier cannot change places.

// Object kinds of DestroyObject and SetKeyIDAttribute.
constexpr uint32_t kKindCertificate = 1;
constexpr uint32_t kKindPublicKey = 2;
constexpr uint32_t kKindPrivateKey = 3;
constexpr uint32_t kKindData = 4;  // DestroyObject only

// Bits of CardObjectMask, one per issuing object.
constexpr uint32_t kMaskCaCert = 0x01;
constexpr uint32_t kMaskSigningCert = 0x02;
constexpr uint32_t kMaskSigningKey = 0x04;
constexpr uint32_t kMaskEncryptionCert = 0x08;
constexpr uint32_t kMaskEncryptionKey = 0x10;

// Usage flags of UpdateKeyUsage.
constexpr uint32_t kUsageEncrypt = 0x1;
constexpr uint32_t kUsageSign = 0x2;

// The fixed CKA_SUBJECT of written certificates (with its zero byte).
constexpr uint8_t kCertificateSubject[11] = {'M', 'y', ' ', 'S', 'u', 'b', 'j', 'e', 'c', 't', 0};

// Destroys every object of `kind` under `label`. 0x220000 when there was
// none (callers take that as success).
Result DestroyObject(CryptContext* context, LabelSpan label, uint32_t kind);

// Replaces the certificate under `label` by a new certificate object.
Result WriteCertificate(CryptContext* context, LabelSpan label, ByteSpan key_id,
                        ByteSpan certificate);

// Which part of ReplaceCertificate failed.
enum class ReplaceStep {
  kNone,
  kOld,     // finding or destroying the certificates replaced
  kCreate,  // writing the new one
};

// The handles of every certificate under a label.
struct HandleList {
  std::unique_ptr<CK_OBJECT_HANDLE[]> handles;
  CK_ULONG count = 0;
};

// More certificates than this under one label is a provider that never ends
// its search, refused before anything is changed.
constexpr CK_ULONG kMaxReplacedCertificates = 1000;

// Finds every certificate under `label`: one search whose C_FindObjects is
// asked again while it fills the room given. Failures are logged under
// "DestroyObject"; more than kMaxReplacedCertificates is 0x220000 + count.
Result FindEveryCertificate(CryptContext* context, LabelSpan label, HandleList* list);

// Writes a new certificate under `label` first and only then destroys every
// one it replaces (FindEveryCertificate), by their handles; when one of those
// cannot be destroyed the new one is destroyed again. So the label never goes
// without a certificate it had or was given.
Result ReplaceCertificate(CryptContext* context, LabelSpan label, ByteSpan key_id,
                          ByteSpan certificate, ReplaceStep* failed);

// Replaces the RSA key pair under `label` with the components of `parts`
// located by `table` (as GetRSAPrivateKey fills them).
Result WritePVK(CryptContext* context, LabelSpan label, ByteSpan key_id, ByteSpan parts,
                const RSAKeyPartTable table);

// Destroys the issuing objects whose CardObjectMask bits are set in `mask`.
Result Crypt_ClearRsaObjects(CryptContext* context, uint32_t mask);

// Sets sign/verify (kUsageSign) and decrypt/encrypt (kUsageEncrypt) of both
// keys of the pair under `label`.
Result UpdateKeyUsage(CryptContext* context, LabelSpan label, uint32_t flags);

// Sets CKA_ID of the one object of `kind` (1 to 3) under `label`; logs nothing.
Result SetKeyIDAttribute(CryptContext* context, LabelSpan label, uint32_t kind, ByteSpan key_id);

// Logs out and closes the issuing session.
Result Crypt_WriteCardFinal(CryptContext* context);

}  // namespace zul
