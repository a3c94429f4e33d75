// ZUL_AppWriteCard on the scripted token: the whole issue in one call, the
// KMS input rule, the decode order, and the table of failing steps, each of
// which closes the context and never reports success.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "card_fixture.h"
#include "encoding/base64.h"
#include "encoding/certinfo.h"
#include "interface/selection.h"

namespace {

using zt::Bytes;
using zt::Pem;

class WriteCardTest : public zt::CardTest {
 protected:
  void SetUp() override {
    zt::CardTest::SetUp();
    old_cert2_ = AddCertificate("OPER&Cert2");
    sign_ = Pem(zt::CardFixture("sign_cert.der"));
    enc_ = Pem(zt::CardFixture("enc_cert.der"));
    ca_ = Pem(zt::CardFixture("ca_cert.der"));
    kms_ = Pem(zt::CardFixture("kms_pub.der"));
    envelope_ = Pem(zt::CardFixture("env2.der"));
  }
  uint32_t WriteCard(const char* pin = kPin, uint32_t algorithm = 0x10001) {
    return ZUL_AppWriteCard(algorithm, pin, sign_.data(), Size(sign_), enc_.data(), Size(enc_),
                            ca_.data(), Size(ca_), kms_.data(), Size(kms_), envelope_.data(),
                            Size(envelope_));
  }
  static uint32_t Size(const std::string& s) { return static_cast<uint32_t>(s.size()); }
  void ExpectClosed() const {
    EXPECT_EQ(ctx()->session, 0u);
    EXPECT_EQ(ctx()->LoginID, 0u);
    EXPECT_EQ(ctx()->pFunctionList, nullptr);
    EXPECT_EQ(sp_.Sessions(slot_), 0u);
  }
  void ExpectIssued() const {
    for (const char* label : {"OPER&Cert0", "OPER&Cert1", "OPER&Cert2"})
      EXPECT_EQ(Under(label, CKO_CERTIFICATE).size(), 1u) << label;
    EXPECT_EQ(Under("OPER&RSAKey1", CKO_PRIVATE_KEY).size(), 1u);
    EXPECT_EQ(Under("OPER&RSAKey1", CKO_PUBLIC_KEY).size(), 1u);
    EXPECT_FALSE(sp_.Exists(old_cert2_));
  }

  CK_OBJECT_HANDLE old_cert2_ = 0;
  std::string sign_, enc_, ca_, kms_, envelope_;
};

// A login another component of the host made never saw the PIN of this
// call: rewriting the card is refused as the login proof refuses it, the
// right PIN and a wrong one alike, before anything on the token changes.
// That login stays.
TEST_F(WriteCardTest, ALoginOfAnotherComponentIsRefused) {
  Init();
  CK_FUNCTION_LIST* f = sp_.functions();
  CK_SESSION_HANDLE other = 0;
  ASSERT_EQ(f->C_OpenSession(slot_, CKF_SERIAL_SESSION, nullptr, nullptr, &other), CKR_OK);
  ASSERT_EQ(f->C_Login(other, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kPin)),
                       static_cast<CK_ULONG>(std::strlen(kPin))),
            CKR_OK);
  const std::vector<CK_OBJECT_HANDLE> before = sp_.Objects(slot_);
  for (const char* pin : {"wrong-pin", kPin}) {
    SCOPED_TRACE(pin);
    NewLog();
    sp_.ClearJournal();
    EXPECT_EQ(WriteCard(pin), 0x610100u);
    EXPECT_EQ(
        NewLog(),
        std::vector<std::string>(
            {zt::LogLine("Crypt_OpenSessionLogin", sp_.path(), "C_Login 失败", 0x100),
             zt::LogLine("ZUL_AppWriteCard", "Crypt_OpenSessionLogin", "连接设备失败", 0x610100)}));
    EXPECT_EQ(sp_.CallCount("C_CreateObject") + sp_.CallCount("C_DestroyObject") +
                  sp_.CallCount("C_SetAttributeValue"),
              0u);
    EXPECT_EQ(sp_.Calls("C_Logout").size(), 0u);
    EXPECT_EQ(sp_.Objects(slot_), before);
    EXPECT_EQ(ctx()->session, 0u);
    EXPECT_EQ(sp_.Sessions(slot_), 1u);  // the other component's
    EXPECT_EQ(sp_.LoginState(slot_), static_cast<CK_ULONG>(SP_LOGGED_IN_USER));
  }
  EXPECT_EQ(f->C_CloseSession(other), CKR_OK);
}

TEST_F(WriteCardTest, IssuesTheCardWithABareKeyOrAKmsCertificate) {
  Init();
  ASSERT_EQ(WriteCard(kPin, 0x10001), 0u);
  EXPECT_EQ(zul::SelectedAlgorithm, 0x10001u);
  ExpectIssued();
  ExpectClosed();
  EXPECT_EQ(sp_.LoginState(slot_), static_cast<CK_ULONG>(SP_LOGGED_OUT));
  EXPECT_TRUE(Log().empty());

  kms_ = Pem(zt::CardFixture("kms_cert.der"));
  ASSERT_EQ(WriteCard(), 0u);
  ExpectIssued();
  ExpectClosed();
}

