// Issuing a card on a SoftHSM2 token end to end: a token holding only its
// signing key pair (generated on the token) and certificate becomes a full
// card, checked afterwards through PKCS#11 and with OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>

#include "ROZEDORIVez.h"
#include "encoding/base64.h"
#include "native_kms.h"
#include "native_softhsm.h"
#include "token/context.h"

namespace {

using zt::Bytes;
using zt::Pem;

const char kContainer[] = "OPER";
const char kConfigId[] = "20004";  // RSA 2048, SMS4 in software
constexpr uint32_t kAlgorithm = 0x20004;
const char kDeviceNumber[] = "ZK-20261222";

class WriteCardSoftHsm : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hsm_.Open());
    token_ = hsm_.InitToken("ZULCARD");
    ASSERT_TRUE(token_.ok());
    ASSERT_TRUE(hsm_.GenerateKeyPair(token_, Label("RSAKey2"), 2048));
    token_public_ = zt::RsaPublicKeyFromModulus(
        hsm_.GetAttribute(token_, CKO_PUBLIC_KEY, Label("RSAKey2"), CKA_MODULUS));
    sign_cert_ = kms_.Certify(token_public_, "Operator signing", kDeviceNumber);
    ASSERT_TRUE(hsm_.ImportCertificate(token_, Label("Cert2"), sign_cert_));
    enc_ = zt::TestKms::MakeKeyPair(2048);
    enc_cert_ = kms_.Certify(enc_.public_key, "Operator encryption");
    hsm_.Close();
    ASSERT_EQ(ZUL_InitLogFile(dir_.path().c_str()), 1u);
    ASSERT_EQ(ZUL_DllInitialize(zt::SoftHsmConfiguration(kConfigId, kContainer).c_str()), 0u);
  }
  void TearDown() override {
    ZUL_DllFinalize();
    hsm_.Close();
  }
  static std::string Label(const char* suffix) { return zt::ObjectLabel(kContainer, suffix); }

  uint32_t WriteCard(const Bytes& envelope, const Bytes& kms, const char* pin = nullptr,
                     const std::string& ca_text = "") {
    const std::string sign = Pem(sign_cert_), enc = Pem(enc_cert_);
    const std::string ca = ca_text.empty() ? Pem(kms_.ca_certificate()) : ca_text;
    const std::string kms_text = Pem(kms), env = Pem(envelope);
    return ZUL_AppWriteCard(kAlgorithm, pin ? pin : token_.user_pin.c_str(), sign.data(),
                            Size(sign), enc.data(), Size(enc), ca.data(), Size(ca), kms_text.data(),
                            Size(kms_text), env.data(), Size(env));
  }
  static uint32_t Size(const std::string& s) { return static_cast<uint32_t>(s.size()); }
  Bytes Envelope(const Bytes& key, bool break_signature = false) {
    zt::EnvelopeOptions options;
    options.break_signature = break_signature;
    return kms_.Envelope(2, token_public_, key, options);
  }
  std::vector<std::string> Log() const { return zt::LogLines(dir_.path()); }
  std::string LastLog() const {
    std::vector<std::string> lines = Log();
    return lines.empty() ? std::string() : lines.back();
  }
  bool Flag(CK_OBJECT_CLASS cls, const char* suffix, CK_ATTRIBUTE_TYPE type) {
    return hsm_.GetAttribute(token_, cls, Label(suffix), type) == Bytes{CK_TRUE};
  }
  zt::TempDir dir_;
  zt::SoftHsm hsm_{dir_};
  zt::TestKms kms_{2048};
  zt::Token token_;
  Bytes token_public_, sign_cert_, enc_cert_;
  zt::KmsKeyPair enc_;
};

