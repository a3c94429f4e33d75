// Card rewrite and the consistency check on the scripted token, whose RSA
// keys compute for real: the objects a rewrite leaves, its order of steps,
// where each failure stops it, and the proof of every pair.
#include <gtest/gtest.h>

#include "card_fixture.h"
#include "encoding/certinfo.h"
#include "interface/config.h"
#include "token/rewrite.h"
#include "token/write.h"

namespace {

using zt::Attr;
using zt::Bytes;

Bytes KeyIdOf(const Bytes& cert) {
  uint8_t id[64];
  uint32_t n = sizeof id, number = 0;
  EXPECT_EQ(zul::Crypt_GetCertInfo(cert.data(), static_cast<uint32_t>(cert.size()),
                                   zul::kItemSubjectKeyId, &number, id, &n),
            0u);
  return Bytes(id, id + n);
}

class RewriteTest : public zt::CardTest {
 protected:
  void SetUp() override {
    zt::CardTest::SetUp();
    sign_cert_ = zt::CardFixture("sign_cert.der");
    enc_cert_ = zt::CardFixture("enc_cert.der");
    ca_cert_ = zt::CardFixture("ca_cert.der");
    kms_ = zt::CardFixture("kms_pub.der");
    enc_key_ = zt::CardFixture("enc_key.der");
  }
  zul::Result Rewrite(const Bytes& envelope, uint32_t type = 2, const Bytes* kms = nullptr,
                      const Bytes* enc_cert = nullptr) {
    const Bytes& k = kms ? *kms : kms_;
    const Bytes& e = enc_cert ? *enc_cert : enc_cert_;
    const zul::CardMaterial material = {
        {ca_cert_.data(), Size(ca_cert_)},     {e.data(), Size(e)},
        {sign_cert_.data(), Size(sign_cert_)}, {k.empty() ? nullptr : k.data(), Size(k)},
        {envelope.data(), Size(envelope)},     type};
    return zul::Crypt_ReWriteCard(ctx(), material, kLabels);
  }
  static constexpr zul::CardLabels kLabels = {{"OPER&Cert0", 10},
                                              {"OPER&Cert1", 10},
                                              {"OPER&Cert2", 10},
                                              {"OPER&RSAKey1", 12},
                                              {"OPER&RSAKey2", 12}};
  static uint32_t Size(const Bytes& b) { return static_cast<uint32_t>(b.size()); }
  Bytes Value(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type) const {
    const zt::Template t = sp_.Attributes(h);
    const Attr* a = zt::FindAttr(t, type);
    return a ? a->value : Bytes();
  }
  // The one object of `cls` under `label` (fails the test otherwise).
  CK_OBJECT_HANDLE One(const std::string& label, CK_OBJECT_CLASS cls) const {
    auto found = Under(label, cls);
    EXPECT_EQ(found.size(), 1u) << label;
    return found.empty() ? 0 : found[0];
  }
  void ExpectNothingForTheEncryptionPair() const {
    EXPECT_TRUE(Under("OPER&RSAKey1", CKO_PRIVATE_KEY).empty());
    EXPECT_TRUE(Under("OPER&RSAKey1", CKO_PUBLIC_KEY).empty());
    EXPECT_TRUE(Under("OPER&Cert1", CKO_CERTIFICATE).empty());
  }

