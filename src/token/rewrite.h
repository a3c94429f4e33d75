// Issuing a card on a logged-in token that holds its signing key pair, and
// proving afterwards that every certificate matches its key pair.
#pragma once
#include <cstdint>

#include "crypto/bytes.h"
#include "log/errors.h"
#include "token/context.h"
#include "token/objects.h"

namespace zul {

// The fixed value of the pair test: enciphered with the encryption
// certificate's public key, it must come back from the delivered private key.
constexpr uint8_t kPairTestValue[11] = {0x5a, 0x55, 0x4c, 0x2d, 0x70, 0x61,
                                        0x69, 0x72, 0x2d, 0x31, 0x31};

// What a card is issued from, all DER. Each certificate's length comes from
// its 30 82 header and must lie within its span; the KMS key (the
// RSAPublicKey that signed the envelope) may be empty for envelope type 7
// only; the envelope is `envelope_type` 0, 1, 2 or 7.
struct CardMaterial {
  ByteSpan ca_cert;          // written as Cert0
  ByteSpan encryption_cert;  // Cert1
  ByteSpan signing_cert;     // Cert2
  ByteSpan kms_key;
  ByteSpan envelope;
  uint32_t envelope_type;
};

// The labels of the five objects of a card.
struct CardLabels {
  LabelSpan ca_cert;          // Cert0
  LabelSpan encryption_cert;  // Cert1
  LabelSpan signing_cert;     // Cert2
  LabelSpan encryption_key;   // RSAKey1
  LabelSpan signing_key;      // RSAKey2
};

// Clears the old objects, writes the CA certificate, the encryption key pair
// opened from the envelope and its certificate, then the signing
// certificate, and sets the key identifiers and usages of the signing pair.
Result Crypt_ReWriteCard(CryptContext* context, const CardMaterial& material,
                         const CardLabels& labels);

// Encrypts a random challenge to the encryption certificate and decrypts it
// with "RSAKey1", and signs it with "RSAKey2" and checks the signature with
// the signing certificate (each when CardObjectMask holds pair and certificate).
Result Crypt_CertKeyCoVerify(CryptContext* context);

}  // namespace zul
