// Card rewrite: the steps that turn a token holding its signing key pair into
// a complete card, and the consistency check of certificates and key pairs.
#include "token/rewrite.h"

#include <cstring>

#include "crypto/digest.h"
#include "crypto/rsa.h"
#include "crypto/secure.h"
#include "encoding/certinfo.h"
#include "encoding/der.h"
#include "interface/config.h"
#include "log/log.h"
#include "platform/platform.h"
#include "token/envelope.h"
#include "token/objects.h"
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
Result CertificateLength(const uint8_t* cert, uint32_t available, uint32_t* length) {
  if (cert == nullptr || available < 4 || cert[0] != 0x30 || cert[1] != 0x82) return kErrInput;
  *length = (uint32_t(cert[2]) << 8 | cert[3]) + 4;
  if (*length > available) return kErrInput;
  return kOk;
}

// The KMS public key's length from its header (0x81 or 0x82 form).
Result KmsKeyLength(const uint8_t* key, uint32_t available, uint32_t* length) {
  if (key == nullptr || available < 3) return kErrInput;
  if (key[1] == 0x81)
    *length = uint32_t(key[2]) + 3;
  else if (key[1] == 0x82 && available >= 4)
    *length = (uint32_t(key[2]) << 8 | key[3]) + 4;
  else
    return kErrInput;
  if (*length > available) return kErrInput;
  return kOk;
}

// Finalises the context after a failure of a step that closes it itself.
void Finalise(CryptContext* context, const char* step) {
  if (Crypt_ErrorFinalize(context) != kOk)
    WriteLog(kRewrite, step, "Crypt_ErrorFinalize失败", kNoCode);
}

Result KeyId(const uint8_t* cert, uint32_t cert_length, uint8_t id[kKeyIdCapacity],
             uint32_t* id_length, const char* message) {
  uint32_t number = 0;
  *id_length = kKeyIdCapacity;
  Result r = Crypt_GetCertInfo(cert, cert_length, kItemSubjectKeyId, &number, id, id_length);
  if (r != kOk) WriteLog(kRewrite, "Crypt_GetCertInfo", message, r);
  return r;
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

// Steps 5.1 to 5.10: the encryption key pair from the envelope.
Result WriteEncryptionPair(CryptContext* context, const uint8_t* cert, uint32_t cert_length,
                           const uint8_t* key_id, uint32_t key_id_length, const uint8_t* kms_key,
                           uint32_t kms_key_available, const char* key_label,
                           uint32_t key_label_length, const char* signing_label,
                           uint32_t signing_label_length, const uint8_t* envelope,
                           uint32_t envelope_length, uint32_t envelope_type) {
  uint8_t public_key[kPublicKeyCapacity];
  uint32_t public_key_length = sizeof public_key;
  uint32_t number = 0;
  Result r =
      Crypt_GetCertInfo(cert, cert_length, kItemPublicKey, &number, public_key, &public_key_length);
  if (r != kOk) {
    WriteLog(kRewrite, "Crypt_GetCertInfo", "从加密证书中取公钥失败", r);
    return r;
  }
  uint8_t modulus[kPublicKeyCapacity];
  uint32_t modulus_length = sizeof modulus;
  r = PublicModulus(public_key, public_key_length, modulus, &modulus_length);
  if (r != kOk) return r;

  uint32_t kms_key_length = 0;
  if (envelope_type != kEnvelopeFormat7 || kms_key != nullptr) {
    r = KmsKeyLength(kms_key, kms_key_available, &kms_key_length);
    if (r != kOk) return r;
  }

  uint8_t key[kEnvelopeOutputCapacity];
  WipeOnExit wipe_key(key, sizeof key);
  uint32_t key_length = sizeof key;
  const char* opener = nullptr;
  switch (envelope_type) {
    case kEnvelopeFormat0:
      opener = "Private_OpenEnvelop0";
      r = Private_OpenEnvelop0(context, kms_key, kms_key_length, signing_label,
                               signing_label_length, envelope, envelope_length, key, &key_length);
      break;
    case kEnvelopeFormat1:
      opener = "Private_OpenEnvelop1";
      r = Private_OpenEnvelop1(context, kms_key, kms_key_length, signing_label,
                               signing_label_length, envelope, envelope_length, key, &key_length);
      break;
    case kEnvelopeFormat2:
      opener = "Private_OpenEnvelop2";
      r = Private_OpenEnvelop2(context, kms_key, kms_key_length, signing_label,
                               signing_label_length, envelope, envelope_length, key, &key_length);
      break;
    case kEnvelopeFormat7:
      opener = "Private_OpenEnvData";
      r = Private_OpenEnvData(context, signing_label, signing_label_length, envelope,
                              envelope_length, key, &key_length);
      break;
    default:
      return kErrEnvelopeType;
  }
  if (r != kOk) {
    WriteLog(kRewrite, opener, "解数字信封失败", r);
    return r;
  }
  if (key_length > sizeof key) return kErrBufferTooSmall;
  if (key_length < 7 || key[6] != 0) return kErrPrivateKeyFormat;

  // The pair test: the delivered private key must open what the
  // certificate's public key sealed.
  uint8_t cipher[kWorkCapacity];
  uint32_t cipher_length = sizeof cipher;
  r = Crypt_ExtPubkeyEncrypt(public_key, public_key_length, kPairTestValue, sizeof kPairTestValue,
                             cipher, &cipher_length);
  if (r != kOk) {
    WriteLog(kRewrite, "Crypt_ExtPubkeyEncrypt", "公钥加密失败", r);
    return r;
  }
  uint8_t plain[kWorkCapacity];
  uint32_t plain_length = sizeof plain;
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

  uint8_t parts[kRsaComponentBufferSize];
  WipeOnExit wipe_parts(parts, sizeof parts);
  uint32_t parts_length = sizeof parts;
  RSAKeyPartTable table = {};
  r = GetRSAPrivateKey(key, key_length, parts, &parts_length, table);
  if (r != kOk) return r;
  const uint32_t k = table[0] & 0xFFFF;
  if (k != modulus_length || std::memcmp(parts + (table[0] >> 16), modulus, k) != 0)
    return kErrMismatch;
  if ((modulus[0] & 0x80) == 0) return kErrModulusLength;

  r = WritePVK(context, key_label, key_label_length, key_id, key_id_length, parts, parts_length,
               table);
  if (r != kOk) {
    WriteLog(kRewrite, "WritePVK", "写加密公私钥对失败", r);
    return r;
  }
  return kOk;
}

}  // namespace

