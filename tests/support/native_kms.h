// A test key-management system on OpenSSL (native builds only): a test CA,
// the system's own signing key, encryption key pairs with certificates, and
// key envelopes of formats 0, 1, 2 and 7 for a token's signing public key.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "support.h"

namespace zt {

struct KmsKeyPair {
  Bytes private_key;  // DER RSAPrivateKey
  Bytes public_key;   // DER RSAPublicKey
};

// How an envelope is built; the defaults give a sound envelope.
struct EnvelopeOptions {
  Bytes session_key;             // empty: 16 random bytes
  uint32_t format1_skip = 6;     // L3 of format 1
  bool break_signature = false;  // flip a bit of the signature
  Bytes signed_key;              // format 0: sign this in place of the key (empty: the key)
};

class TestKms {
 public:
  // Makes the CA key and certificate and the system's signing key and
  // certificate (`bits` each).
  explicit TestKms(int bits = 2048);
  ~TestKms();
  TestKms(const TestKms&) = delete;
  TestKms& operator=(const TestKms&) = delete;

  const Bytes& ca_certificate() const { return ca_cert_; }
  const KmsKeyPair& kms_key() const { return kms_key_; }
  const Bytes& kms_certificate() const { return kms_cert_; }

  static KmsKeyPair MakeKeyPair(int bits);
  // A pair of the same size whose modulus is larger than `smaller`'s: what
  // is sealed under `smaller` is then always below this modulus, so opening
  // it with the wrong key fails on the padding, never on the size.
  static KmsKeyPair MakeLargerKeyPair(int bits, const KmsKeyPair& smaller);
  // A certificate for `public_key` (DER RSAPublicKey) issued by the test CA,
  // with a subject key identifier and, when given, the device-number
  // extension (1.3.6.1.4.1.5315.100.5.9, one PrintableString).
  Bytes Certify(const Bytes& public_key, const std::string& common_name,
                const std::string& device_number = "") const;

  // The envelope delivering `private_key` (DER RSAPrivateKey, zero-padded to
  // whole 16-byte blocks) to the token whose signing public key is
  // `token_public_key`. `format` 0, 1, 2 or 7.
  Bytes Envelope(int format, const Bytes& token_public_key, const Bytes& private_key,
                 const EnvelopeOptions& options = EnvelopeOptions()) const;

  // Building blocks.
  static Bytes RsaEncrypt(const Bytes& public_key, const Bytes& data);  // PKCS#1 v1.5
  static Bytes Sms4Encrypt(const Bytes& key, const Bytes& data);        // ECB, whole blocks
  Bytes Sign(const Bytes& data) const;                                  // SHA-1, KMS key
  static Bytes DerOctets(const Bytes& value);                           // OCTET STRING

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  Bytes ca_cert_;
  KmsKeyPair kms_key_;
  Bytes kms_cert_;
};

// Whether the certificate's public key has the modulus of `public_key`.
bool CertificateMatchesKey(const Bytes& certificate, const Bytes& public_key);
// The DER RSAPublicKey inside a certificate.
Bytes CertificatePublicKey(const Bytes& certificate);
// The subject key identifier of a certificate (empty when absent).
Bytes CertificateKeyId(const Bytes& certificate);
// DER RSAPublicKey of a modulus (big-endian, as CKA_MODULUS), e = 65537.
Bytes RsaPublicKeyFromModulus(Bytes modulus);

}  // namespace zt
