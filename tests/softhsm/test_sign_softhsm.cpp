// Signing and reading the signing certificate on a SoftHSM2 token.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "ROZEDORIVez.h"
#include "encoding/certinfo.h"
#include "native_softhsm.h"
#include "token/context.h"

namespace {

// The token store itself: objects survive finalisation, and a key the
// token holds signs what OpenSSL verifies under the certificate.
TEST(SoftHsmFixture, ObjectsPersistAcrossFinalize) {
  // The directory is declared before the SoftHsm built on it, so it is destroyed after it.
  zt::TempDir dir;
  zt::SoftHsm hsm(dir);
  ASSERT_TRUE(hsm.Open());
  zt::Token token = hsm.InitToken("ZULTEST");
  ASSERT_TRUE(token.ok());
  zt::CertificateRequest request;
  request.device_number = "AB-12345678";
  zt::SigningObjects card = hsm.AddSigningObjects(token, "OPER", 2048, request);
  ASSERT_FALSE(card.certificate.empty());
  hsm.Close();

  // The device number is where the certificate reader finds item 70.
  uint32_t number = 0;
  uint8_t device[100];
  // The length goes in as the buffer's capacity, 100, and comes back as the number of bytes
  // written, 11 for this number; the string below is built from that count, not from a terminator.
  uint32_t device_length = sizeof device;
  ASSERT_EQ(zul::Crypt_GetCertInfo(card.certificate.data(),
                                   static_cast<uint32_t>(card.certificate.size()),
                                   zul::kItemDeviceNumber, &number, device, &device_length),
            0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(device), device_length), "AB-12345678");

  ASSERT_TRUE(hsm.Open());
  // The label joins the four-character container to its suffix with "&", while the 16-character
  // container in the next test runs straight into its suffix.
  EXPECT_EQ(hsm.CountObjects(token, CKO_PRIVATE_KEY, "OPER&RSAKey2"), 1u);
  EXPECT_EQ(hsm.CountObjects(token, CKO_PUBLIC_KEY, "OPER&RSAKey2"), 1u);
  EXPECT_EQ(hsm.GetAttribute(token, CKO_CERTIFICATE, "OPER&Cert2", CKA_VALUE), card.certificate);
  // A 2048-bit modulus fills 2048 / 8 = 256 bytes.
  EXPECT_EQ(hsm.GetAttribute(token, CKO_PUBLIC_KEY, "OPER&RSAKey2", CKA_MODULUS).size(), 256u);
  hsm.Close();
}

TEST(SoftHsmFixture, GeneratedKeyPairAndSecondToken) {
  zt::TempDir dir;
  zt::SoftHsm hsm(dir);
  ASSERT_TRUE(hsm.Open());
  zt::Token first = hsm.InitToken("FIRST");
  zt::Token second = hsm.InitToken("SECOND", "11112222");
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_NE(first.serial, second.serial);
  EXPECT_TRUE(hsm.GenerateKeyPair(second, "0123456789ABCDEFRSAKey1", 1024));
  EXPECT_EQ(hsm.CountObjects(second, CKO_PRIVATE_KEY, "0123456789ABCDEFRSAKey1"), 1u);
  // The pair generated on the second token must not be found through the first, so a search that
  // ignored its token would count 1 here.
  EXPECT_EQ(hsm.CountObjects(first, CKO_PRIVATE_KEY, "0123456789ABCDEFRSAKey1"), 0u);
  hsm.Close();
}

// The library on a token of its own: the fixture fills the token, releases
// the module, and the library loads it from the configuration string.
class SignRoad : public ::testing::Test {
 protected:
  // Leaves the module open, so a test can add its objects before it calls Start.
  void SetUp() override {
    hsm_ = std::make_unique<zt::SoftHsm>(dir_);
    ASSERT_TRUE(hsm_->Open());
    token_ = hsm_->InitToken("ZULTEST");
    ASSERT_TRUE(token_.ok());
  }
  void TearDown() override {
    if (started_) ZUL_DllFinalize();
  }
  // The module is closed before the library loads it, and the log directory is set before the
  // initialisation that writes to it. A failed assertion returns from Start alone: the test goes
  // on, and started_ stays false so that TearDown does not finalise.
  void Start(const std::string& configuration) {
    hsm_->Close();
    ASSERT_EQ(ZUL_InitLogFile(dir_.path().c_str()), 1u);
    ASSERT_EQ(ZUL_DllInitialize(configuration.c_str()), 0u);
    started_ = true;
  }
  // Signs `data`; the decoded signature, empty on failure (`result` set).
  zt::Bytes Sign(uint32_t algorithm, const char* pin, const zt::Bytes& data, uint32_t* result) {
    // A 2048-bit key gives 256 bytes of signature, which Base64 turns into 4 * 86 = 344
    // characters, well within the buffer.
    char text[1000];
    uint32_t length = sizeof text;
    *result = ZUL_AppSignData(algorithm, pin, data.data(), static_cast<uint32_t>(data.size()), text,
                              &length);
    // On failure neither the text nor its length is read; callers tell the cases apart by
    // `result`.
    if (*result != 0) return {};
    return zt::DecodeBase64(std::string(text, length));
  }

