// Issuing a card on a logged-in token that holds its signing key pair, and
// proving afterwards that every certificate matches its key pair.
#pragma once
#include <cstdint>

#include "log/errors.h"
#include "token/context.h"

namespace zul {

// The fixed value of the pair test: enciphered with the encryption
// certificate's public key, it must come back from the delivered private key.
constexpr uint8_t kPairTestValue[11] = {0x5a, 0x55, 0x4c, 0x2d, 0x70, 0x61,
                                        0x69, 0x72, 0x2d, 0x31, 0x31};

// Clears the old objects, writes the CA certificate, the encryption key pair
// opened from `envelope` (of `envelope_type` 0, 1, 2 or 7) and its
// certificate, then the signing certificate, and sets the key identifiers and
// usages of the signing pair. DER inputs; each certificate's length comes from
// its 30 82 header and must lie within the bytes available (`*_available`);
// the KMS key may be null for type 7 only. Labels are those of the five objects.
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
                         uint32_t rsakey2_label_length, uint32_t envelope_type);

// Encrypts a random challenge to the encryption certificate and decrypts it
// with "RSAKey1", and signs it with "RSAKey2" and checks the signature with
// the signing certificate (each when CardObjectMask holds pair and certificate).
Result Crypt_CertKeyCoVerify(CryptContext* context);

}  // namespace zul
