// Token objects: labels, the single-object search, and the operations on a
// found key or certificate. Every operation works on an open, logged-in
// context and leaves opening and closing to its caller.
#pragma once
#include <cstdint>

#include "log/errors.h"
#include "token/context.h"
#include "token/cryptoki.h"

namespace zul {

// Label suffixes of the five objects of a card.
constexpr const char kSuffixCaCert[] = "Cert0";
constexpr const char kSuffixEncryptionCert[] = "Cert1";
constexpr const char kSuffixSigningCert[] = "Cert2";
constexpr const char kSuffixEncryptionKey[] = "RSAKey1";
constexpr const char kSuffixSigningKey[] = "RSAKey2";

constexpr uint32_t kMaxLabelLength = 39;
constexpr uint32_t kMaxContainerLength = 31;

// An object label someone else owns (no terminator needed).
struct LabelSpan {
  const char* text;
  uint32_t length;
};

// Container name, "&" unless it is exactly 16 characters, suffix. Returns the
// label's length (no terminator counted; `out` is zero-terminated), or 0
// when the container name is longer than 31 characters.
uint32_t MakeLabel(const char* container, const char* suffix, char out[kMaxLabelLength + 1]);

// The four search templates.
enum class ObjectKind { kPrivateKey, kPublicKey, kCertificate, kData };

constexpr CK_ULONG kSearchRoom = 10;

// One search for the objects of `kind` under `label`, with room for `room`
// handles: asked for kSearchRoom at a time, again for as long as the
// provider fills each batch and room is left; `*count` is never above
// `room`. Provider failures are logged with `who` and the context's library
// name, or not at all when `who` is null.
Result SearchObjects(CryptContext* context, const char* who, ObjectKind kind, const char* label,
                     uint32_t label_length, CK_OBJECT_HANDLE* handles, CK_ULONG* count,
                     CK_ULONG room = kSearchRoom);

// Finds exactly one object of `kind` under `label`; logs provider failures
// with `who` and the context's library name. 0x220000 + count unless one.
Result FindSingleObject(CryptContext* context, const char* who, ObjectKind kind, const char* label,
                        uint32_t label_length, CK_OBJECT_HANDLE* object);

// Signs with the RSA private key under `label`: digest (type 0: none),
// EMSA-PKCS1-v1_5 block, raw RSA on the token.
Result Crypt_RsaSign(CryptContext* context, const char* label, uint32_t label_length,
                     uint32_t digest_type, const uint8_t* data, uint32_t data_length,
                     uint8_t* signature, uint32_t* signature_length);

// Copies the DER value of the certificate under `label`.
Result Crypt_GetCertificate(CryptContext* context, const char* label, uint32_t label_length,
                            uint8_t* out, uint32_t* out_length);

// PKCS#1 v1.5 decryption with the RSA private key under `label`.
Result Crypt_RsaDecrypt(CryptContext* context, const char* label, uint32_t label_length,
                        const uint8_t* in, uint32_t in_length, uint8_t* out, uint32_t* out_length);

}  // namespace zul
