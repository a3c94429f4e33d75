// The login proof and the equipment-ID export on the scripted provider,
// which signs for real with the operator key of tests/fixtures/login.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ROZEDORIVez.h"
#include "crypto/rsa.h"
#include "encoding/base64.h"
#include "export_test.h"
#include "token/context.h"
#include "token/session.h"

namespace {

using zt::Bytes;
using zt::LogLine;

// Drives ZUL_AppLoginVerify against a scripted PKCS#11 provider and checks the code, the outputs,
// the log lines, the provider's calls and the state left behind. Card puts a certificate and key
// on a token, Init starts the library on that provider, and Verify makes one call with marked
// buffers, so an untouched output can be told from a written one. The provider and the library's
// global context outlive a call, so looping tests run Reset, Card, Init, Verify and
// ZUL_DllFinalize in that order each round. The export writes the algorithm id first, then the
// device number, then the certificate text, so a late failure leaves the earlier outputs filled.
const char kExport[] = "ZUL_AppLoginVerify";
const char kPin[] = "123456";
// Preset for the algorithm id; finding it after a call means the export returned before writing
// the id.
constexpr uint32_t kUntouched = 0xDEADBEEF;

Bytes LoginFixture(const std::string& name) { return zt::ReadFile(zt::Fixture("login/" + name)); }

std::string Base64(const Bytes& der) {
  // Room for the padded text: 100 bytes give 133 + 4 = 137 characters, and the encoding takes 136.
  // The length goes in as the capacity and comes back as the characters written, which the resize
  // below relies on.
  std::string text(der.size() * 4 / 3 + 4, '\0');
  uint32_t length = static_cast<uint32_t>(text.size());
  EXPECT_EQ(zul::EncodeBase64(der.data(), static_cast<uint32_t>(der.size()), &text[0], &length),
            0u);
  text.resize(length);
  return text;
}

// Modulus and private exponent of a DER private key.
struct KeyValues {
  Bytes modulus, exponent;
};

KeyValues ReadKey(const std::string& name) {
  KeyValues key;
  zt::KeyParts(LoginFixture(name), &key.modulus, &key.exponent);
  return key;
}

// What one call of the export returned.
struct Outcome {
  uint32_t code;
  std::string certificate_text;
  // Holds the capacity passed in until the text is written, then the length of the text.
  uint32_t certificate_text_length;
  std::string device_number;  // up to and without the terminator
  uint32_t device_number_length;
  uint32_t algorithm_id;
};

class LoginTest : public zt::ExportTest {
 protected:
  // A token with the operator's signing key and the certificate `cert`
  // under the labels of container OPER; either may be left out.
  CK_SLOT_ID Card(const std::string& cert, bool with_key = true) {
    const CK_SLOT_ID slot = sp_.AddToken(zt::TokenSetup());
    if (!cert.empty()) sp_.AddCertificate(slot, "OPER&Cert2", LoginFixture(cert));
    if (with_key) {
      // The key is the operator's whatever certificate is given, so Card("foreign.cert.der") makes
      // a token whose key and certificate do not belong together.
      const KeyValues key = ReadKey("operator.key.der");
      sp_.AddRsaPrivateKey(slot, "OPER&RSAKey2", key.modulus, key.exponent);
    }
    return slot;
  }

  // The id is configured as text and read as hexadecimal: "10002" comes back from the export as
  // 0x10002.
  void Init(const std::string& algorithm_id = "10001") {
    ExportTest::Init(Entry(sp_.path(), algorithm_id));
  }

  Outcome Verify(const char* pin = kPin, uint32_t text_capacity = 2000,
                 uint32_t number_capacity = 100) {
    // The real buffers keep their full size even when a test passes a smaller capacity, so only
    // the stated capacity shrinks. The '#' fill shows what was written.
    std::vector<char> text(2000, '#');
    std::vector<char> number(100, '#');
    Outcome o;
    o.certificate_text_length = text_capacity;
    o.device_number_length = number_capacity;
    o.algorithm_id = kUntouched;
    o.code = ZUL_AppLoginVerify(0x10000, pin, text.data(), &o.certificate_text_length,
                                number.data(), &o.device_number_length, &o.algorithm_id);
    // The returned length is capped at 2000 so that a wrong value cannot make the copy read beyond
    // the buffer.
    o.certificate_text.assign(text.data(), std::min<size_t>(o.certificate_text_length, 2000));
    // strnlen stops at 100, so an untouched buffer without a terminator comes back as 100 '#'
    // characters.
    o.device_number.assign(number.data(), strnlen(number.data(), number.size()));
    return o;
  }

