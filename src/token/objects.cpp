// Token objects: the label rule, the single-object search and the three
// operations on a found private key or certificate.
#include "token/objects.h"

#include <cstring>

#include "crypto/digest.h"
#include "interface/config.h"
#include "log/log.h"

namespace zul {

namespace {

constexpr CK_ULONG kSearchCapacity = 10;
constexpr uint32_t kValueCapacity = 1024;
constexpr uint32_t kMaxBlockSize = 512;

// DigestInfo prefixes of EMSA-PKCS1-v1_5 (RFC 8017, 9.2).
constexpr uint8_t kMd5Prefix[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                  0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
constexpr uint8_t kSha1Prefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                   0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};

Result Preconditions(const CryptContext* context) {
  if (context->session == 0) return kErrSessionHandle;
  if (context->pFunctionList == nullptr) return kErrFunctionList;
  return kOk;
}

// Block size of the asymmetric code: 128, 256 or 512; 0 for a code that
// only takes SHA-1 in a 128-byte block.
uint32_t BlockSizeOf(uint32_t asymmetric_code) {
  switch (asymmetric_code) {
    case 1:
      return 128;
    case 2:
      return 256;
    case 4:
      return 512;
    default:
      return 0;
  }
}

void LogProvider(const char* who, const CryptContext* context, const char* message, CK_RV rv) {
  WriteLog(who, context->library_name, message, static_cast<uint32_t>(rv));
}

}  // namespace

uint32_t MakeLabel(const char* container, const char* suffix, char out[kMaxLabelLength + 1]) {
  out[0] = '\0';
  const size_t container_length = strnlen(container, kMaxContainerLength + 1);
  const size_t suffix_length = strnlen(suffix, kMaxLabelLength + 1);
  if (container_length > kMaxContainerLength) return 0;
  const size_t separator = container_length == 16 ? 0 : 1;
  const size_t total = container_length + separator + suffix_length;
  if (total > kMaxLabelLength) return 0;
  std::memcpy(out, container, container_length);
  if (separator) out[container_length] = '&';
  std::memcpy(out + container_length + separator, suffix, suffix_length);
  out[total] = '\0';
  return static_cast<uint32_t>(total);
}

Result FindSingleObject(CryptContext* context, const char* who, ObjectKind kind, const char* label,
                        uint32_t label_length, CK_OBJECT_HANDLE* object) {
  if (Result r = Preconditions(context)) return r;
  if (label == nullptr || label_length == 0 || label_length > kMaxLabelLength || object == nullptr)
    return kErrInput;

  CK_KEY_TYPE key_type = CKK_RSA;
  CK_OBJECT_CLASS object_class = CKO_DATA;
  CK_CERTIFICATE_TYPE certificate_type = CKC_X_509;
  CK_ATTRIBUTE label_attribute = {CKA_LABEL, const_cast<char*>(label), label_length};
  CK_ATTRIBUTE search[3];
  CK_ULONG count = 3;
  switch (kind) {
    case ObjectKind::kPrivateKey:
    case ObjectKind::kPublicKey:
      object_class = kind == ObjectKind::kPrivateKey ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY;
      search[0] = {CKA_KEY_TYPE, &key_type, sizeof key_type};
      search[1] = {CKA_CLASS, &object_class, sizeof object_class};
      search[2] = label_attribute;
      break;
    case ObjectKind::kCertificate:
      object_class = CKO_CERTIFICATE;
      search[0] = {CKA_CLASS, &object_class, sizeof object_class};
      search[1] = {CKA_CERTIFICATE_TYPE, &certificate_type, sizeof certificate_type};
      search[2] = label_attribute;
      break;
    case ObjectKind::kData:
      search[0] = {CKA_CLASS, &object_class, sizeof object_class};
      search[1] = label_attribute;
      count = 2;
      break;
  }

  CK_FUNCTION_LIST* f = context->pFunctionList;
  CK_RV rv = f->C_FindObjectsInit(context->session, search, count);
  if (rv != CKR_OK) {
    LogProvider(who, context, "C_FindObjectsInit 失败", rv);
    return WithProviderValue(kErrFindInit, rv);
  }
  CK_OBJECT_HANDLE handles[kSearchCapacity] = {};
  CK_ULONG found = 0;
  rv = f->C_FindObjects(context->session, handles, kSearchCapacity, &found);
  if (rv != CKR_OK) {
    LogProvider(who, context, "C_FindObjects 失败", rv);
    return WithProviderValue(kErrFind, rv);
  }
  rv = f->C_FindObjectsFinal(context->session);
  if (rv != CKR_OK) {
    LogProvider(who, context, "C_FindObjectsFinal 失败", rv);
    return WithProviderValue(kErrFindFinal, rv);
  }
  // A provider cannot have found more than it had room to return.
  if (found > kSearchCapacity) found = kSearchCapacity;
  if (found != 1) return kErrObjectCount + static_cast<uint32_t>(found);
  *object = handles[0];
  return kOk;
}

Result Crypt_RsaSign(CryptContext* context, const char* label, uint32_t label_length,
                     uint32_t digest_type, const uint8_t* data, uint32_t data_length,
                     uint8_t* signature, uint32_t* signature_length) {
  if (Result r = Preconditions(context)) return r;
  if ((data == nullptr && data_length != 0) || signature == nullptr || signature_length == nullptr)
    return kErrInput;
  static const uint8_t kNothing[1] = {0};
  if (data == nullptr) data = kNothing;

  CK_OBJECT_HANDLE key = 0;
  if (Result r = FindSingleObject(context, "Crypt_RsaSign", ObjectKind::kPrivateKey, label,
                                  label_length, &key))
    return r;

  // The value to be signed: the digest, or the caller's data itself.
  uint8_t digest[kValueCapacity];
  const uint8_t* value = data;
  uint32_t value_length = data_length;
  if (digest_type != 0) {
    value_length = kValueCapacity;
    Result r = Crypt_SoftDigest(digest_type, data, data_length, digest, &value_length);
    if (r != kOk) {
      WriteLog("Crypt_RsaSign", "Crypt_SoftDigest", "数据HASH失败", r);
      return r;
    }
    value = digest;
  }

  const uint32_t code = AsymmetricCode(context->algorithm.word[0]);
  uint32_t k = BlockSizeOf(code);
  if (k != 0) {
    if ((digest_type == kDigestMd5 && value_length != 16) ||
        (digest_type == kDigestSha1 && value_length != 20))
      return kErrDigestLength;
  } else {
    k = 128;
    if (digest_type != kDigestSha1) return kErrDigestType;
    if (value_length != 20) return kErrDigestLength;
  }

  const uint8_t* prefix = nullptr;
  uint32_t prefix_length = 0;
  if (digest_type == kDigestMd5) {
    prefix = kMd5Prefix;
    prefix_length = sizeof kMd5Prefix;
  } else if (digest_type == kDigestSha1) {
    prefix = kSha1Prefix;
    prefix_length = sizeof kSha1Prefix;
  }
  const uint32_t t = prefix_length + value_length;
  // Undigested data has to leave room for 00 01 ... 00.
  if (t > k - 3) return kErrInput;

  // EMSA-PKCS1-v1_5: 00 01 FF..FF 00 T. Neither buffer is secret.
  uint8_t block[kMaxBlockSize];
  block[0] = 0x00;
  block[1] = 0x01;
  std::memset(block + 2, 0xFF, k - 3 - t);
  block[k - 1 - t] = 0x00;
  if (prefix_length != 0) std::memcpy(block + k - t, prefix, prefix_length);
  std::memcpy(block + k - value_length, value, value_length);

  CK_FUNCTION_LIST* f = context->pFunctionList;
  CK_MECHANISM mechanism = {CKM_RSA_X_509, nullptr, 0};
  CK_RV rv = f->C_SignInit(context->session, &mechanism, key);
  if (rv != CKR_OK) {
    LogProvider("Crypt_RsaSign", context, "C_SignInit 失败", rv);
    return WithProviderValue(kErrSignInit, rv);
  }
  const CK_ULONG capacity = *signature_length;
  CK_ULONG produced = capacity;
  rv = f->C_Sign(context->session, block, k, signature, &produced);
  if (rv != CKR_OK) {
    LogProvider("Crypt_RsaSign", context, "C_Sign 失败", rv);
    return WithProviderValue(kErrSign, rv);
  }
  // Callers read `produced` bytes back out of their buffer.
  if (produced > capacity) return kErrBufferTooSmall;
  *signature_length = static_cast<uint32_t>(produced);
  return kOk;
}

Result Crypt_GetCertificate(CryptContext* context, const char* label, uint32_t label_length,
                            uint8_t* out, uint32_t* out_length) {
  if (Result r = Preconditions(context)) return r;
  if (out == nullptr || out_length == nullptr) return kErrInput;
  CK_OBJECT_HANDLE certificate = 0;
  if (Result r = FindSingleObject(context, "Crypt_GetCertificate", ObjectKind::kCertificate, label,
                                  label_length, &certificate))
    return r;

  CK_FUNCTION_LIST* f = context->pFunctionList;
  CK_ATTRIBUTE value = {CKA_VALUE, nullptr, 0};
  CK_RV rv = f->C_GetAttributeValue(context->session, certificate, &value, 1);
  if (rv != CKR_OK) {
    LogProvider("Crypt_GetCertificate", context, "C_GetAttributeValue 失败", rv);
    return WithProviderValue(kErrGetAttribute, rv);
  }
  const CK_ULONG length = value.ulValueLen;
  if (*out_length < length) return kErrBufferTooSmall;
  value.pValue = out;
  value.ulValueLen = length;
  rv = f->C_GetAttributeValue(context->session, certificate, &value, 1);
  if (rv != CKR_OK) {
    LogProvider("Crypt_GetCertificate", context, "C_GetAttributeValue 失败", rv);
    return WithProviderValue(kErrGetAttribute, rv);
  }
  if (value.ulValueLen > length) return kErrBufferTooSmall;
  *out_length = static_cast<uint32_t>(value.ulValueLen);
  return kOk;
}

Result Crypt_RsaDecrypt(CryptContext* context, const char* label, uint32_t label_length,
                        const uint8_t* in, uint32_t in_length, uint8_t* out, uint32_t* out_length) {
  if (Result r = Preconditions(context)) return r;
  if ((in == nullptr && in_length != 0) || out == nullptr || out_length == nullptr)
    return kErrInput;
  CK_OBJECT_HANDLE key = 0;
  if (Result r = FindSingleObject(context, "Crypt_RsaDecrypt", ObjectKind::kPrivateKey, label,
                                  label_length, &key))
    return r;

  CK_FUNCTION_LIST* f = context->pFunctionList;
  CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
  CK_RV rv = f->C_DecryptInit(context->session, &mechanism, key);
  if (rv != CKR_OK) {
    LogProvider("Crypt_RsaDecrypt", context, "C_DecryptInit 失败", rv);
    return WithProviderValue(kErrDecryptInit, rv);
  }
  // Checked after the init: the caller's cleanup closes the session, which
  // ends the pending operation.
  if (*out_length < in_length) return kErrBufferTooSmall;
  const CK_ULONG capacity = *out_length;
  CK_ULONG produced = capacity;
  rv = f->C_Decrypt(context->session, const_cast<uint8_t*>(in), in_length, out, &produced);
  if (rv != CKR_OK) {
    LogProvider("Crypt_RsaDecrypt", context, "C_Decrypt 失败", rv);
    return WithProviderValue(kErrDecrypt, rv);
  }
  if (produced > capacity) return kErrBufferTooSmall;
  *out_length = static_cast<uint32_t>(produced);
  return kOk;
}

}  // namespace zul