TEST_F(WriteCardSoftHsm, IssuesACardWhoseCertificatesMatchTheirKeys) {
  ASSERT_EQ(WriteCard(Envelope(enc_.private_key), kms_.kms_key().public_key), 0u) << LastLog();
  EXPECT_EQ(zul::g_context.session, 0u);
  EXPECT_EQ(zul::g_context.LoginID, 0u);
  // Issued again with the KMS certificate in place of its bare key.
  ASSERT_EQ(WriteCard(Envelope(enc_.private_key), kms_.kms_certificate()), 0u);

  // The card signs through the library, and OpenSSL checks it.
  const std::string data = "issued card signs";
  char signature[1024];
  uint32_t signature_length = sizeof signature;
  ASSERT_EQ(ZUL_AppSignData(kAlgorithm, token_.user_pin.c_str(),
                            reinterpret_cast<const uint8_t*>(data.data()), Size(data), signature,
                            &signature_length),
            0u);
  EXPECT_TRUE(
      zt::VerifyWithCertificate(sign_cert_, EVP_sha1(), Bytes(data.begin(), data.end()),
                                zt::DecodeBase64(std::string(signature, signature_length))));
  // And proves its operator's login with the signing certificate it now holds.
  char cert_text[6000], device[100] = {};
  uint32_t cert_text_length = sizeof cert_text, device_length = sizeof device, algorithm_id = 0;
  ASSERT_EQ(ZUL_AppLoginVerify(kAlgorithm, token_.user_pin.c_str(), cert_text, &cert_text_length,
                               device, &device_length, &algorithm_id),
            0u);
  EXPECT_EQ(zt::DecodeBase64(std::string(cert_text, cert_text_length)), sign_cert_);
  EXPECT_EQ(std::string(device, device_length), "20261222");  // the part after the prefix
  ZUL_DllFinalize();

  ASSERT_TRUE(hsm_.Open());
  const struct {
    const char* suffix;
    const Bytes& cert;
  } certs[] = {{"Cert0", kms_.ca_certificate()}, {"Cert1", enc_cert_}, {"Cert2", sign_cert_}};
  for (const auto& c : certs) {
    SCOPED_TRACE(c.suffix);
    EXPECT_EQ(hsm_.CountObjects(token_, CKO_CERTIFICATE, Label(c.suffix)), 1u);
    EXPECT_EQ(hsm_.GetAttribute(token_, CKO_CERTIFICATE, Label(c.suffix), CKA_VALUE), c.cert);
    EXPECT_EQ(hsm_.GetAttribute(token_, CKO_CERTIFICATE, Label(c.suffix), CKA_ID),
              zt::CertificateKeyId(c.cert));
  }
  // Every certificate matches the key pair under its label.
  for (const char* pair : {"RSAKey1", "RSAKey2"}) {
    SCOPED_TRACE(pair);
    EXPECT_EQ(hsm_.CountObjects(token_, CKO_PRIVATE_KEY, Label(pair)), 1u);
    EXPECT_EQ(hsm_.CountObjects(token_, CKO_PUBLIC_KEY, Label(pair)), 1u);
    const Bytes& cert = std::string(pair) == "RSAKey1" ? enc_cert_ : sign_cert_;
    const Bytes modulus = hsm_.GetAttribute(token_, CKO_PUBLIC_KEY, Label(pair), CKA_MODULUS);
    EXPECT_TRUE(zt::CertificateMatchesKey(cert, zt::RsaPublicKeyFromModulus(modulus)));
    const Bytes id = zt::CertificateKeyId(cert);
    EXPECT_EQ(hsm_.GetAttribute(token_, CKO_PRIVATE_KEY, Label(pair), CKA_ID), id);
    EXPECT_EQ(hsm_.GetAttribute(token_, CKO_PUBLIC_KEY, Label(pair), CKA_ID), id);
  }
  EXPECT_TRUE(Flag(CKO_PRIVATE_KEY, "RSAKey1", CKA_DECRYPT));
  EXPECT_FALSE(Flag(CKO_PRIVATE_KEY, "RSAKey1", CKA_SIGN));
  EXPECT_TRUE(Flag(CKO_PUBLIC_KEY, "RSAKey1", CKA_ENCRYPT));
  EXPECT_TRUE(Flag(CKO_PUBLIC_KEY, "RSAKey1", CKA_WRAP));
  EXPECT_FALSE(Flag(CKO_PUBLIC_KEY, "RSAKey1", CKA_VERIFY));
  EXPECT_TRUE(Flag(CKO_PRIVATE_KEY, "RSAKey2", CKA_SIGN));
  EXPECT_FALSE(Flag(CKO_PRIVATE_KEY, "RSAKey2", CKA_DECRYPT));
  EXPECT_TRUE(Flag(CKO_PUBLIC_KEY, "RSAKey2", CKA_VERIFY));
  EXPECT_FALSE(Flag(CKO_PUBLIC_KEY, "RSAKey2", CKA_ENCRYPT));

  // What OpenSSL seals under the encryption certificate opens on the token.
  const Bytes secret = zt::FromHex("00112233445566778899aabbccddeeff");
  const Bytes cipher = zt::TestKms::RsaEncrypt(zt::CertificatePublicKey(enc_cert_), secret);
  EXPECT_EQ(hsm_.Decrypt(token_, Label("RSAKey1"), cipher), secret);
}

