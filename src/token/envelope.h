// Key envelopes of the key-management system: a session key encrypted under
// a key pair on the token, the DER private key encrypted under that session
// key and, in formats 0 to 2, the system's signature.
#pragma once
#include <cstdint>

#include "crypto/bytes.h"
#include "log/errors.h"
#include "token/context.h"
#include "token/objects.h"

namespace zul {

// Envelope formats (the envelope type of card rewriting).
constexpr uint32_t kEnvelopeFormat0 = 0;
constexpr uint32_t kEnvelopeFormat1 = 1;
constexpr uint32_t kEnvelopeFormat2 = 2;
constexpr uint32_t kEnvelopeFormat7 = 7;

// Size of the output every opener is given by card rewriting.
constexpr uint32_t kEnvelopeOutputCapacity = 4000;

// Decrypts whole 16-byte blocks on the token with a temporary secret-key
// object of the context's vendor key type and mechanism. `output_length`:
// capacity in (must exceed `input_length`), bytes written out.
Result SymmDecrypt(CryptContext* context, const uint8_t* input, uint32_t input_length,
                   const uint8_t* key, uint32_t key_length, uint8_t* output,
                   uint32_t* output_length);

// What an opener reads: the DER RSAPublicKey that signed the envelope (not
// read by format 7, which carries no signature), the label of the token key
// pair whose private key decrypts the session key, and the envelope.
struct SealedKey {
  ByteSpan kms_key;
  LabelSpan key_label;
  ByteSpan envelope;
};

// The openers: the result is the DER RSAPrivateKey; `output_length`
// capacity in, length out.
Result Private_OpenEnvelop0(CryptContext* context, const SealedKey& sealed, uint8_t* output,
                            uint32_t* output_length);
Result Private_OpenEnvelop1(CryptContext* context, const SealedKey& sealed, uint8_t* output,
                            uint32_t* output_length);
Result Private_OpenEnvelop2(CryptContext* context, const SealedKey& sealed, uint8_t* output,
                            uint32_t* output_length);
Result Private_OpenEnvData(CryptContext* context, const SealedKey& sealed, uint8_t* output,
                           uint32_t* output_length);

// What of an envelope can be checked without the token, with the log lines
// the opener of `envelope_type` writes for it: for format 2 its elements and
// the KMS signature. 0 when it passes (or the format has nothing to check
// before its session key is opened).
Result CheckEnvelope(const SealedKey& sealed, uint32_t envelope_type);

}  // namespace zul