  Bytes sign_cert_, enc_cert_, ca_cert_, kms_, enc_key_;
};

TEST_F(RewriteTest, IssuesACompleteCardThatPassesTheCheck) {
  const CK_OBJECT_HANDLE old[] = {
      AddCertificate("OPER&Cert0"), AddCertificate("OPER&Cert1"), AddCertificate("OPER&Cert2"),
      sp_.AddRsaPrivateKey(slot_, "OPER&RSAKey1"), sp_.AddRsaPublicKey(slot_, "OPER&RSAKey1")};
  Open();
  ASSERT_EQ(Rewrite(zt::CardFixture("env2.der")), 0u);
  for (CK_OBJECT_HANDLE h : old) EXPECT_FALSE(sp_.Exists(h));

  const Bytes ca_id = KeyIdOf(ca_cert_), enc_id = KeyIdOf(enc_cert_), sign_id = KeyIdOf(sign_cert_);
  struct Cert {
    const char* label;
    const Bytes& der;
    const Bytes& id;
  };
  for (const Cert& c : {Cert{"OPER&Cert0", ca_cert_, ca_id}, Cert{"OPER&Cert1", enc_cert_, enc_id},
                        Cert{"OPER&Cert2", sign_cert_, sign_id}}) {
    CK_OBJECT_HANDLE h = One(c.label, CKO_CERTIFICATE);
    EXPECT_EQ(Value(h, CKA_VALUE), c.der) << c.label;
    EXPECT_EQ(Value(h, CKA_ID), c.id) << c.label;
  }
  Bytes enc_modulus, enc_exponent;
  zt::KeyParts(enc_key_, &enc_modulus, &enc_exponent);
  CK_OBJECT_HANDLE key1 = One("OPER&RSAKey1", CKO_PRIVATE_KEY);
  CK_OBJECT_HANDLE pub1 = One("OPER&RSAKey1", CKO_PUBLIC_KEY);
  EXPECT_EQ(Value(key1, CKA_MODULUS), enc_modulus);
  EXPECT_EQ(Value(key1, CKA_ID), enc_id);
  EXPECT_EQ(Value(pub1, CKA_ID), enc_id);
  EXPECT_EQ(Value(key1, CKA_SIGN), Bytes{0});
  EXPECT_EQ(Value(pub1, CKA_VERIFY), Bytes{0});
  // The signing pair: its certificate's id, signing only.
  EXPECT_EQ(Value(signing_private_, CKA_ID), sign_id);
  EXPECT_EQ(Value(signing_public_, CKA_ID), sign_id);
  EXPECT_EQ(Value(signing_private_, CKA_SIGN), Bytes{1});
  EXPECT_EQ(Value(signing_private_, CKA_DECRYPT), Bytes{0});
  EXPECT_EQ(Value(signing_public_, CKA_VERIFY), Bytes{1});
  EXPECT_EQ(Value(signing_public_, CKA_ENCRYPT), Bytes{0});

  // The order of writes: CA certificate, encryption pair, its certificate,
  // signing certificate.
  std::vector<std::string> created;
  for (const zt::Call& c : sp_.Calls("C_CreateObject"))
    for (const auto& a : c.attrs)
      if (a.type == CKA_LABEL && zt::Text(a.value) != "") created.push_back(zt::Text(a.value));
  EXPECT_EQ(created, (std::vector<std::string>{"OPER&Cert0", "OPER&RSAKey1", "OPER&RSAKey1",
                                               "OPER&Cert1", "OPER&Cert2"}));
  // Usages on, key ids, usages back: public key first each time.
  std::vector<std::string> sets;
  for (const zt::Call& c : sp_.Calls("C_SetAttributeValue")) {
    std::string s = c.object == signing_public_ ? "pub:" : "pri:";
    for (const auto& a : c.attrs) s += std::to_string(a.type) + "=" + zt::ToHex(a.value) + ";";
    sets.push_back(s);
  }
  const std::string id = zt::ToHex(sign_id);
  EXPECT_EQ(sets, (std::vector<std::string>{"pub:266=01;260=01;", "pri:264=01;261=01;",
                                            "pub:258=" + id + ";", "pri:258=" + id + ";",
                                            "pub:266=01;260=00;", "pri:264=01;261=00;"}));
  EXPECT_TRUE(Log().empty());

  sp_.ClearJournal();
  EXPECT_EQ(zul::Crypt_CertKeyCoVerify(ctx()), 0u);
  EXPECT_EQ(sp_.Calls("C_Decrypt").size(), 1u);
  EXPECT_EQ(sp_.Calls("C_Decrypt")[0].data.size(), 128u);
  EXPECT_EQ(sp_.Calls("C_Sign").size(), 1u);
}

TEST_F(RewriteTest, EveryEnvelopeTypeAndBothKeySizesWork) {
  Open("10004");
  for (uint32_t type : {0u, 1u, 2u, 7u}) {
    SCOPED_TRACE(type);
    const Bytes none;
    EXPECT_EQ(Rewrite(zt::CardFixture("env" + std::to_string(type) + ".der"), type,
                      type == 7 ? &none : nullptr),
              0u);
    EXPECT_EQ(zul::Crypt_CertKeyCoVerify(ctx()), 0u);
  }
  // A 2048-bit key: a 256-byte modulus on both sides of the comparison.
  const Bytes cert2048 = zt::CardFixture("enc2048_cert.der");
  ASSERT_EQ(Rewrite(zt::CardFixture("env2_2048.der"), 2, nullptr, &cert2048), 0u);
  EXPECT_EQ(Value(One("OPER&RSAKey1", CKO_PRIVATE_KEY), CKA_MODULUS).size(), 256u);
  EXPECT_EQ(zul::Crypt_CertKeyCoVerify(ctx()), 0u);
}

// The delivered key is proven before anything is written or destroyed, and
// the signing pair goes back to signing only.
TEST_F(RewriteTest, AKeyOfAnotherPairFailsThePairTestBeforeAnythingIsWritten) {
  const CK_OBJECT_HANDLE old_ca = AddCertificate("OPER&Cert0");
  Open();
  EXPECT_EQ(Rewrite(zt::CardFixture("env2_other.der")), 0x2a0000u);
  EXPECT_EQ(One("OPER&Cert0", CKO_CERTIFICATE), old_ca);
  EXPECT_EQ(Value(signing_private_, CKA_DECRYPT), Bytes{0});
  EXPECT_EQ(Value(signing_public_, CKA_ENCRYPT), Bytes{0});
  ExpectNothingForTheEncryptionPair();
  EXPECT_EQ(LastLog(),
            zt::LogLine("Crypt_ReWriteCard", "Crypt_ExtPrikeyDecrypt", "私钥解密失败", 0x2a0000));
  EXPECT_NE(ctx()->session, 0u);  // the caller finalises
}

// Ten or more old signing certificates all go, and the card can be issued
// again; only a provider whose search never ends is refused, before the
// token is changed.
TEST_F(RewriteTest, EveryOldSigningCertificateGoesHoweverMany) {
  for (int i = 0; i < 10; ++i) AddCertificate("OPER&Cert2");
  Open();
  ASSERT_EQ(Rewrite(zt::CardFixture("env2.der")), 0u);
  EXPECT_EQ(Value(One("OPER&Cert2", CKO_CERTIFICATE), CKA_VALUE), sign_cert_);
  EXPECT_EQ(zul::Crypt_CertKeyCoVerify(ctx()), 0u);
  for (int i = 0; i < 24; ++i) AddCertificate("OPER&Cert2");
  sp_.ClearJournal();
  ASSERT_EQ(Rewrite(zt::CardFixture("env2.der")), 0u);
  EXPECT_EQ(Value(One("OPER&Cert2", CKO_CERTIFICATE), CKA_VALUE), sign_cert_);
  EXPECT_EQ(Value(signing_private_, CKA_SIGN), Bytes{1});
  EXPECT_EQ(Value(signing_private_, CKA_DECRYPT), Bytes{0});
  EXPECT_TRUE(Log().empty());
  // 25 certificates: searched in batches of ten until one came back short.
  size_t batches = 0;
  for (const zt::Call& c : sp_.Calls("C_FindObjects")) {
    EXPECT_EQ(c.arg, 10u);
    if (c.produced == 10) ++batches;
  }
  EXPECT_GE(batches, 2u);
}

TEST_F(RewriteTest, ASearchThatNeverEndsIsRefusedBeforeTheTokenChanges) {
  const CK_OBJECT_HANDLE old_ca = AddCertificate("OPER&Cert0");
  for (CK_ULONG i = 0; i < zul::kMaxReplacedCertificates + 1; ++i) AddCertificate("OPER&Cert2");
  Open();
  const uint32_t code = 0x220000u + zul::kMaxReplacedCertificates + 1;
  EXPECT_EQ(Rewrite(zt::CardFixture("env2.der")), code);
  for (const char* f : {"C_CreateObject", "C_DestroyObject", "C_SetAttributeValue", "C_Decrypt"})
    EXPECT_EQ(sp_.CallCount(f), 0u) << f;
  EXPECT_EQ(One("OPER&Cert0", CKO_CERTIFICATE), old_ca);
  EXPECT_EQ(Under("OPER&Cert2", CKO_CERTIFICATE).size(), zul::kMaxReplacedCertificates + 1);
  EXPECT_EQ(
      Log(),
      (std::vector<std::string>{
          zt::LogLine("Crypt_ClearRsaObjects", "DestroyObject", "销毁Cert2对象失败", code),
          zt::LogLine("Crypt_ReWriteCard", "Crypt_ClearRsaObjects", "删除旧签名证书失败", code)}));
}

// Whichever modulus is larger, a key of another pair fails the pair test
// with 0x2a0000. Below the certificate's modulus (a 1020-bit key) most of
// what the certificate's key seals is at or above the delivered modulus;
// each run seals anew, so a few runs reach that case.
TEST_F(RewriteTest, AKeyOfAnotherPairFailsThePairTestWhicheverModulusIsLarger) {
  Bytes enc_modulus, other_modulus, exponent;
  zt::KeyParts(enc_key_, &enc_modulus, &exponent);
  zt::KeyParts(zt::CardFixture("other_key.der"), &other_modulus, &exponent);
  ASSERT_EQ(other_modulus.size(), enc_modulus.size());
  ASSERT_GT(other_modulus, enc_modulus);
  zt::KeyParts(zt::CardFixture("lower_key.der"), &other_modulus, &exponent);
  ASSERT_EQ(other_modulus.size(), enc_modulus.size());
  ASSERT_LT(other_modulus[0], enc_modulus[0] / 8);
  Open();
  const struct {
    const char* envelope;
    uint32_t type;
  } cases[] = {{"env2_other.der", 2}, {"env7_lower.der", 7}};
  for (const auto& c : cases) {
    for (int run = 0; run < 12; ++run) {
      SCOPED_TRACE(std::string(c.envelope) + " run " + std::to_string(run));
      ASSERT_EQ(Rewrite(zt::CardFixture(c.envelope), c.type), 0x2a0000u);
      EXPECT_EQ(LastLog(), zt::LogLine("Crypt_ReWriteCard", "Crypt_ExtPrikeyDecrypt",
                                       "私钥解密失败", 0x2a0000));
      ExpectNothingForTheEncryptionPair();
    }
  }
}

// A modulus without its top bit set never reaches the comparison: the
// software RSA refuses such a key in the pair test.
TEST_F(RewriteTest, AModulusWithItsTopBitClearIsRefusedInThePairTest) {
  Open("10004");
  const Bytes cert2047 = zt::CardFixture("enc2047_cert.der");
  EXPECT_EQ(Rewrite(zt::CardFixture("env2_2047.der"), 2, nullptr, &cert2047), 0x270000u);
  EXPECT_EQ(LastLog(),
            zt::LogLine("Crypt_ReWriteCard", "Crypt_ExtPubkeyEncrypt", "公钥加密失败", 0x270000));
  ExpectNothingForTheEncryptionPair();
}

TEST_F(RewriteTest, StopsAtTheEnvelopeAndItsKey) {
  Open();
  struct Case {
    const char* fixture;
    uint32_t type;
    uint32_t code;
  };
  const Case cases[] = {
      {"env2.der", 5, 0x200000},
      {"env2_v1.der", 2, 0x1d0000},
      {"env2_badsig.der", 2, 0x2a0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const size_t lines = Log().size();
    sp_.ClearJournal();
    EXPECT_EQ(Rewrite(zt::CardFixture(c.fixture), c.type), c.code);
    EXPECT_TRUE(Under("OPER&Cert0", CKO_CERTIFICATE).empty());
    // An unknown type is refused before the token is touched; the others
    // leave the signing pair signing only.
    if (c.type == 5)
      EXPECT_TRUE(sp_.Calls("C_SetAttributeValue").empty());
    else
      EXPECT_EQ(Value(signing_private_, CKA_DECRYPT), Bytes{0});
    ExpectNothingForTheEncryptionPair();
    auto log = Log();
    if (c.code == 0x2a0000) {
      ASSERT_EQ(log.size(), lines + 2);
      EXPECT_EQ(log.back(), zt::LogLine("Crypt_ReWriteCard", "Private_OpenEnvelop2",
                                        "解数字信封失败", 0x2a0000));
    } else {
      EXPECT_EQ(log.size(), lines);  // no line for these two
    }
  }
}

TEST_F(RewriteTest, RefusesMalformedInputsBeforeTheToken) {
  Open();
  Bytes short_form = ca_cert_;
  short_form[1] = 0x81;
  Bytes ca = ca_cert_;
  ca_cert_ = short_form;
  EXPECT_EQ(Rewrite(zt::CardFixture("env2.der")), 0x270000u);
  ca_cert_ = Bytes(ca.begin(), ca.end() - 1);  // header longer than the bytes
  EXPECT_EQ(Rewrite(zt::CardFixture("env2.der")), 0x270000u);
  EXPECT_EQ(sp_.Journal().size(), 0u);
  ca_cert_ = ca;

  Bytes kms = kms_;
  kms[1] = 0x83;
  EXPECT_EQ(Rewrite(zt::CardFixture("env2.der"), 2, &kms), 0x270000u);
  ExpectNothingForTheEncryptionPair();

  zul::CryptContext empty = {};
  const Bytes env = zt::CardFixture("env2.der");
  const zul::CardMaterial nothing = {{}, {}, {}, {}, {env.data(), Size(env)}, 2};
  EXPECT_EQ(zul::Crypt_ReWriteCard(&empty, nothing, zul::CardLabels{}), 0x140000u);
  EXPECT_EQ(zul::Crypt_CertKeyCoVerify(&empty), 0x140000u);
}

// Software deciphering (code 4) keeps the provider's object calls to the
// card's own objects in the next two tests.
TEST_F(RewriteTest, FailuresThatCloseTheContextThemselves) {
  AddCertificate("OPER&Cert2");
  {
    // Searches: the old signing certificates, the two halves of the signing
    // pair, its private key for the envelope, then the clearing of the old
    // objects.
    Open("10004");
    sp_.Fail("C_FindObjectsInit", 5, 0x32);
    EXPECT_EQ(Rewrite(zt::CardFixture("env2.der")), 0x6f0032u);
    EXPECT_EQ(ctx()->session, 0u);
    EXPECT_EQ(LastLog(), zt::LogLine("Crypt_ReWriteCard", "Crypt_ClearRsaObjects",
                                     "清空设备中签名证书和签名密钥以外的数据失败", 0x6f0032));
    ZUL_DllFinalize();
  }
  {
    Open("10004");
    sp_.Fail("C_SetAttributeValue", 1, 0x32);
    EXPECT_EQ(Rewrite(zt::CardFixture("env2.der")), 0x770032u);
    EXPECT_EQ(ctx()->session, 0u);
    EXPECT_EQ(LastLog(), zt::LogLine("Crypt_ReWriteCard", "Crypt_UpdateKeyUsage",
                                     "更新签名密钥属性失败", 0x770032));
    ZUL_DllFinalize();
  }
  {
    // The only object destroyed on this token is the old signing certificate.
    Open("10004");
    sp_.Fail("C_DestroyObject", 1, 0x32);
    EXPECT_EQ(Rewrite(zt::CardFixture("env2.der")), 0x760032u);
    EXPECT_EQ(ctx()->session, 0u);
    EXPECT_EQ(LastLog(), zt::LogLine("Crypt_ReWriteCard", "Crypt_ClearRsaObjects",
                                     "删除旧签名证书失败", 0x760032));
    ZUL_DllFinalize();
  }
  {
    // A failing cleanup is logged before the step's line.
    Open("10004");
    sp_.Fail("C_FindObjectsInit", 5, 0x32);
    sp_.Fail("C_Logout", 1, 0x5);
    EXPECT_EQ(Rewrite(zt::CardFixture("env2.der")), 0x6f0032u);
    auto log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], zt::LogLine("Crypt_ReWriteCard", "Crypt_ClearRsaObjects",
                                               "Crypt_ErrorFinalize失败", 0xFFFFFFFF));
  }
}