TEST_F(WriteCardSoftHsm, RefusesWhatTheTokenCanShow) {
  const Bytes kms = kms_.kms_key().public_key;
  // A malformed CA certificate fails before anything else is decoded.
  EXPECT_EQ(WriteCard(Envelope(enc_.private_key), kms, nullptr, "***"), 0x4000cu);
  EXPECT_EQ(LastLog(), zt::LogLine("ZUL_AppWriteCard", "Crypt_DecodePEMBlock",
                                   "CA签名证书解PEM编码失败", 0x4000c));
  // A wrong PIN.
  EXPECT_EQ(WriteCard(Envelope(enc_.private_key), kms, "00000000"), 0x6100A0u);
  EXPECT_EQ(LastLog(),
            zt::LogLine("ZUL_AppWriteCard", "Crypt_OpenSessionLogin", "连接设备失败", 0x6100A0));
  EXPECT_EQ(zul::g_context.session, 0u);
  // A wrong KMS signature.
  EXPECT_EQ(WriteCard(Envelope(enc_.private_key, true), kms), 0x2a0000u);
  EXPECT_EQ(LastLog(),
            zt::LogLine("ZUL_AppWriteCard", "Crypt_ReWriteCard", "制证写KEY失败", 0x2a0000));
  // A private key that does not belong to the encryption certificate (its
  // modulus the larger, so the pair test fails on the padding).
  const zt::KmsKeyPair other = zt::TestKms::MakeLargerKeyPair(2048, enc_);
  EXPECT_EQ(WriteCard(Envelope(other.private_key), kms), 0x2a0000u);
  EXPECT_EQ(zul::g_context.session, 0u);
  ZUL_DllFinalize();

  // Each failure came before anything was written, and the signing pair is
  // back to signing only.
  ASSERT_TRUE(hsm_.Open());
  EXPECT_EQ(hsm_.CountObjects(token_, CKO_CERTIFICATE, Label("Cert0")), 0u);
  EXPECT_FALSE(Flag(CKO_PRIVATE_KEY, "RSAKey2", CKA_DECRYPT));
  EXPECT_FALSE(Flag(CKO_PUBLIC_KEY, "RSAKey2", CKA_ENCRYPT));
  EXPECT_EQ(hsm_.CountObjects(token_, CKO_PRIVATE_KEY, Label("RSAKey1")), 0u);
  EXPECT_EQ(hsm_.CountObjects(token_, CKO_PUBLIC_KEY, Label("RSAKey1")), 0u);
  EXPECT_EQ(hsm_.CountObjects(token_, CKO_CERTIFICATE, Label("Cert1")), 0u);
  // The signing pair and its certificate are still there.
  EXPECT_EQ(hsm_.GetAttribute(token_, CKO_CERTIFICATE, Label("Cert2"), CKA_VALUE), sign_cert_);
  EXPECT_EQ(hsm_.CountObjects(token_, CKO_PRIVATE_KEY, Label("RSAKey2")), 1u);
}

}  // namespace
