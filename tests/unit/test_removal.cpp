// A token pulled out while an export works on it: the cleanup takes the
// provider's "gone" answers as a closed session, so the next export finds
// the token again (or finds none) instead of a context left bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ROZEDORIVez.h"
#include "export_test.h"
#include "token/context.h"
#include "token/session.h"

namespace {

using zt::LogLine;

const char kPin[] = "123456";
const char kSign[] = "ZUL_AppSignData";
const char kCert[] = "ZUL_AppGetSignCert";

class RemovalTest : public zt::ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    zt::TokenSetup token;
    token.serial = "SN-REMOVAL";
    token.pin = kPin;
    slot_ = sp_.AddToken(token);
    sp_.SetRsaMode(SP_RSA_SCRIPTED);
    sp_.SetSignResult(zt::Bytes(128, 0x5A));
    ASSERT_NE(sp_.AddRsaPrivateKey(slot_, "OPER&RSAKey2"), 0u);
    ASSERT_NE(sp_.AddCertificate(slot_, "OPER&Cert2", zt::Bytes{0x30, 0x00}), 0u);
    Init(Entry(ZUL_TEST_PROVIDER));
  }
  uint32_t Sign() {
    char text[400];
    uint32_t length = sizeof text;
    return ZUL_AppSignData(1, kPin, reinterpret_cast<const uint8_t*>("abc"), 3, text, &length);
  }
  uint32_t GetCert() {
    char text[400];
    uint32_t length = sizeof text;
    return ZUL_AppGetSignCert(1, text, &length);
  }
  // Passes over what has been logged so far.
  void Mark() { NewLog(); }

  CK_SLOT_ID slot_ = 0;
};

// The measured field sequence: the signature meets the removal, every later
// call on the session says so, the token stays out for one export and then
// comes back.
TEST_F(RemovalTest, RemovalDuringSigningThenTokenOutThenBackIn) {
  const std::string provider = ZUL_TEST_PROVIDER;
  sp_.Fail("C_Sign", 1, CKR_DEVICE_REMOVED);
  sp_.FailFrom("C_Logout", 1, CKR_DEVICE_REMOVED);
  sp_.FailFrom("C_CloseSession", 1, CKR_DEVICE_REMOVED);
  EXPECT_EQ(Sign(), 0x730032u);
  EXPECT_EQ(NewLog(), (std::vector<std::string>{
                          LogLine("Crypt_RsaSign", provider, "C_Sign 失败", 0x32),
                          LogLine("Crypt_ErrorFinalize", provider, "C_Logout 失败", 0x32),
                          LogLine("Crypt_ErrorFinalize", provider, "C_CloseSession 失败", 0x32),
                          LogLine(kSign, "Crypt_RsaSign", "Crypt_ErrorFinalize失败", 0xFFFFFFFF),
                          LogLine(kSign, "Crypt_RsaSign", "签名失败", 0x730032)}));
  ExpectContextReleased();

  // Out: no card, as before any token was seen.
  sp_.ClearFaults();
  sp_.SetTokenPresent(slot_, false);
  Mark();
  EXPECT_EQ(Sign(), 0x100000u);
  EXPECT_EQ(NewLog(), (std::vector<std::string>{
                          LogLine("Crypt_OpenSessionLogin", provider, "SlotCount = 0"),
                          LogLine(kSign, "Crypt_OpenSessionLogin", "登录失败", 0x100000)}));
  EXPECT_EQ(GetCert(), 0x100000u);
  ExpectContextReleased();

  // Back in: both exports work without a new initialisation.
  sp_.SetTokenPresent(slot_, true);
  Mark();
  EXPECT_EQ(Sign(), 0u);
  EXPECT_EQ(GetCert(), 0u);
  EXPECT_TRUE(NewLog().empty());
  ExpectContextReleased();
  EXPECT_EQ(sp_.Sessions(slot_), 0u);
}

// Every answer that means "nothing left to close", from the cleanup's logout
// or close: the failing export keeps its own code, the next one works.
TEST_F(RemovalTest, GoneAnswersOfTheCleanupReleaseTheContext) {
  const struct {
    const char* function;
    CK_RV rv;
  } cases[] = {
      {"C_Logout", CKR_DEVICE_REMOVED},       {"C_Logout", CKR_SESSION_HANDLE_INVALID},
      {"C_Logout", CKR_SESSION_CLOSED},       {"C_Logout", CKR_TOKEN_NOT_PRESENT},
      {"C_Logout", CKR_DEVICE_ERROR},         {"C_Logout", CKR_USER_NOT_LOGGED_IN},
      {"C_CloseSession", CKR_DEVICE_REMOVED}, {"C_CloseSession", CKR_SESSION_HANDLE_INVALID},
      {"C_CloseSession", CKR_SESSION_CLOSED}, {"C_CloseSession", CKR_TOKEN_NOT_PRESENT},
      {"C_CloseSession", CKR_DEVICE_ERROR},
  };
  const std::string provider = ZUL_TEST_PROVIDER;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.function << " " << std::hex << c.rv);
    sp_.Fail("C_Sign", 1, CKR_DEVICE_REMOVED);
    sp_.Fail(c.function, 1, c.rv);
    Mark();
    EXPECT_EQ(Sign(), 0x730032u);
    const std::vector<std::string> log = NewLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1],
              LogLine("Crypt_ErrorFinalize", provider, (std::string(c.function) + " 失败").c_str(),
                      static_cast<uint32_t>(c.rv)));
    EXPECT_EQ(log[3], LogLine(kSign, "Crypt_RsaSign", "签名失败", 0x730032));
    ExpectContextReleased();
    sp_.ClearFaults();
    EXPECT_EQ(Sign(), 0u);
    ExpectContextReleased();
  }
}

// The closing steps of an export's normal end: the export answers with the
// failed call, and the next export finds the token again. A logout answered
// "gone" is still followed by a close, for a session that survived.
TEST_F(RemovalTest, GoneAnswersAtTheNormalEndReleaseTheContext) {
  const std::string provider = ZUL_TEST_PROVIDER;
  // Every later logout says the same, as a token that is gone does.
  sp_.FailFrom("C_Logout", 1, CKR_DEVICE_REMOVED);
  EXPECT_EQ(Sign(), 0x620032u);
  EXPECT_EQ(NewLog(), (std::vector<std::string>{
                          LogLine("Crypt_LogoutCloseSession", provider, "C_Logout 失败", 0x32),
                          LogLine(kSign, "Crypt_LogoutCloseSession", "设备退出失败", 0x620032)}));
  ExpectContextReleased();
  EXPECT_EQ(sp_.CallCount("C_CloseSession"), 1u);
  EXPECT_EQ(sp_.Sessions(slot_), 0u);

  sp_.ClearFaults();
  sp_.FailFrom("C_CloseSession", 1, CKR_SESSION_HANDLE_INVALID);
  Mark();
  EXPECT_EQ(GetCert(), 0x6300B3u);
  EXPECT_EQ(NewLog(), (std::vector<std::string>{
                          LogLine("Crypt_CloseSession", provider, "C_CloseSession 失败", 0xB3),
                          LogLine(kCert, "Crypt_CloseSession", "关闭设备失败", 0x6300B3)}));
  ExpectContextReleased();

  sp_.ClearFaults();
  EXPECT_EQ(Sign(), 0u);
  EXPECT_EQ(GetCert(), 0u);
  ExpectContextReleased();
}

}  // namespace