  zt::TempDir dir_;
  std::unique_ptr<zt::SoftHsm> hsm_;
  zt::Token token_;
  bool started_ = false;
};

// The first two fields describe what is put on the token, the last two how the library is asked
// for it. `algorithm_id` goes into the configuration string and `selected` into the call, and both
// must belong to a key of `bits` bits, as "10001" and 1 do to 1024.
struct KeyCase {
  const char* container;
  int bits;
  const char* algorithm_id;
  uint32_t selected;
};

class SignRoadKeys : public SignRoad, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(SignRoadKeys, SignatureVerifiesAndCertificateIsExact) {
  const KeyCase& c = GetParam();
  zt::SigningObjects card = hsm_->AddSigningObjects(token_, c.container, c.bits);
  ASSERT_FALSE(card.certificate.empty());
  Start(zt::SoftHsmConfiguration(c.algorithm_id, c.container));

  // Empty input is signed like any other: its signature must also be bits / 8 bytes long, 256 for
  // a 2048-bit key and 128 for a 1024-bit one.
  for (size_t length : {0, 1, 100000}) {
    zt::Bytes data(length);
    // The cast keeps the low byte: the values run 3, 10, 17 and so on, and i = 37 gives 262,
    // stored as 6. As 7 is odd, the pattern repeats only after 256 bytes.
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    uint32_t result = 1;
    zt::Bytes signature = Sign(c.selected, zt::SoftHsm::kUserPin, data, &result);
    ASSERT_EQ(result, 0u) << "length " << length;
    EXPECT_EQ(signature.size(), static_cast<size_t>(c.bits / 8));
    EXPECT_TRUE(zt::VerifyWithCertificate(card.certificate, EVP_sha1(), data, signature))
        << "length " << length;
  }

  char text[8200];
  uint32_t length = sizeof text;
  ASSERT_EQ(ZUL_AppGetSignCert(c.selected, text, &length), 0u);
  EXPECT_EQ(std::string(text, length), zt::EncodeBase64(card.certificate));
  // Neither a session nor a login may outlast the exports that opened them.
  EXPECT_EQ(zul::g_context.session, 0u);
  EXPECT_EQ(zul::g_context.LoginID, 0u);
}

INSTANTIATE_TEST_SUITE_P(Keys, SignRoadKeys,
                         ::testing::Values(KeyCase{"OPER", 2048, "20002", 2},
                                           KeyCase{"0123456789ABCDEF", 1024, "10001", 1},
                                           KeyCase{"CONTAINER-OF-17CH", 2048, "20002", 2}));

// A key whose size is not the configured algorithm's is refused before the
// token is asked to sign: SoftHSM2 would end the process on a block longer
// than its key, and a shorter block gives a signature no one can verify.
struct MismatchCase {
  // The size of the key really on the token, which `algorithm_id` and `selected` contradict;
  // `line` is the log text expected for that pair.
  int bits;
  const char* algorithm_id;
  uint32_t selected;
  const char* line;
};

