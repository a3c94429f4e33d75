// The token examples run in this process on the scripted provider, so that
// both builds (the Windows one under Wine) run them on a token: each
// example's main is compiled under a name of its own, the provider scripts a
// card with the operator key of tests/fixtures/login, and the printed lines
// are checked as the terminal gets them (UTF-8 here, code page 936 bytes
// under Wine, where the ANSI code page is 936).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ROZEDORIVez.h"
#include "crypto/equipcipher.h"
#include "crypto/rsa.h"
#include "encoding/base64.h"
#include "scripted.h"
#include "support.h"
#include "token/equipid.h"

extern "C" {
// Runs the example programs as plain function calls and judges them by exit status and printed
// lines. The fixture builds a token on the scripted provider, then hands the provider path, the
// PIN and the log directory to the examples through environment variables. A test may then change
// the token or the environment before it calls an example through Capture, or through Main when
// the example takes arguments.
int example_sign_main(int argc, char** argv);
int example_login_main(void);
int example_certinfo_main(int argc, char** argv);
int example_equipid_main(void);
}

namespace {

using zt::Bytes;

#if defined(_WIN32)
#define TERMINAL(text) text  // compiled as code page 936, as the console bytes
#else
// The prefix is pasted onto the first literal only; literals that follow it in the argument are
// joined to it and become UTF-8 too.
#define TERMINAL(text) u8##text
#endif

const char kPin[] = "123456";

// The variables outlive a test, so SetUp sets all three afresh; a wrong PIN left by one test does
// not reach the next.
void SetEnv(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv((std::string(name) + "=" + value).c_str());  // the run-time copies it
#else
  setenv(name, value.c_str(), 1);
#endif
}

struct Outcome {
  int status;
  std::string out;  // stdout and stderr, in that order
};

// The example must return from its main: a call to exit would end the whole test process. Text on
// stderr is appended after all of stdout, so the order between the two streams is lost.
template <typename F>
Outcome Capture(F main) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = main();
  std::string out = testing::internal::GetCapturedStdout();
  out += testing::internal::GetCapturedStderr();
  return {status, out};
}

// The arguments are taken by value because argv points into these strings, and main expects
// writable characters. The count comes from args, not argv, which has the closing null pointer as
// well: {"certinfo"} gives argc 1.
Outcome Main(int (*main)(int, char**), std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return Capture([&] { return main(static_cast<int>(args.size()), argv.data()); });
}

// Matches a whole line, the first one included thanks to the added newline. Thus "device number:
// 12345678" is not found in "device number: AB-12345678".
bool HasLine(const std::string& out, const std::string& line) {
  return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

class ExamplesOnScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sp_.ok());
    Bytes modulus, exponent;
    // A fatal failure inside the helper returns only from the helper; this wrapper stops SetUp
    // too.
    ASSERT_NO_FATAL_FAILURE(
        zt::KeyParts(zt::ReadFile(zt::Fixture("login/operator.key.der")), &modulus, &exponent));
    certificate_ = zt::ReadFile(zt::Fixture("login/dash.cert.der"));  // device number AB-12345678
    zt::TokenSetup setup;
    setup.pin = kPin;
    if (zul::EquipIdCipherAvailable()) {
      // The label the issuing side writes for equipment ID OPER0042.
      const std::string serial = setup.serial;
      char label[32];
      // The label is computed from the serial number in the same setup, so the two must stay
      // together when either changes.
      ASSERT_EQ(zul::MakeEquipmentIdLabel(sp_.path().c_str(),
                                          reinterpret_cast<const uint8_t*>(serial.data()),
                                          "OPER0042", 8, label),
                0u);
      // A PKCS#11 token label is a fixed field of 32 bytes with no terminator, so it is copied by
      // size.
      setup.label.assign(label, sizeof label);
    }
    slot_ = sp_.AddToken(setup);
    sp_.AddCertificate(slot_, "OPER&Cert2", certificate_);
    sp_.AddRsaPrivateKey(slot_, "OPER&RSAKey2", modulus, exponent);
    // The 10001 here is the algorithm ID that the login test expects back, and OPER begins the
    // labels of both objects added above.
    SetEnv("ZUL_CONFIG", sp_.path() + "|10001|APP|OPER|");
    SetEnv("ZUL_PIN", kPin);
    SetEnv("ZUL_LOG_DIR", dir_.path());
  }

  zt::TempDir dir_;
  zt::Scripted sp_;
  CK_SLOT_ID slot_ = 0;
  Bytes certificate_;
};

