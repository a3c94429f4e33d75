// Card rewrite: the steps that turn a token holding its signing key pair into
// a complete card, and the consistency check of certificates and key pairs.
#include "token/rewrite.h"

#include <cstring>

#include "crypto/bytes.h"
#include "crypto/digest.h"
#include "crypto/rsa.h"
#include "crypto/secure.h"
#include "encoding/certinfo.h"
#include "encoding/der.h"
#include "log/log.h"
#include "platform/platform.h"
#include "token/envelope.h"
#include "token/objects.h"
#include "token/provider_table.h"
#include "token/session.h"
#include "token/write.h"

namespace zul {

namespace {

constexpr uint32_t kKeyIdCapacity = 30;
constexpr uint32_t kPublicKeyCapacity = 1024;
constexpr uint32_t kWorkCapacity = 1024;
constexpr uint32_t kCertReadCapacity = 4000;
constexpr uint32_t kChallengeLength = 80;

const char kRewrite[] = "Crypt_ReWriteCard";
const char kVerify[] = "Crypt_CertKeyCoVerify";

// A certificate's length from its four-byte 30 82 header; a shorter header
// form or a length past the bytes available is refused.
Result CertificateLength(ByteSpan cert, ByteSpan* measured) {
  const uint8_t* p = cert.data;
  if (p == nullptr || cert.length < 4 || p[0] != 0x30 || p[1] != 0x82) return kErrInput;
  const uint32_t length = LoadBe16(p + 2) + 4;
  if (length > cert.length) return kErrInput;
  *measured = ByteSpan{p, length};
  return kOk;
}

// The KMS public key's length from its header (0x81 or 0x82 form).
Result KmsKeyLength(ByteSpan kms_key, ByteSpan* measured) {
  const uint8_t* key = kms_key.data;
  const uint32_t available = kms_key.length;
  if (key == nullptr || available < 3) return kErrInput;
  uint32_t length = 0;
  if (key[1] == 0x81)
    length = uint32_t(key[2]) + 3;
  else if (key[1] == 0x82 && available >= 4)
    length = LoadBe16(key + 2) + 4;
  else
    return kErrInput;
  if (length > available) return kErrInput;
  *measured = ByteSpan{key, length};
  return kOk;
}

// The modulus of a DER RSAPublicKey: the first element inside its SEQUENCE,
// without its sign byte.
Result PublicModulus(const uint8_t* key, uint32_t key_length, uint8_t* modulus,
                     uint32_t* modulus_length) {
  uint32_t value_length = 0, total = 0;
  uint32_t status = getTVL(key, key_length, nullptr, &value_length, &total);
  if (status != 0) return UnderCategory(kErrDer, status);
  const uint32_t header = total - value_length;
  status = getTVL(key + header, key_length - header, modulus, modulus_length, &total);
  if (status != 0) return UnderCategory(kErrDer, status);
  return kOk;
}

// An envelope opener and the name its failures are logged under.
struct Opener {
  const char* name;
  Result (*open)(CryptContext*, const SealedKey&, uint8_t*, uint32_t*);
};

bool FindOpener(uint32_t envelope_type, Opener* opener) {
  switch (envelope_type) {
    case kEnvelopeFormat0:
      *opener = {"Private_OpenEnvelop0", Private_OpenEnvelop0};
      return true;
    case kEnvelopeFormat1:
      *opener = {"Private_OpenEnvelop1", Private_OpenEnvelop1};
      return true;
    case kEnvelopeFormat2:
      *opener = {"Private_OpenEnvelop2", Private_OpenEnvelop2};
      return true;
    case kEnvelopeFormat7:
      *opener = {"Private_OpenEnvData", Private_OpenEnvData};
      return true;
    default:
      return false;
  }
}

// The encryption key pair on its way to the token: what the certificate and
// the envelope give before the token is asked, the opened key and its pair
// test, then the key split into its components. Kilobytes of secrets: it
// lives on the heap for the call (WipedBox), wiped when it goes.
struct EncryptionPair {
  uint8_t public_key[kPublicKeyCapacity];
  uint32_t public_key_length = kPublicKeyCapacity;
  uint8_t modulus[kPublicKeyCapacity];
  uint32_t modulus_length = sizeof modulus;
  SealedKey sealed = {};
  Opener opener = {};
  uint8_t key[kEnvelopeOutputCapacity];
  uint8_t cipher[kWorkCapacity];
  uint8_t plain[kWorkCapacity];
  uint8_t parts[kRsaComponentBufferSize];
  uint32_t parts_length = sizeof parts;
  RSAKeyPartTable table = {};
};

// Everything of the encryption pair that needs no token: the certificate's
// public key and modulus, the KMS key's length, the envelope's type and what
// of the envelope can be checked in software.
Result CheckEncryptionPair(ByteSpan cert, const CardMaterial& material, const CardLabels& labels,
                           EncryptionPair* pair) {
  uint32_t number = 0;
  Result r = Crypt_GetCertInfo(cert.data, cert.length, kItemPublicKey, &number, pair->public_key,
                               &pair->public_key_length);
  if (r != kOk) {
    WriteLog(kRewrite, "Crypt_GetCertInfo", "从加密证书中取公钥失败", r);
    return r;
  }
  r = PublicModulus(pair->public_key, pair->public_key_length, pair->modulus,
                    &pair->modulus_length);
  if (r != kOk) return r;

  pair->sealed = {ByteSpan{nullptr, 0}, labels.signing_key, material.envelope};
  if (material.envelope_type != kEnvelopeFormat7 || material.kms_key.data != nullptr) {
    r = KmsKeyLength(material.kms_key, &pair->sealed.kms_key);
    if (r != kOk) return r;
  }
  if (!FindOpener(material.envelope_type, &pair->opener)) return kErrEnvelopeType;
  r = CheckEnvelope(pair->sealed, material.envelope_type);
  if (r != kOk) {
    WriteLog(kRewrite, pair->opener.name, "解数字信封失败", r);
    return r;
  }
  return kOk;
}

// Opens the envelope with the token's signing key and proves the delivered
// private key against the certificate; nothing is written.
Result OpenEncryptionPair(CryptContext* context, EncryptionPair* pair) {
  uint8_t* const key = pair->key;
  uint32_t key_length = sizeof pair->key;
  Result r = pair->opener.open(context, pair->sealed, key, &key_length);
  if (r != kOk) {
    WriteLog(kRewrite, pair->opener.name, "解数字信封失败", r);
    return r;
  }
  if (key_length > sizeof pair->key) return kErrBufferTooSmall;
  if (key_length < 7 || key[6] != 0) return kErrPrivateKeyFormat;

  // The pair test: the delivered private key must open what the
  // certificate's public key sealed.
  uint8_t* const cipher = pair->cipher;
  uint32_t cipher_length = sizeof pair->cipher;
  r = Crypt_ExtPubkeyEncrypt(pair->public_key, pair->public_key_length, kPairTestValue,
                             sizeof kPairTestValue, cipher, &cipher_length);
  if (r != kOk) {
    WriteLog(kRewrite, "Crypt_ExtPubkeyEncrypt", "公钥加密失败", r);
    return r;
  }
  uint8_t* const plain = pair->plain;
  uint32_t plain_length = sizeof pair->plain;
  r = Crypt_ExtPrikeyDecrypt(key, key_length, cipher, cipher_length, plain, &plain_length);
  if (r != kOk) {
    WriteLog(kRewrite, "Crypt_ExtPrikeyDecrypt", "私钥解密失败", r);
    return r;
  }
  if (plain_length != sizeof kPairTestValue) {
    WriteLog(kRewrite, "Crypt_ExtPrikeyDecrypt", "解密后数据长度错(不等于11)", 0);
    return kErrMismatch;
  }
  if (std::memcmp(plain, kPairTestValue, sizeof kPairTestValue) != 0) {
    WriteLog(kRewrite, "Crypt_ExtPrikeyDecrypt", "解密后数据与原始数据不一致", 0);
    return kErrMismatch;
  }

  r = GetRSAPrivateKey(key, key_length, pair->parts, &pair->parts_length, pair->table);
  if (r != kOk) return r;
  const uint32_t k = pair->table[0] & 0xFFFF;
  if (k != pair->modulus_length ||
      std::memcmp(pair->parts + (pair->table[0] >> 16), pair->modulus, k) != 0)
    return kErrMismatch;
  if ((pair->modulus[0] & 0x80) == 0) return kErrModulusLength;
  return kOk;
}

// Back to signing only after a failure once the signing pair was given
// decryption: best effort, a failure of its own is logged.
void RestoreSigningUsage(CryptContext* context, LabelSpan signing_key) {
  Result r = UpdateKeyUsage(context, signing_key, kUsageSign);
  if (r != kOk && context->pFunctionList != nullptr && context->session != 0) {
    // A search the failure left active blocks the next one: end it, try again.
    context->pFunctionList->C_FindObjectsFinal(context->session);
    r = UpdateKeyUsage(context, signing_key, kUsageSign);
  }
  if (r != kOk) WriteLog(kRewrite, "UpdateKeyUsage", "恢复签名密钥属性失败", r);
}

// The rest of a failure after the usage step: the usage restored first
// (while the session is still open), then the step's own line.
Result FailAfterUsage(CryptContext* context, LabelSpan signing_key, const char* step,
                      const char* message, Result r, bool finalise = false) {
  RestoreSigningUsage(context, signing_key);
  if (finalise) CleanUpAfterFailure(kRewrite, step, context);
  if (message != nullptr) WriteLog(kRewrite, step, message, r);
  return r;
}

// A key identifier taken from a certificate.
struct KeyIdBuffer {
  uint8_t bytes[kKeyIdCapacity];
  uint32_t length = 0;
  ByteSpan span() const { return {bytes, length}; }
};

// Which objects CardObjectMask asks for, and what of them was checked before
// the token is changed: the certificates measured and their key identifiers.
struct CheckedCard {
  uint32_t mask = 0;
  bool ca_cert = false;
  bool encryption_key = false;
  bool encryption_cert = false;
  bool signing_cert = false;
  ByteSpan ca = {}, encryption = {}, signing = {};
  KeyIdBuffer ca_id, encryption_id, signing_id;
};

Result KeyId(ByteSpan cert, KeyIdBuffer* id, const char* message) {
  uint32_t number = 0;
  id->length = kKeyIdCapacity;
  Result r =
      Crypt_GetCertInfo(cert.data, cert.length, kItemSubjectKeyId, &number, id->bytes, &id->length);
  if (r != kOk) WriteLog(kRewrite, "Crypt_GetCertInfo", message, r);
  return r;
}

// Everything that can be checked without changing the token: certificates,
// key identifiers, keys and the envelope, and that every old signing
// certificate can be found. `pair` is null when its allocation failed.
Result CheckCard(CryptContext* context, const CardMaterial& material, const CardLabels& labels,
                 CheckedCard* card, EncryptionPair* pair) {
  const uint32_t mask = CardObjectMask;
  card->mask = mask;
  card->ca_cert = (mask & kMaskCaCert) != 0;
  card->encryption_key = (mask & kMaskEncryptionKey) != 0;
  card->encryption_cert = (mask & kMaskEncryptionCert) != 0;
  card->signing_cert = (mask & kMaskSigningCert) != 0;
  const bool encryption = card->encryption_key || card->encryption_cert;

  Result r;
  if (card->ca_cert && (r = CertificateLength(material.ca_cert, &card->ca)) != kOk) return r;
  if (encryption && (r = CertificateLength(material.encryption_cert, &card->encryption)) != kOk)
    return r;
  if (card->signing_cert && (r = CertificateLength(material.signing_cert, &card->signing)) != kOk)
    return r;

  if (card->ca_cert && (r = KeyId(card->ca, &card->ca_id, "从CA签名证书中取KeyID失败")) != kOk)
    return r;
  if (encryption &&
      (r = KeyId(card->encryption, &card->encryption_id, "从加密证书中取KeyID失败")) != kOk)
    return r;
  if (pair == nullptr) return kErrNoMemory;
  if (card->encryption_key &&
      (r = CheckEncryptionPair(card->encryption, material, labels, pair)) != kOk)
    return r;
  if (card->signing_cert &&
      (r = KeyId(card->signing, &card->signing_id, "从签名证书中取KeyID失败")) != kOk)
    return r;
  if (card->signing_cert) {
    // However many old signing certificates there are, all go; a provider
    // whose search never ends is refused here, while nothing is changed.
    HandleList old;
    r = FindEveryCertificate(context, labels.signing_cert, &old);
    if (r != kOk) {
      WriteLog("Crypt_ClearRsaObjects", "DestroyObject", "销毁Cert2对象失败", r);
      WriteLog(kRewrite, "Crypt_ClearRsaObjects", "删除旧签名证书失败", r);
      return r;
    }
  }
  return kOk;
}

// The writing, once CheckCard passed: old objects cleared, the CA
// certificate, the encryption pair and its certificate written, then the
// signing pair's key identifiers and its certificate replaced.
Result WriteCard(CryptContext* context, const CardLabels& labels, const CheckedCard& card,
                 EncryptionPair* pair) {
  const LabelSpan signing_key = labels.signing_key;
  // The signing pair may decrypt while the envelope is opened; from here on
  // every failure takes that back.
  Result r = UpdateKeyUsage(context, signing_key, kUsageEncrypt | kUsageSign);
  if (r != kOk)
    return FailAfterUsage(context, signing_key, "Crypt_UpdateKeyUsage", "更新签名密钥属性失败", r,
                          true);
  // The delivered key is proven before any old object goes.
  if (card.encryption_key && (r = OpenEncryptionPair(context, pair)) != kOk)
    return FailAfterUsage(context, signing_key, nullptr, nullptr, r);

  r = Crypt_ClearRsaObjects(context, card.mask & ~(kMaskSigningCert | kMaskSigningKey));
  if (r != kOk)
    return FailAfterUsage(context, signing_key, "Crypt_ClearRsaObjects",
                          "清空设备中签名证书和签名密钥以外的数据失败", r, true);
  if (card.ca_cert) {
    r = WriteCertificate(context, labels.ca_cert, card.ca_id.span(), card.ca);
    if (r != kOk)
      return FailAfterUsage(context, signing_key, "WriteCertificate", "写CA签名证书失败", r);
  }
  if (card.encryption_key) {
    r = WritePVK(context, labels.encryption_key, card.encryption_id.span(),
                 {pair->parts, pair->parts_length}, pair->table);
    if (r != kOk) return FailAfterUsage(context, signing_key, "WritePVK", "写加密公私钥对失败", r);
  }
  if (card.encryption_cert) {
    r = WriteCertificate(context, labels.encryption_cert, card.encryption_id.span(),
                         card.encryption);
    if (r != kOk)
      return FailAfterUsage(context, signing_key, "WriteCertificate", "写加密证书失败", r);
  }

  if (!card.signing_cert) {
    // The signing certificate stays; its key pair goes back to signing only.
    RestoreSigningUsage(context, signing_key);
    return kOk;
  }
  const ByteSpan signing_id = card.signing_id.span();
  r = SetKeyIDAttribute(context, signing_key, kKindPublicKey, signing_id);
  if (r != kOk)
    return FailAfterUsage(context, signing_key, "SetKeyIDAttribute", "设置签名公钥KeyID失败", r);
  r = SetKeyIDAttribute(context, signing_key, kKindPrivateKey, signing_id);
  if (r != kOk)
    return FailAfterUsage(context, signing_key, "SetKeyIDAttribute", "设置签名私钥KeyID失败", r);
  // The new signing certificate is on the token before the old one goes.
  ReplaceStep failed = ReplaceStep::kNone;
  r = ReplaceCertificate(context, labels.signing_cert, signing_id, card.signing, &failed);
  if (r != kOk && failed == ReplaceStep::kCreate)
    return FailAfterUsage(context, signing_key, "WriteCertificate", "写签名证书失败", r);
  if (r != kOk) {
    WriteLog("Crypt_ClearRsaObjects", "DestroyObject", "销毁Cert2对象失败", r);
    return FailAfterUsage(context, signing_key, "Crypt_ClearRsaObjects", "删除旧签名证书失败", r,
                          true);
  }
  r = UpdateKeyUsage(context, signing_key, kUsageSign);
  if (r != kOk) {
    WriteLog(kRewrite, "UpdateKeyUsage", "写签名证书失败", r);
    RestoreSigningUsage(context, signing_key);
    return r;
  }
  return kOk;
}

}  // namespace

Result Crypt_ReWriteCard(CryptContext* context, const CardMaterial& material,
                         const CardLabels& labels) {
  if (Result r = RequireSession(context)) return r;
  CheckedCard card;
  // The encryption pair's work area; a failed allocation is answered in its
  // place among the checks.
  WipedBox<EncryptionPair> pair;
  if (Result r = CheckCard(context, material, labels, &card, pair.get())) return r;
  return WriteCard(context, labels, card, pair.get());
}

Result Crypt_CertKeyCoVerify(CryptContext* context) {
  if (Result r = RequireSession(context)) return r;
  const uint32_t mask = CardObjectMask;
  const bool encryption = (mask & kMaskEncryptionKey) && (mask & kMaskEncryptionCert);
  const bool signing = (mask & kMaskSigningKey) && (mask & kMaskSigningCert);
  if (!encryption && !signing) return kOk;

  uint8_t challenge[kChallengeLength];
  if (!platform::RandomBytes(challenge, sizeof challenge)) return kErrNotSupported;
  // The certificates read back and the check's blocks, on the heap.
  struct Check {
    uint8_t cert[kCertReadCapacity];
    uint8_t public_key[kPublicKeyCapacity];
    uint8_t work[kWorkCapacity];
    uint8_t plain[kWorkCapacity];
  };
  WipedBox<Check> check;
  if (!check) return kErrNoMemory;
  uint8_t* const cert = check->cert;
  uint8_t* const public_key = check->public_key;
  uint8_t* const work = check->work;
  uint8_t* const plain = check->plain;
  char label[kMaxLabelLength + 1];
  char key_label[kMaxLabelLength + 1];
  uint32_t number = 0;
  Result r;

  if (encryption) {
    uint32_t label_length = MakeLabel(context->container_name, kSuffixEncryptionCert, label);
    uint32_t key_label_length = MakeLabel(context->container_name, kSuffixEncryptionKey, key_label);
    if (label_length == 0 || key_label_length == 0) return kErrInput;
    uint32_t cert_length = kCertReadCapacity;
    r = Crypt_GetCertificate(context, label, label_length, cert, &cert_length);
    if (r != kOk) {
      WriteLog(kVerify, "Crypt_GetCertificate", "取加密证书对象失败", r);
      return r;
    }
    uint32_t public_key_length = kPublicKeyCapacity;
    r = Crypt_GetCertInfo(cert, cert_length, kItemPublicKey, &number, public_key,
                          &public_key_length);
    if (r != kOk) {
      WriteLog(kVerify, "Crypt_GetCertInfo", "从证书中取公钥失败", r);
      return r;
    }
    uint32_t cipher_length = kWorkCapacity;
    r = Crypt_ExtPubkeyEncrypt(public_key, public_key_length, challenge, sizeof challenge, work,
                               &cipher_length);
    if (r != kOk) {
      WriteLog(kVerify, "Crypt_RsaEncrypt", "使用DER公钥加密失败", r);
      return r;
    }
    uint32_t plain_length = kWorkCapacity;
    r = Crypt_RsaDecrypt(context, key_label, key_label_length, work, cipher_length, plain,
                         &plain_length);
    if (r != kOk) {
      WriteLog(kVerify, "Crypt_RsaDecrypt", "私钥解密失败", r);
      return r;
    }
    if (plain_length < sizeof challenge || std::memcmp(plain, challenge, sizeof challenge) != 0)
      return kErrMismatch;
  }

  if (signing) {
    uint32_t label_length = MakeLabel(context->container_name, kSuffixSigningCert, label);
    uint32_t key_label_length = MakeLabel(context->container_name, kSuffixSigningKey, key_label);
    if (label_length == 0 || key_label_length == 0) return kErrInput;
    uint32_t cert_length = kCertReadCapacity;
    r = Crypt_GetCertificate(context, label, label_length, cert, &cert_length);
    if (r != kOk) {
      WriteLog(kVerify, "Crypt_GetCertificate", "取签名证书对象失败", r);
      return r;
    }
    uint32_t signature_length = kWorkCapacity;
    r = Crypt_RsaSign(context, key_label, key_label_length, kDigestSha1, challenge,
                      sizeof challenge, work, &signature_length);
    if (r != kOk) {
      WriteLog(kVerify, "Crypt_RsaSign", "私钥签名失败", r);
      return r;
    }
    uint32_t public_key_length = kPublicKeyCapacity;
    r = Crypt_GetCertInfo(cert, cert_length, kItemPublicKey, &number, public_key,
                          &public_key_length);
    if (r != kOk) {
      WriteLog(kVerify, "Crypt_GetCertInfo", "从证书中取公钥失败", r);
      return r;
    }
    r = RSAVerifySignByPubkey(public_key, public_key_length, kDigestSha1, challenge,
                              sizeof challenge, work, signature_length);
    if (r != kOk) {
      WriteLog(kVerify, "RSAVerifySignByPubkey", "使用DER公钥验签失败", r);
      return r;
    }
  }
  return kOk;
}

}  // namespace zul
