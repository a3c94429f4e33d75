// Token objects: the label rule, the single-object search and the three
// operations on a found private key or certificate.
#include "token/objects.h"

#include <cstdio>
#include <cstring>

#include "crypto/digest.h"
#include "crypto/pkcs1.h"
#include "encoding/der.h"
#include "log/log.h"
#include "token/provider_call.h"
#include "token/provider_table.h"

namespace zul {

namespace {

constexpr uint32_t kValueCapacity = 1024;
constexpr uint32_t kMaxBlockSize = 512;
// A certificate value that is not one whole DER element (the reader's
// "malformed" status under the DER category).
constexpr Result kErrCertificateDer = kErrDer + 1;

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

// The size of the key's modulus in bits as the provider tells it:
// CKA_MODULUS (leading zero bytes not counted), else CKA_MODULUS_BITS; 0
// when it tells neither.
uint32_t ModulusBits(CryptContext* context, CK_OBJECT_HANDLE key) {
  CK_FUNCTION_LIST* f = context->pFunctionList;
  uint8_t modulus[2 * kMaxBlockSize];
  CK_ATTRIBUTE value = {CKA_MODULUS, modulus, sizeof modulus};
  if (f->C_GetAttributeValue(context->session, key, &value, 1) == CKR_OK &&
      value.ulValueLen <= sizeof modulus) {
    uint32_t at = 0;
    const uint32_t n = static_cast<uint32_t>(value.ulValueLen);
    while (at < n && modulus[at] == 0) ++at;
    if (at < n) {
      uint32_t bits = (n - at) * 8;
      for (uint8_t top = modulus[at]; (top & 0x80) == 0; top = static_cast<uint8_t>(top << 1))
        --bits;
      return bits;
    }
  }
  CK_ULONG bits = 0;
  CK_ATTRIBUTE size = {CKA_MODULUS_BITS, &bits, sizeof bits};
  if (f->C_GetAttributeValue(context->session, key, &size, 1) == CKR_OK &&
      size.ulValueLen == sizeof bits && bits < 0x10000u)
    return static_cast<uint32_t>(bits);
  return 0;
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

Result SearchObjects(CryptContext* context, const char* who, ObjectKind kind, const char* label,
                     uint32_t label_length, CK_OBJECT_HANDLE* handles, CK_ULONG* count,
                     CK_ULONG room) {
  CK_KEY_TYPE key_type = CKK_RSA;
  CK_OBJECT_CLASS object_class = CKO_DATA;
  CK_CERTIFICATE_TYPE certificate_type = CKC_X_509;
  const CK_ATTRIBUTE label_attribute = Attr(CKA_LABEL, label, label_length);
  CK_ATTRIBUTE search[3];
  CK_ULONG n = 3;
  switch (kind) {
    case ObjectKind::kPrivateKey:
    case ObjectKind::kPublicKey:
      object_class = kind == ObjectKind::kPrivateKey ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY;
      search[0] = Attr(CKA_KEY_TYPE, &key_type, sizeof key_type);
      search[1] = Attr(CKA_CLASS, &object_class, sizeof object_class);
      search[2] = label_attribute;
      break;
    case ObjectKind::kCertificate:
      object_class = CKO_CERTIFICATE;
      search[0] = Attr(CKA_CLASS, &object_class, sizeof object_class);
      search[1] = Attr(CKA_CERTIFICATE_TYPE, &certificate_type, sizeof certificate_type);
      search[2] = label_attribute;
      break;
    case ObjectKind::kData:
      search[0] = Attr(CKA_CLASS, &object_class, sizeof object_class);
      search[1] = label_attribute;
      n = 2;
      break;
  }

  CK_FUNCTION_LIST* f = context->pFunctionList;
  const char* name = context->library_name;
  *count = 0;
  // A silent search still answers with the provider's value.
  auto check = [&](CK_RV rv, Result category, const char* message) {
    if (who == nullptr) return rv == CKR_OK ? kOk : WithProviderValue(category, rv);
    return ProviderResult(rv, category, who, name, message);
  };
  if (Result r = check(f->C_FindObjectsInit(context->session, search, n), kErrFindInit,
                       "C_FindObjectsInit 失败"))
    return r;
  while (*count < room) {
    const CK_ULONG ask = room - *count < kSearchRoom ? room - *count : kSearchRoom;
    CK_ULONG got = 0;
    if (Result r = check(f->C_FindObjects(context->session, handles + *count, ask, &got), kErrFind,
                         "C_FindObjects 失败"))
      return r;
    // A provider cannot have found more than it had room to return.
    if (got > ask) got = ask;
    *count += got;
    if (got < ask) break;
  }
  return check(f->C_FindObjectsFinal(context->session), kErrFindFinal, "C_FindObjectsFinal 失败");
}

Result FindSingleObject(CryptContext* context, const char* who, ObjectKind kind, const char* label,
                        uint32_t label_length, CK_OBJECT_HANDLE* object) {
  if (Result r = RequireSession(context)) return r;
  if (label == nullptr || label_length == 0 || label_length > kMaxLabelLength || object == nullptr)
    return kErrInput;
  CK_OBJECT_HANDLE handles[kSearchRoom] = {};
  CK_ULONG found = 0;
  if (Result r = SearchObjects(context, who, kind, label, label_length, handles, &found)) return r;
  if (found != 1) return kErrObjectCount + static_cast<uint32_t>(found);
  *object = handles[0];
  return kOk;
}

Result Crypt_RsaSign(CryptContext* context, const char* label, uint32_t label_length,
                     uint32_t digest_type, const uint8_t* data, uint32_t data_length,
                     uint8_t* signature, uint32_t* signature_length) {
  if (Result r = RequireSession(context)) return r;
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

  // The token's signatures carry the DigestInfo of MD5 and SHA-1 digests;
  // SHA-256 digests and undigested data go into the block bare.
  const Pkcs1Digest* info = digest_type == kDigestSha256 ? nullptr : FindPkcs1Digest(digest_type);
  const uint8_t* prefix = info != nullptr ? info->prefix : nullptr;
  const uint32_t prefix_length = info != nullptr ? info->prefix_length : 0;
  // Undigested data has to leave room for 00 01 ... 00.
  if (prefix_length + value_length > k - 3) return kErrInput;

  // Neither buffer is secret.
  uint8_t block[kMaxBlockSize];
  Pkcs1SignatureBlock(k, prefix, prefix_length, value, value_length, block);

  CK_FUNCTION_LIST* f = context->pFunctionList;
  CK_MECHANISM mechanism = {CKM_RSA_X_509, nullptr, 0};
  const char* name = context->library_name;
  // A key of another size than the configured algorithm's block cannot
  // sign it: refused before the provider is asked (some end the process).
  if (const uint32_t bits = ModulusBits(context, key); bits != 0 && (bits + 7) / 8 != k) {
    char message[96];
    std::snprintf(message, sizeof message, "签名密钥长度与算法不符(密钥%u位,算法%u位)", bits,
                  k * 8);
    WriteLog("Crypt_RsaSign", name, message, kErrModulusLength);
    return kErrModulusLength;
  }
  if (Result r = ProviderResult(f->C_SignInit(context->session, &mechanism, key), kErrSignInit,
                                "Crypt_RsaSign", name, "C_SignInit 失败"))
    return r;
  const CK_ULONG capacity = *signature_length;
  CK_ULONG produced = capacity;
  if (Result r = ProviderResult(f->C_Sign(context->session, block, k, signature, &produced),
                                kErrSign, "Crypt_RsaSign", name, "C_Sign 失败"))
    return r;
  // Callers read `produced` bytes back out of their buffer.
  if (produced > capacity) return kErrBufferTooSmall;
  // A raw RSA signature is exactly one block long; anything else is no
  // signature, whatever the provider answered.
  if (produced != k) {
    char message[96];
    std::snprintf(message, sizeof message, "C_Sign 签名长度错(%lu字节,应为%u字节)",
                  static_cast<unsigned long>(produced), k);
    WriteLog("Crypt_RsaSign", name, message, kErrSign);
    return kErrSign;
  }
  *signature_length = static_cast<uint32_t>(produced);
  return kOk;
}

Result Crypt_GetCertificate(CryptContext* context, const char* label, uint32_t label_length,
                            uint8_t* out, uint32_t* out_length) {
  if (Result r = RequireSession(context)) return r;
  if (out == nullptr || out_length == nullptr) return kErrInput;
  CK_OBJECT_HANDLE certificate = 0;
  if (Result r = FindSingleObject(context, "Crypt_GetCertificate", ObjectKind::kCertificate, label,
                                  label_length, &certificate))
    return r;

  CK_FUNCTION_LIST* f = context->pFunctionList;
  CK_ATTRIBUTE value = {CKA_VALUE, nullptr, 0};
  auto read = [&] {
    return ProviderResult(f->C_GetAttributeValue(context->session, certificate, &value, 1),
                          kErrGetAttribute, "Crypt_GetCertificate", context->library_name,
                          "C_GetAttributeValue 失败");
  };
  if (Result r = read()) return r;
  const CK_ULONG length = value.ulValueLen;
  if (*out_length < length) return kErrBufferTooSmall;
  value.pValue = out;
  value.ulValueLen = length;
  if (Result r = read()) return r;
  if (value.ulValueLen > length) return kErrBufferTooSmall;
  // A certificate is one whole DER element; a truncated or padded value is
  // not handed on.
  const uint32_t read_length = static_cast<uint32_t>(value.ulValueLen);
  if (getTVLSize(out, read_length) != read_length || read_length == 0) {
    WriteLog("Crypt_GetCertificate", context->library_name, "证书不是一个完整的DER元素",
             kErrCertificateDer);
    return kErrCertificateDer;
  }
  *out_length = read_length;
  return kOk;
}

Result Crypt_RsaDecrypt(CryptContext* context, const char* label, uint32_t label_length,
                        const uint8_t* in, uint32_t in_length, uint8_t* out, uint32_t* out_length) {
  if (Result r = RequireSession(context)) return r;
  if ((in == nullptr && in_length != 0) || out == nullptr || out_length == nullptr)
    return kErrInput;
  CK_OBJECT_HANDLE key = 0;
  if (Result r = FindSingleObject(context, "Crypt_RsaDecrypt", ObjectKind::kPrivateKey, label,
                                  label_length, &key))
    return r;

  CK_FUNCTION_LIST* f = context->pFunctionList;
  CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
  const char* name = context->library_name;
  if (Result r = ProviderResult(f->C_DecryptInit(context->session, &mechanism, key),
                                kErrDecryptInit, "Crypt_RsaDecrypt", name, "C_DecryptInit 失败"))
    return r;
  // Checked after the init: the caller's cleanup closes the session, which
  // ends the pending operation.
  if (*out_length < in_length) return kErrBufferTooSmall;
  const CK_ULONG capacity = *out_length;
  CK_ULONG produced = capacity;
  if (Result r = ProviderResult(
          f->C_Decrypt(context->session, const_cast<uint8_t*>(in), in_length, out, &produced),
          kErrDecrypt, "Crypt_RsaDecrypt", name, "C_Decrypt 失败"))
    return r;
  if (produced > capacity) return kErrBufferTooSmall;
  *out_length = static_cast<uint32_t>(produced);
  return kOk;
}

}  // namespace zul