TEST_F(WriteCardTest, KmsInputsUpTo270BytesAreBareKeys) {
  Init();
  // A 2048-bit RSAPublicKey is 270 bytes: taken as the key itself (here the
  // wrong one: the 128-byte signature cannot be checked with it).
  const Bytes cert2048 = zt::CardFixture("enc2048_cert.der");
  uint8_t key[600];
  uint32_t n = sizeof key, number = 0;
  ASSERT_EQ(zul::Crypt_GetCertInfo(cert2048.data(), static_cast<uint32_t>(cert2048.size()),
                                   zul::kItemPublicKey, &number, key, &n),
            0u);
  ASSERT_EQ(n, 270u);
  kms_ = Pem(Bytes(key, key + 270));
  EXPECT_EQ(WriteCard(), 0x460002u);
  auto log = Log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 3], zt::LogLine("Private_OpenEnvelop2", "RSAVerifySignByPubkey",
                                             "使用DER公钥验签失败", 0x460002));
  EXPECT_EQ(log.back(),
            zt::LogLine("ZUL_AppWriteCard", "Crypt_ReWriteCard", "制证写KEY失败", 0x460002));
  ExpectClosed();

  // One byte more is read as a certificate, before the token is touched.
  sp_.ClearJournal();
  Bytes longer(key, key + 270);
  longer.push_back(0);
  kms_ = Pem(longer);
  const uint32_t r = WriteCard();
  EXPECT_NE(r, 0u);
  EXPECT_EQ(LastLog(),
            zt::LogLine("ZUL_AppWriteCard", "Crypt_GetCertInfo", "从KMS证书中取公钥失败", r));
  EXPECT_EQ(sp_.Journal().size(), 0u);
}

TEST_F(WriteCardTest, DecodesInItsOrderBeforeTheToken) {
  Init();
  sp_.ClearJournal();
  struct Case {
    std::string* input;
    const char* message;
  };
  const Case cases[] = {
      {&ca_, "CA签名证书解PEM编码失败"},     {&sign_, "签名证书解PEM编码失败"},
      {&enc_, "加密证书解PEM编码失败"},      {&kms_, "KMS公钥或证书解PEM编码失败"},
      {&envelope_, "私钥信封解PEM编码失败"},
  };
  // Each input malformed alone is named; it was decoded after the ones before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string good = *c.input;
    *c.input = "!!!!" + good;
    const uint32_t r = WriteCard();
    EXPECT_EQ(r & 0xFFFF0000u, 0x40000u);
    EXPECT_EQ(LastLog(), zt::LogLine("ZUL_AppWriteCard", "Crypt_DecodePEMBlock", c.message, r));
    *c.input = good;
  }
  // All malformed: the CA certificate is decoded first.
  for (const Case& c : cases) *c.input = "!!!!" + *c.input;
  EXPECT_EQ(WriteCard(), 0x4000cu);
  EXPECT_EQ(LastLog(), zt::LogLine("ZUL_AppWriteCard", "Crypt_DecodePEMBlock",
                                   "CA签名证书解PEM编码失败", 0x4000c));
  EXPECT_EQ(sp_.Journal().size(), 0u);
}

TEST_F(WriteCardTest, RefusesMissingInputsAndAnUninitialisedModule) {
  // A module never initialised has no context: its inputs are decoded, then
  // it answers like the other token exports, no card.
  zul::g_context_pointer = nullptr;
  EXPECT_EQ(WriteCard(), 0x100000u);
  EXPECT_EQ(LastLog(),
            zt::LogLine("ZUL_AppWriteCard", "Crypt_OpenSessionLogin", "连接设备失败", 0x100000));
  EXPECT_EQ(ZUL_AppWriteCard(0, nullptr, "", 0, "", 0, "", 0, "", 0, "", 0), 0x270000u);
  Init();
  sp_.ClearJournal();
  const char* text = sign_.c_str();
  const uint32_t len = Size(sign_);
  const char* env = envelope_.c_str();
  const uint32_t env_len = Size(envelope_);
  EXPECT_EQ(ZUL_AppWriteCard(0, nullptr, text, len, text, len, text, len, text, len, env, env_len),
            0x270000u);
  for (int i = 0; i < 5; ++i) {
    const char* p[5] = {text, text, text, text, env};
    const uint32_t l[5] = {len, len, len, len, env_len};
    p[i] = nullptr;
    EXPECT_EQ(ZUL_AppWriteCard(0, kPin, p[0], l[0], p[1], l[1], p[2], l[2], p[3], l[3], p[4], l[4]),
              0x270000u)
        << i;
  }
  EXPECT_EQ(sp_.Journal().size(), 0u);
  EXPECT_TRUE(Log().empty());
}