TEST_F(RewriteTest, LaterFailuresLeaveTheContextToTheCaller) {
  Open("10004");
  struct Case {
    CK_ULONG nth;  // of C_CreateObject
    const char* second;
    const char* message;
  };
  const Case cases[] = {
      {1, "WriteCertificate", "写CA签名证书失败"},
      {2, "WritePVK", "写加密公私钥对失败"},
      {4, "WriteCertificate", "写加密证书失败"},
      {5, "WriteCertificate", "写签名证书失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    sp_.Fail("C_CreateObject", c.nth, 0x40);
    EXPECT_EQ(Rewrite(zt::CardFixture("env2.der")), 0x710040u);
    EXPECT_NE(ctx()->session, 0u);
    EXPECT_EQ(LastLog(), zt::LogLine("Crypt_ReWriteCard", c.second, c.message, 0x710040));
    sp_.ClearFaults();
  }
  // Key ids of the signing pair, then the final usage update.
  const CK_ULONG set_calls = 2;  // the usage update before them
  const char* messages[] = {"设置签名公钥KeyID失败", "设置签名私钥KeyID失败"};
  for (int i = 0; i < 2; ++i) {
    sp_.Fail("C_SetAttributeValue", set_calls + 1 + i, 0x40);
    EXPECT_EQ(Rewrite(zt::CardFixture("env2.der")), 0x770040u);
    EXPECT_EQ(LastLog(),
              zt::LogLine("Crypt_ReWriteCard", "SetKeyIDAttribute", messages[i], 0x770040));
    sp_.ClearFaults();
  }
  sp_.Fail("C_SetAttributeValue", 5, 0x40);
  EXPECT_EQ(Rewrite(zt::CardFixture("env2.der")), 0x770040u);
  EXPECT_EQ(LastLog(),
            zt::LogLine("Crypt_ReWriteCard", "UpdateKeyUsage", "写签名证书失败", 0x770040));
}

TEST_F(RewriteTest, CheckRefusesAMissingKeyAndMismatchedCertificates) {
  Open();
  ASSERT_EQ(Rewrite(zt::CardFixture("env2.der")), 0u);
  // The encryption certificate replaced by one of another key.
  const CK_OBJECT_HANDLE cert1 = One("OPER&Cert1", CKO_CERTIFICATE);
  ASSERT_EQ(zul::DestroyObject(ctx(), {"OPER&Cert1", 10}, zul::kKindCertificate), 0u);
  EXPECT_FALSE(sp_.Exists(cert1));
  ASSERT_EQ(zul::WriteCertificate(ctx(), {"OPER&Cert1", 10}, {nullptr, 0},
                                  {sign_cert_.data(), Size(sign_cert_)}),
            0u);
  EXPECT_NE(zul::Crypt_CertKeyCoVerify(ctx()), 0u);
  ASSERT_EQ(zul::WriteCertificate(ctx(), {"OPER&Cert1", 10}, {nullptr, 0},
                                  {enc_cert_.data(), Size(enc_cert_)}),
            0u);
  ASSERT_EQ(zul::Crypt_CertKeyCoVerify(ctx()), 0u);

  // The signing certificate of another key: the signature does not verify.
  ASSERT_EQ(zul::WriteCertificate(ctx(), {"OPER&Cert2", 10}, {nullptr, 0},
                                  {enc_cert_.data(), Size(enc_cert_)}),
            0u);
  EXPECT_EQ(zul::Crypt_CertKeyCoVerify(ctx()), 0x2a0000u);
  EXPECT_EQ(LastLog(), zt::LogLine("Crypt_CertKeyCoVerify", "RSAVerifySignByPubkey",
                                   "使用DER公钥验签失败", 0x2a0000));
  // Without the signing pair in the mask that check is skipped.
  zul::CardObjectMask = 0x1B;
  EXPECT_EQ(zul::Crypt_CertKeyCoVerify(ctx()), 0u);
  zul::CardObjectMask = 0x1F;

  ASSERT_EQ(zul::DestroyObject(ctx(), {"OPER&RSAKey1", 12}, zul::kKindPrivateKey), 0u);
  EXPECT_EQ(zul::Crypt_CertKeyCoVerify(ctx()), 0x220000u);
  EXPECT_EQ(LastLog(),
            zt::LogLine("Crypt_CertKeyCoVerify", "Crypt_RsaDecrypt", "私钥解密失败", 0x220000));
  ASSERT_EQ(zul::DestroyObject(ctx(), {"OPER&Cert1", 10}, zul::kKindCertificate), 0u);
  EXPECT_EQ(zul::Crypt_CertKeyCoVerify(ctx()), 0x220000u);
  EXPECT_EQ(LastLog(), zt::LogLine("Crypt_CertKeyCoVerify", "Crypt_GetCertificate",
                                   "取加密证书对象失败", 0x220000));
}

}  // namespace