Result Crypt_ReWriteCard(CryptContext* context, const uint8_t* signing_cert,
                         uint32_t signing_cert_available, const char* cert2_label,
                         uint32_t cert2_label_length, const uint8_t* encryption_cert,
                         uint32_t encryption_cert_available, const char* cert1_label,
                         uint32_t cert1_label_length, const uint8_t* ca_cert,
                         uint32_t ca_cert_available, const char* cert0_label,
                         uint32_t cert0_label_length, const uint8_t* kms_key,
                         uint32_t kms_key_available, const uint8_t* envelope,
                         uint32_t envelope_length, const char* rsakey1_label,
                         uint32_t rsakey1_label_length, const char* rsakey2_label,
                         uint32_t rsakey2_label_length, uint32_t envelope_type) {
  if (context->session == 0) return kErrSessionHandle;
  if (context->pFunctionList == nullptr) return kErrFunctionList;
  const uint32_t mask = CardObjectMask;

  // Certificates are measured before the token is changed.
  uint32_t ca_length = 0, encryption_length = 0, signing_length = 0;
  Result r;
  if ((mask & kMaskCaCert) != 0 &&
      (r = CertificateLength(ca_cert, ca_cert_available, &ca_length)) != kOk)
    return r;
  if ((mask & (kMaskEncryptionKey | kMaskEncryptionCert)) != 0 &&
      (r = CertificateLength(encryption_cert, encryption_cert_available, &encryption_length)) !=
          kOk)
    return r;
  if ((mask & kMaskSigningCert) != 0 &&
      (r = CertificateLength(signing_cert, signing_cert_available, &signing_length)) != kOk)
    return r;

  r = Crypt_ClearRsaObjects(context, mask & ~(kMaskSigningCert | kMaskSigningKey));
  if (r != kOk) {
    Finalise(context, "Crypt_ClearRsaObjects");
    WriteLog(kRewrite, "Crypt_ClearRsaObjects", "清空设备中签名证书和签名密钥以外的数据失败", r);
    return r;
  }
  r = UpdateKeyUsage(context, rsakey2_label, rsakey2_label_length, kUsageEncrypt | kUsageSign);
  if (r != kOk) {
    Finalise(context, "Crypt_UpdateKeyUsage");
    WriteLog(kRewrite, "Crypt_UpdateKeyUsage", "更新签名密钥属性失败", r);
    return r;
  }

  uint8_t key_id[kKeyIdCapacity];
  uint32_t key_id_length = 0;
  if ((mask & kMaskCaCert) != 0) {
    r = KeyId(ca_cert, ca_length, key_id, &key_id_length, "从CA签名证书中取KeyID失败");
    if (r != kOk) return r;
    r = WriteCertificate(context, cert0_label, cert0_label_length, key_id, key_id_length, ca_cert,
                         ca_length);
    if (r != kOk) {
      WriteLog(kRewrite, "WriteCertificate", "写CA签名证书失败", r);
      return r;
    }
  }

  uint8_t encryption_id[kKeyIdCapacity];
  uint32_t encryption_id_length = 0;
  if ((mask & (kMaskEncryptionKey | kMaskEncryptionCert)) != 0) {
    r = KeyId(encryption_cert, encryption_length, encryption_id, &encryption_id_length,
              "从加密证书中取KeyID失败");
    if (r != kOk) return r;
  }
  if ((mask & kMaskEncryptionKey) != 0) {
    r = WriteEncryptionPair(context, encryption_cert, encryption_length, encryption_id,
                            encryption_id_length, kms_key, kms_key_available, rsakey1_label,
                            rsakey1_label_length, rsakey2_label, rsakey2_label_length, envelope,
                            envelope_length, envelope_type);
    if (r != kOk) return r;
  }
  if ((mask & kMaskEncryptionCert) != 0) {
    r = WriteCertificate(context, cert1_label, cert1_label_length, encryption_id,
                         encryption_id_length, encryption_cert, encryption_length);
    if (r != kOk) {
      WriteLog(kRewrite, "WriteCertificate", "写加密证书失败", r);
      return r;
    }
  }

  if ((mask & kMaskSigningCert) == 0) return kOk;
  r = KeyId(signing_cert, signing_length, key_id, &key_id_length, "从签名证书中取KeyID失败");
  if (r != kOk) return r;
  r = SetKeyIDAttribute(context, rsakey2_label, rsakey2_label_length, kKindPublicKey, key_id,
                        key_id_length);
  if (r != kOk) {
    WriteLog(kRewrite, "SetKeyIDAttribute", "设置签名公钥KeyID失败", r);
    return r;
  }
  r = SetKeyIDAttribute(context, rsakey2_label, rsakey2_label_length, kKindPrivateKey, key_id,
                        key_id_length);
  if (r != kOk) {
    WriteLog(kRewrite, "SetKeyIDAttribute", "设置签名私钥KeyID失败", r);
    return r;
  }
  r = Crypt_ClearRsaObjects(context, kMaskSigningCert);
  if (r != kOk) {
    Finalise(context, "Crypt_ClearRsaObjects");
    WriteLog(kRewrite, "Crypt_ClearRsaObjects", "删除旧签名证书失败", r);
    return r;
  }
  r = WriteCertificate(context, cert2_label, cert2_label_length, key_id, key_id_length,
                       signing_cert, signing_length);
  if (r != kOk) {
    WriteLog(kRewrite, "WriteCertificate", "写签名证书失败", r);
    return r;
  }
  r = UpdateKeyUsage(context, rsakey2_label, rsakey2_label_length, kUsageSign);
  if (r != kOk) {
    WriteLog(kRewrite, "UpdateKeyUsage", "写签名证书失败", r);
    return r;
  }
  return kOk;
}