  // Reads the global context directly. All four fields must be zero or null after a call, because
  // a context still bound makes the next call fail with kErrSessionHandleConflict.
  bool ContextEmpty() const {
    return zul::g_context.LoginID == 0 && zul::g_context.SessionID == 0 &&
           zul::g_context.session == 0 && zul::g_context.pFunctionList == nullptr;
  }
};

TEST_F(LoginTest, ProvesTheOperatorAndDeliversTheDeviceNumber) {
  const struct {
    const char* cert;
    std::string number;
    uint32_t capacity;  // the least that holds it
  } cases[] = {
      {"dash.cert.der", "12345678", 9},   // "AB-" dropped: n - 2
      {"plain.cert.der", "12345678", 9},  // whole: n + 1
      {"none.cert.der", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cert);
    // Reset also empties the call journal; without that the count of exactly one C_Sign below
    // would fail from the second certificate on.
    sp_.Reset();
    const CK_SLOT_ID slot = Card(c.cert);
    Init("10002");
    const std::string text = Base64(LoginFixture(c.cert));
    // Both capacities are the tightest that work. The text needs exactly its own length, with no
    // room for a terminator, while the number needs one byte more than its digits.
    const Outcome o = Verify(kPin, static_cast<uint32_t>(text.size()), c.capacity);
    ASSERT_EQ(o.code, 0u);
    EXPECT_EQ(o.device_number, c.number);
    // The returned length leaves out the terminator: 8 for "12345678", although the capacity had
    // to be 9.
    EXPECT_EQ(o.device_number_length, c.number.size());
    EXPECT_EQ(o.certificate_text, text);
    EXPECT_EQ(o.algorithm_id, 0x10002u);
    // The token signed a 47-byte challenge and was left logged out and closed.
    const std::vector<zt::Call> signs = sp_.Calls("C_Sign");
    ASSERT_EQ(signs.size(), 1u);
    EXPECT_EQ(signs[0].rv, CKR_OK);
    EXPECT_EQ(sp_.LoginState(slot), SP_LOGGED_OUT);
    EXPECT_EQ(sp_.Sessions(slot), 0u);
    EXPECT_TRUE(ContextEmpty());
    EXPECT_TRUE(NewLog().empty());
    ZUL_DllFinalize();
  }
}

TEST_F(LoginTest, EveryCallSignsAFreshChallenge) {
  Card("dash.cert.der");
  Init();
  ASSERT_EQ(Verify().code, 0u);
  ASSERT_EQ(Verify().code, 0u);
  const std::vector<zt::Call> signs = sp_.Calls("C_Sign");
  ASSERT_EQ(signs.size(), 2u);
  // The recorded data is 128 bytes, the size of a signature from a 1024-bit key, and not the
  // 47-byte challenge. The two calls are therefore compared by what the token produced.
  EXPECT_EQ(signs[0].data.size(), 128u);
  EXPECT_NE(signs[0].data, signs[1].data);
}

TEST_F(LoginTest, ADeviceNumberBufferOneTooSmallIsRefused) {
  for (const char* cert : {"dash.cert.der", "plain.cert.der"}) {
    SCOPED_TRACE(cert);
    sp_.Reset();
    const CK_SLOT_ID slot = Card(cert);
    Init();
    // Eight bytes hold the digits of "12345678" but not the terminator.
    const Outcome o = Verify(kPin, 2000, 8);
    EXPECT_EQ(o.code, zul::kErrInput);
    EXPECT_EQ(o.device_number, std::string(100, '#'));  // nothing delivered
    EXPECT_EQ(o.certificate_text_length, 2000u);
    // The id is written before the device number is checked, so it is delivered although the call
    // fails.
    EXPECT_EQ(o.algorithm_id, 0x10001u);
    EXPECT_EQ(NewLog(), std::vector<std::string>({LogLine(
                            kExport, "输入错", "USBKEY设备号缓存区空间太小", zul::kErrInput)}));
    EXPECT_EQ(sp_.Sessions(slot), 0u);
    EXPECT_TRUE(ContextEmpty());
    ZUL_DllFinalize();
  }
}

// Each failing step: its code, its log lines (the operations' own lines
// first, then the export's) and the cleanup that follows.
TEST_F(LoginTest, EachFailingStepIsLoggedAndCleanedUp) {
  const std::string lib = sp_.path();
  Bytes wrong(128, 0x5A);  // a signature the operator's key never made
  const struct {
    const char* name;
    std::function<void()> setup;  // after initialisation
    std::string cert;
    bool with_key;
    const char* pin;
    uint32_t text_capacity;
    // A provider failure is the step's base plus the PKCS#11 value: CKR_PIN_INCORRECT is 0xA0, so
    // a failed login gives 0x610000 + 0xA0 = 0x6100A0. The operation's own log line carries the
    // bare value and the export's line the sum.
    uint32_t code;
    std::vector<std::string> lines;
    bool algorithm_written;
    const char* number_before;  // the device number delivered before the
                                // failure, or null
    bool text_delivered;        // the certificate text delivered before the failure
    std::string cleanup;        // the calls after the failure
  } cases[] = {
      {"wrong PIN",
       [] {},
       "dash.cert.der",
       true,
       "654321",
       2000,
       0x6100A0,
       {LogLine("Crypt_OpenSessionLogin", lib, "C_Login 失败", CKR_PIN_INCORRECT),
        LogLine(kExport, "Crypt_OpenSessionLogin", "登录失败", 0x6100A0)},
       false,
       nullptr,
       false,
       "C_CloseSession"},
      {"no signing certificate",
       [] {},
       "",
       true,
       kPin,
       2000,
       zul::kErrObjectCount,
       {LogLine(kExport, "Crypt_GetCertificate", "取证书失败", zul::kErrObjectCount)},
       true,
       nullptr,
       false,
       "C_Logout C_CloseSession"},
      {"no signing key",
       [] {},
       "dash.cert.der",
       false,
       kPin,
       2000,
       zul::kErrObjectCount,
       {LogLine(kExport, "Crypt_DataSign", "操作员签名失败", zul::kErrObjectCount)},
       true,
       nullptr,
       false,
       "C_Logout C_CloseSession"},
      {"token refuses to sign",
       [this] { sp_.Fail("C_Sign", 1, CKR_DEVICE_ERROR); },
       "dash.cert.der",
       true,
       kPin,
       2000,
       0x730030,
       {LogLine("Crypt_RsaSign", lib, "C_Sign 失败", CKR_DEVICE_ERROR),
        LogLine(kExport, "Crypt_DataSign", "操作员签名失败", 0x730030)},
       true,
       nullptr,
       false,
       "C_Logout C_CloseSession"},
      {"token returns bad bytes",
       [&] {
         // C_Sign itself succeeds here and returns the scripted bytes, so the fault shows only
         // when the signature is checked against the certificate's public key.
         sp_.SetRsaMode(SP_RSA_SCRIPTED);
         sp_.SetSignResult(wrong);
       },
       "dash.cert.der",
       true,
       kPin,
       2000,
       zul::kErrMismatch,
       {LogLine("Crypt_RsaVerifySign", "RSAVerifySignByPubkey", "使用DER公钥验签失败",
                zul::kErrMismatch),
        LogLine(kExport, "Crypt_RsaVerifySign", "验证操作员签名失败", zul::kErrMismatch)},
       true,
       nullptr,
       false,
       "C_Logout C_CloseSession"},
      {"key of another certificate",
       [] {},
       "foreign.cert.der",
       true,
       kPin,
       2000,
       zul::kErrMismatch,
       {LogLine("Crypt_RsaVerifySign", "RSAVerifySignByPubkey", "使用DER公钥验签失败",
                zul::kErrMismatch),
        LogLine(kExport, "Crypt_RsaVerifySign", "验证操作员签名失败", zul::kErrMismatch)},
       true,
       nullptr,
       false,
       "C_Logout C_CloseSession"},
      {"device number beyond 100 bytes",
       [] {},
       "long.cert.der",
       true,
       kPin,
       2000,
       0x20002,
       {LogLine(kExport, "Crypt_GetCertInfo", "从证书中获得设备号失败", 0x20002)},
       true,
       nullptr,
       false,
       "C_Logout C_CloseSession"},
      {"certificate text buffer too small",
       [] {},
       "dash.cert.der",
       true,
       kPin,
       100,
       0x50002,
       {LogLine(kExport, "Crypt_EncodePEMBlock", "证书PEM编码错误", 0x50002)},
       true,
       "12345678",
       false,
       "C_Logout C_CloseSession"},
      {"logout fails",
       [this] { sp_.Fail("C_Logout", 1, CKR_DEVICE_ERROR); },
       "dash.cert.der",
       true,
       kPin,
       2000,
       0x620030,
       {LogLine("Crypt_LogoutCloseSession", lib, "C_Logout 失败", CKR_DEVICE_ERROR),
        LogLine(kExport, "Crypt_LogoutCloseSession", "设备退出失败", 0x620030)},
       true,
       nullptr,
       true,
       "C_Logout C_CloseSession"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sp_.Reset();
    const CK_SLOT_ID slot = Card(c.cert, c.with_key);
    Init();
    // Runs after Init, so the scripted faults meet the calls of Verify and not those of the
    // initialisation.
    c.setup();
    const Outcome o = Verify(c.pin, c.text_capacity);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(NewLog(), c.lines);
    EXPECT_EQ(o.algorithm_id, c.algorithm_written ? 0x10001u : kUntouched);
    // Null skips the check and does not promise an untouched buffer: the logout case has null
    // although its certificate text, which is written after the number, was delivered.
    if (c.number_before != nullptr) {
      EXPECT_EQ(o.device_number, c.number_before);
    }
    // Only a failure after the certificate text was written leaves it
    // delivered.
    if (c.text_delivered) {
      EXPECT_EQ(o.certificate_text, Base64(LoginFixture(c.cert)));
    } else {
      // An undelivered text leaves the length as passed in, even when the buffer was too small:
      // 100 stays 100 and no needed size is reported.
      EXPECT_EQ(o.certificate_text_length, c.text_capacity);
    }
    // The journal ends with the cleanup, and nothing is left open.
    const std::string trace = sp_.Trace();
    // Compares only the tail of the journal. The std::min keeps the unsigned subtraction from
    // wrapping when the journal is shorter than the expected cleanup.
    EXPECT_EQ(trace.substr(trace.size() - std::min(trace.size(), c.cleanup.size())), c.cleanup)
        << trace;
    EXPECT_EQ(sp_.Sessions(slot), 0u);
    EXPECT_EQ(sp_.LoginState(slot), SP_LOGGED_OUT);
    EXPECT_TRUE(ContextEmpty());
    ZUL_DllFinalize();
  }
}

TEST_F(LoginTest, AFailedCleanupIsLoggedAndTheNextCallEndsItsSession) {
  const CK_SLOT_ID slot = Card("foreign.cert.der");
  Init();
  sp_.Fail("C_Logout", 1, CKR_FUNCTION_FAILED);
  sp_.Fail("C_CloseSession", 1, CKR_GENERAL_ERROR);
  EXPECT_EQ(Verify().code, zul::kErrMismatch);
  EXPECT_EQ(
      NewLog(),
      std::vector<std::string>(
          {LogLine("Crypt_RsaVerifySign", "RSAVerifySignByPubkey", "使用DER公钥验签失败",
                   zul::kErrMismatch),
           LogLine("Crypt_LogoutCloseSession", sp_.path(), "C_Logout 失败", CKR_FUNCTION_FAILED),
           LogLine("Crypt_LogoutCloseSession", sp_.path(), "C_CloseSession 失败",
                   CKR_GENERAL_ERROR),
           LogLine(kExport, "Crypt_RsaVerifySign", "Crypt_ErrorFinalize失败", 0xFFFFFFFF),
           LogLine(kExport, "Crypt_RsaVerifySign", "验证操作员签名失败", zul::kErrMismatch)}));
  EXPECT_EQ(sp_.Sessions(slot), 1u);
  // The next call ends the session left behind and then does its own work.
  EXPECT_EQ(Verify().code, zul::kErrMismatch);
  EXPECT_EQ(sp_.Sessions(slot), 0u);
  EXPECT_EQ(sp_.LoginState(slot), SP_LOGGED_OUT);
  EXPECT_TRUE(ContextEmpty());
}

TEST_F(LoginTest, MissingArgumentsAndAnUninitialisedLibraryAreInputErrors) {
  Card("dash.cert.der");
  Init();
  char text[2000], number[100];
  uint32_t text_length = sizeof text, number_length = sizeof number, id = kUntouched;
  EXPECT_EQ(ZUL_AppLoginVerify(0, nullptr, text, &text_length, number, &number_length, &id),
            zul::kErrInput);
  EXPECT_EQ(ZUL_AppLoginVerify(0, kPin, text, nullptr, number, &number_length, &id),
            zul::kErrInput);
  EXPECT_EQ(ZUL_AppLoginVerify(0, kPin, text, &text_length, nullptr, &number_length, &id),
            zul::kErrInput);
  EXPECT_EQ(ZUL_AppLoginVerify(0, kPin, text, &text_length, number, &number_length, nullptr),
            zul::kErrInput);
  // The argument check comes before any provider call and before the algorithm id is written, so
  // both the journal and the preset id are unchanged.
  EXPECT_EQ(sp_.Trace(), "");
  EXPECT_EQ(id, kUntouched);

  zul::CryptContext* saved = zul::g_context_pointer;
  zul::g_context_pointer = nullptr;  // as before the first initialisation
  // EXPECT lets the test go on after a mismatch, so the pointer is put back below in any case;
  // ASSERT would return with it still null.
  EXPECT_EQ(ZUL_AppLoginVerify(0, kPin, text, &text_length, number, &number_length, &id),
            zul::kErrNoCard);
  zul::g_context_pointer = saved;
  EXPECT_EQ(sp_.Trace(), "");
  const std::vector<std::string> lines = NewLog();
  // Four refused argument sets and the call without a context log one line each. The last is
  // reported as a failed login, with no line from the login operation itself.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], LogLine(kExport, "输入错", "参数为空", zul::kErrInput));
  EXPECT_EQ(lines[4], LogLine(kExport, "Crypt_OpenSessionLogin", "登录失败", zul::kErrNoCard));
}

}  // namespace