// An empty text is decoded like any other and fails at its own step, in the
// decode order: CA, signing, encryption certificate, KMS key, envelope.
TEST_F(WriteCardTest, AnEmptyTextFailsAtItsDecodeStep) {
  Init();
  sp_.ClearJournal();
  struct Case {
    int argument;  // signing, encryption, CA certificate, KMS key, envelope
    const char* message;
  } cases[] = {
      {2, "CA签名证书解PEM编码失败"},    {0, "签名证书解PEM编码失败"}, {1, "加密证书解PEM编码失败"},
      {3, "KMS公钥或证书解PEM编码失败"}, {4, "私钥信封解PEM编码失败"},
  };
  uint32_t l[5] = {Size(sign_), Size(enc_), Size(ca_), Size(kms_), Size(envelope_)};
  const char* p[5] = {sign_.c_str(), enc_.c_str(), ca_.c_str(), kms_.c_str(), envelope_.c_str()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    uint32_t lengths[5] = {l[0], l[1], l[2], l[3], l[4]};
    lengths[c.argument] = 0;
    EXPECT_EQ(ZUL_AppWriteCard(0, kPin, p[0], lengths[0], p[1], lengths[1], p[2], lengths[2], p[3],
                               lengths[3], p[4], lengths[4]),
              0x4000Cu);
    EXPECT_EQ(LastLog(),
              zt::LogLine("ZUL_AppWriteCard", "Crypt_DecodePEMBlock", c.message, 0x4000C));
  }
  // All of them empty: the first step answers.
  EXPECT_EQ(ZUL_AppWriteCard(0, kPin, p[0], 0, p[1], 0, p[2], 0, p[3], 0, p[4], 0), 0x4000Cu);
  EXPECT_EQ(LastLog(), zt::LogLine("ZUL_AppWriteCard", "Crypt_DecodePEMBlock",
                                   "CA签名证书解PEM编码失败", 0x4000C));
  EXPECT_EQ(sp_.Journal().size(), 0u);
}

// An empty PIN reaches the provider's login, as in the other exports.
TEST_F(WriteCardTest, AnEmptyPinGoesToTheProvider) {
  Init();
  sp_.ClearJournal();
  EXPECT_EQ(WriteCard(""), 0x6100A0u);
  const std::vector<zt::Call> logins = sp_.Calls("C_Login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_TRUE(logins[0].data.empty());
  EXPECT_EQ(LastLog(),
            zt::LogLine("ZUL_AppWriteCard", "Crypt_OpenSessionLogin", "连接设备失败", 0x6100A0));
  ExpectClosed();
}

TEST_F(WriteCardTest, EveryFailingStepClosesTheContextAndNamesItself) {
  Init();
  struct Case {
    const char* name;
    const char* function;  // provider fault
    CK_RV rv;
    const char* pin;
    const char* envelope;
    uint32_t code;
    const char* step;
    const char* message;
  };
  const Case cases[] = {
      {"wrong PIN", nullptr, 0, "654321", "env2.der", 0x6100A0, "Crypt_OpenSessionLogin",
       "连接设备失败"},
      {"wrong KMS signature", nullptr, 0, kPin, "env2_badsig.der", 0x2a0000, "Crypt_ReWriteCard",
       "制证写KEY失败"},
      {"key of another pair", nullptr, 0, kPin, "env2_other.der", 0x2a0000, "Crypt_ReWriteCard",
       "制证写KEY失败"},
      {"signing fails in the check", "C_Sign", 0x30, kPin, "env2.der", 0x730030,
       "Crypt_CertKeyCoVerify", "验证证书和密钥对的一致性失败"},
      {"logout fails", "C_Logout", 0x30, kPin, "env2.der", 0x620030, "Crypt_WriteCardFinal",
       "制证结束关闭KEY失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    envelope_ = Pem(zt::CardFixture(c.envelope));
    if (c.function) sp_.Fail(c.function, 1, c.rv);
    EXPECT_EQ(WriteCard(c.pin), c.code);
    EXPECT_EQ(LastLog(), zt::LogLine("ZUL_AppWriteCard", c.step, c.message, c.code));
    ExpectClosed();
    sp_.ClearFaults();
  }
  // The failures in the rewrite wrote nothing; the later ones got past it.
  EXPECT_EQ(Under("OPER&Cert0", CKO_CERTIFICATE).size(), 1u);
}

TEST_F(WriteCardTest, AFailingCleanupIsLoggedBeforeTheStep) {
  Init();
  envelope_ = Pem(zt::CardFixture("env2_badsig.der"));
  sp_.Fail("C_Logout", 1, 0x30);
  EXPECT_EQ(WriteCard(), 0x2a0000u);
  auto log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], zt::LogLine("ZUL_AppWriteCard", "Crypt_ReWriteCard",
                                             "Crypt_ErrorFinalize失败", 0xFFFFFFFF));
  EXPECT_EQ(log.back(),
            zt::LogLine("ZUL_AppWriteCard", "Crypt_ReWriteCard", "制证写KEY失败", 0x2a0000));
}

}  // namespace