class SignRoadMismatch : public SignRoad, public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(SignRoadMismatch, AKeyOfAnotherSizeIsRefusedBeforeTheTokenSigns) {
  const MismatchCase& c = GetParam();
  hsm_->AddSigningObjects(token_, "OPER", c.bits);
  Start(zt::SoftHsmConfiguration(c.algorithm_id, "OPER"));
  uint32_t result = 0;
  EXPECT_TRUE(Sign(c.selected, zt::SoftHsm::kUserPin, {1, 2, 3}, &result).empty());
  EXPECT_EQ(result, 0x1c0000u);
  std::vector<std::string> lines = zt::LogLines(dir_.path());
  // Guards the index below: with fewer than two lines, the unsigned size() - 2 would wrap round.
  ASSERT_GE(lines.size(), 2u);
  // The failing inner function logs first and its caller after it, so the cause is in the last
  // line but one.
  EXPECT_EQ(lines[lines.size() - 2],
            zt::LogLine("Crypt_RsaSign", zt::SoftHsm::module(), c.line, 0x1c0000));
  EXPECT_EQ(zul::g_context.session, 0u);
  EXPECT_EQ(zul::g_context.pFunctionList, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SignRoadMismatch,
    ::testing::Values(
        MismatchCase{2048, "10001", 1, "签名密钥长度与算法不符(密钥2048位,算法1024位)"},
        MismatchCase{1024, "20002", 2, "签名密钥长度与算法不符(密钥1024位,算法2048位)"}));

TEST_F(SignRoad, CertificateWithoutPinLeavesTokenLoggedOut) {
  zt::SigningObjects card = hsm_->AddSigningObjects(token_, "OPER", 2048);
  Start(zt::SoftHsmConfiguration("20002", "OPER"));
  // A signature first, so a login that outlived its export would show.
  uint32_t result = 1;
  Sign(2, zt::SoftHsm::kUserPin, {1, 2, 3}, &result);
  ASSERT_EQ(result, 0u);
  char text[8200];
  uint32_t length = sizeof text;
  ASSERT_EQ(ZUL_AppGetSignCert(2, text, &length), 0u);
  EXPECT_EQ(zt::DecodeBase64(std::string(text, length)), card.certificate);
  // PKCS#11 shares the login state among all of an application's sessions on a token. A login left
  // behind by the signature would therefore make even a new session report CKS_RW_USER_FUNCTIONS.
  EXPECT_EQ(hsm_->NewSessionState(token_), CKS_RW_PUBLIC_SESSION);
}

TEST_F(SignRoad, WrongPinIsReportedAndTheNextCallWorks) {
  zt::SigningObjects card = hsm_->AddSigningObjects(token_, "OPER", 2048);
  Start(zt::SoftHsmConfiguration("20002", "OPER"));
  uint32_t result = 0;
  Sign(2, "00000000", {1, 2, 3}, &result);
  // The low part is the token's own code, 0xA0 (CKR_PIN_INCORRECT), which the inner log line below
  // carries alone; the export returns it combined with 0x610000.
  EXPECT_EQ(result, 0x6100A0u);
  std::vector<std::string> lines = zt::LogLines(dir_.path());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2],
            zt::LogLine("Crypt_OpenSessionLogin", zt::SoftHsm::module(), "C_Login 失败", 0xA0));
  EXPECT_EQ(lines.back(),
            zt::LogLine("ZUL_AppSignData", "Crypt_OpenSessionLogin", "登录失败", 0x6100A0));
  EXPECT_EQ(zul::g_context.session, 0u);
  EXPECT_EQ(zul::g_context.pFunctionList, nullptr);
  EXPECT_EQ(zul::g_context.SessionID, 0u);
  EXPECT_EQ(zul::SessionTable.place[0].SessionID, 0u);

  // The library is not initialised again: the correct PIN must work on the state the failed login
  // left.
  zt::Bytes data = {4, 5, 6};
  zt::Bytes signature = Sign(2, zt::SoftHsm::kUserPin, data, &result);
  ASSERT_EQ(result, 0u);
  EXPECT_TRUE(zt::VerifyWithCertificate(card.certificate, EVP_sha1(), data, signature));
}

// Two configurations on one module: the selected algorithm picks the
// container, and one that matches neither fails the selection.
TEST_F(SignRoad, SelectedAlgorithmReachesItsContainer) {
  zt::SigningObjects small = hsm_->AddSigningObjects(token_, "0123456789ABCDEF", 1024);
  zt::SigningObjects large = hsm_->AddSigningObjects(token_, "OPER", 2048);
  // "!" separates the two entries of one configuration string.
  Start(zt::SoftHsmConfiguration("10001", "0123456789ABCDEF") + "!" +
        zt::SoftHsmConfiguration("20002", "OPER"));
  zt::Bytes data = {9, 8, 7};
  uint32_t result = 1;
  zt::Bytes signature = Sign(1, zt::SoftHsm::kUserPin, data, &result);
  ASSERT_EQ(result, 0u);
  // Each signature is checked under the certificate of the container expected for it, so one made
  // with the other key would not verify.
  EXPECT_TRUE(zt::VerifyWithCertificate(small.certificate, EVP_sha1(), data, signature));
  signature = Sign(2, zt::SoftHsm::kUserPin, data, &result);
  ASSERT_EQ(result, 0u);
  EXPECT_TRUE(zt::VerifyWithCertificate(large.certificate, EVP_sha1(), data, signature));
  Sign(3, zt::SoftHsm::kUserPin, data, &result);
  EXPECT_EQ(result, 0x390000u);
  // A failed selection must not stop a later valid one.
  signature = Sign(1, zt::SoftHsm::kUserPin, data, &result);
  EXPECT_EQ(result, 0u);
}

}  // namespace