Result Crypt_CertKeyCoVerify(CryptContext* context) {
  if (context->session == 0) return kErrSessionHandle;
  if (context->pFunctionList == nullptr) return kErrFunctionList;
  const uint32_t mask = CardObjectMask;
  const bool encryption = (mask & kMaskEncryptionKey) && (mask & kMaskEncryptionCert);
  const bool signing = (mask & kMaskSigningKey) && (mask & kMaskSigningCert);
  if (!encryption && !signing) return kOk;

  uint8_t challenge[kChallengeLength];
  if (!platform::RandomBytes(challenge, sizeof challenge)) return kErrNotSupported;
  uint8_t cert[kCertReadCapacity];
  uint8_t public_key[kPublicKeyCapacity];
  uint8_t work[kWorkCapacity];
  uint8_t plain[kWorkCapacity];
  WipeOnExit wipe_plain(plain, sizeof plain);
  char label[kMaxLabelLength + 1];
  char key_label[kMaxLabelLength + 1];
  uint32_t number = 0;
  Result r;

  if (encryption) {
    uint32_t label_length = MakeLabel(context->container_name, kSuffixEncryptionCert, label);
    uint32_t key_label_length = MakeLabel(context->container_name, kSuffixEncryptionKey, key_label);
    if (label_length == 0 || key_label_length == 0) return kErrInput;
    uint32_t cert_length = sizeof cert;
    r = Crypt_GetCertificate(context, label, label_length, cert, &cert_length);
    if (r != kOk) {
      WriteLog(kVerify, "Crypt_GetCertificate", "取加密证书对象失败", r);
      return r;
    }
    uint32_t public_key_length = sizeof public_key;
    r = Crypt_GetCertInfo(cert, cert_length, kItemPublicKey, &number, public_key,
                          &public_key_length);
    if (r != kOk) {
      WriteLog(kVerify, "Crypt_GetCertInfo", "从证书中取公钥失败", r);
      return r;
    }
    uint32_t cipher_length = sizeof work;
    r = Crypt_ExtPubkeyEncrypt(public_key, public_key_length, challenge, sizeof challenge, work,
                               &cipher_length);
    if (r != kOk) {
      WriteLog(kVerify, "Crypt_RsaEncrypt", "使用DER公钥加密失败", r);
      return r;
    }
    uint32_t plain_length = sizeof plain;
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
    uint32_t cert_length = sizeof cert;
    r = Crypt_GetCertificate(context, label, label_length, cert, &cert_length);
    if (r != kOk) {
      WriteLog(kVerify, "Crypt_GetCertificate", "取签名证书对象失败", r);
      return r;
    }
    uint32_t signature_length = sizeof work;
    r = Crypt_RsaSign(context, key_label, key_label_length, kDigestSha1, challenge,
                      sizeof challenge, work, &signature_length);
    if (r != kOk) {
      WriteLog(kVerify, "Crypt_RsaSign", "私钥签名失败", r);
      return r;
    }
    uint32_t public_key_length = sizeof public_key;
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