TEST_F(ExamplesOnScripted, LoginPrintsTheDeviceNumberAndRefusesAWrongPin) {
  Outcome r = Capture(example_login_main);
  EXPECT_EQ(r.status, 0) << r.out;
  // Login prints the number without the "AB-" that the certificate carries; the certinfo test
  // expects it whole.
  EXPECT_TRUE(HasLine(r.out, "device number: 12345678")) << r.out;
  EXPECT_TRUE(HasLine(r.out, "algorithm ID: 10001")) << r.out;

  SetEnv("ZUL_PIN", "000000");
  r = Capture(example_login_main);
  EXPECT_EQ(r.status, 3) << r.out;
  // The low part, 0xa0, is the provider's CKR_PIN_INCORRECT, and 0x00610000 is the login category.
  EXPECT_TRUE(HasLine(r.out, TERMINAL("ZUL_AppLoginVerify failed: 0x006100a0 [登录失败,口令错]")))
      << r.out;

  sp_.SetPinLocked(slot_, true);
  // The correct PIN is restored so that the refusal can come only from the lock.
  SetEnv("ZUL_PIN", kPin);
  r = Capture(example_login_main);
  EXPECT_EQ(r.status, 4) << r.out;
  EXPECT_TRUE(HasLine(
      r.out, TERMINAL("ZUL_AppLoginVerify failed: 0x006100a4 [登录失败,口令已锁定，请申请解锁]")))
      << r.out;
}

TEST_F(ExamplesOnScripted, SignWritesASignatureTheCertificateVerifies) {
  const std::string document = dir_.Join("document.txt");
  const std::string text = "Contract 2026-12-24: signed on the scripted token\n";
  zt::WriteFile(document, text);
  const Outcome r =
      Main(example_sign_main, {"sign", document, dir_.Join("sig.b64"), dir_.Join("cert.b64")});
  ASSERT_EQ(r.status, 0) << r.out;
  // A 128-byte signature takes 43 groups of three bytes, the last one padded, hence 4 * 43 = 172
  // characters.
  EXPECT_NE(r.out.find("signature (172 Base64 characters): "), std::string::npos) << r.out;

  // The receiving side, with the library's own verification.
  const std::string signature_text = zt::ReadText(dir_.Join("sig.b64"));
  Bytes signature(200);
  uint32_t length = static_cast<uint32_t>(signature.size());
  ASSERT_EQ(
      zul::Crypt_DecodePEMBlock(signature_text.data(), static_cast<uint32_t>(signature_text.size()),
                                signature.data(), &length),
      0u);
  // The buffer was larger than needed; decoding has put the real size in length.
  signature.resize(length);
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  EXPECT_EQ(
      zul::Crypt_RsaVerifySign(certificate_.data(), static_cast<uint32_t>(certificate_.size()), 2,
                               data, static_cast<uint32_t>(text.size()), signature.data(), length),
      0u);
  // With the last byte of the text left out, the same signature must fail, which shows that the
  // check covers the data.
  EXPECT_NE(zul::Crypt_RsaVerifySign(
                certificate_.data(), static_cast<uint32_t>(certificate_.size()), 2, data,
                static_cast<uint32_t>(text.size() - 1), signature.data(), length),
            0u);
}

TEST_F(ExamplesOnScripted, CertinfoShowsTheTokensCertificate) {
  const Outcome r = Main(example_certinfo_main, {"certinfo"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(HasLine(r.out, "subject CN: Operator dash")) << r.out;
  EXPECT_TRUE(HasLine(r.out, "subject O: Login test")) << r.out;
  EXPECT_TRUE(HasLine(r.out, "device number: AB-12345678")) << r.out;
}

TEST_F(ExamplesOnScripted, EquipidReadsTheLabel) {
  // SetUp writes the equipment-ID label only when the cipher is available, so there is nothing to
  // read otherwise.
  if (!zul::EquipIdCipherAvailable()) GTEST_SKIP() << "build without equipment-ID round keys";
  const Outcome r = Capture(example_equipid_main);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(HasLine(r.out, "equipment ID: OPER0042")) << r.out;
}

TEST_F(ExamplesOnScripted, NoTokenIsReportedWithItsText) {
  // Only the token is taken away; the configuration still names a working provider, so the code
  // reports a missing card.
  sp_.SetTokenPresent(slot_, false);
  const Outcome r = Capture(example_equipid_main);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(HasLine(r.out, TERMINAL("ZUL_AppGetEquipID failed: 0x00100000 "
                                      "[未找到符合本系统的卡(KEY)]")))
      << r.out;
}

}  // namespace
