// The login proof and the equipment ID on a SoftHSM2 token.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "ROZEDORIVez.h"
#include "crypto/equipcipher.h"
#include "interface/config.h"
#include "native_softhsm.h"
#include "token/context.h"
#include "token/equipid.h"

namespace {

// Drives the login proof and the equipment ID through the library's exported calls, on a SoftHSM2
// token that each test makes afresh. The fixture's own opening of the module prepares the token
// first; the library is then initialised on it and the exports are called. Refused logins are
// checked by result code and by the last log line, which names the failing step.
const char kExport[] = "ZUL_AppLoginVerify";

class SoftHsmLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    hsm_ = std::make_unique<zt::SoftHsm>(dir_);
    ASSERT_TRUE(hsm_->Open());
    token_ = hsm_->InitToken("ZULTEST");
    ASSERT_TRUE(token_.ok());
  }
  // The mode is a process-wide global that one test sets to 2, so it goes back to 1 for the next
  // test. A failed assertion in Start returns before started_ is set, and then there is nothing to
  // finalise.
  void TearDown() override {
    zul::EquipmentIdMode = 1;
    if (started_) ZUL_DllFinalize();
  }
  // Put the objects on the token before this call, under container OPER, because it closes the
  // fixture's opening of the module. In these tests "20002" goes with a 2048-bit key and "10001"
  // with 1024 bits.
  void Start(const std::string& algorithm_id = "20002") {
    hsm_->Close();
    ASSERT_EQ(ZUL_InitLogFile(dir_.path().c_str()), 1u);
    ASSERT_EQ(ZUL_DllInitialize(zt::SoftHsmConfiguration(algorithm_id, "OPER").c_str()), 0u);
    started_ = true;
  }

  struct Proof {
    uint32_t code;
    zt::Bytes certificate;
    std::string device_number;
    uint32_t device_number_length;
    uint32_t algorithm_id = 0;
  };
  // The capacity is only what the library is told; the real buffer has 100 bytes, so pass no more
  // than that.
  Proof Verify(const char* pin, uint32_t number_capacity = 100) {
    char text[8200];
    uint32_t text_length = sizeof text;
    char number[100] = {};
    Proof p;
    p.device_number_length = number_capacity;
    p.code = ZUL_AppLoginVerify(2, pin, text, &text_length, number, &p.device_number_length,
                                &p.algorithm_id);
    if (p.code == 0) p.certificate = zt::DecodeBase64(std::string(text, text_length));
    // Read after failures too: the buffer starts zeroed, so a call that writes nothing gives an
    // empty string.
    p.device_number = number;
    return p;
  }

  std::string LastLogLine() {
    const std::vector<std::string> lines = zt::LogLines(dir_.path());
    return lines.empty() ? "" : lines.back();
  }

  zt::TempDir dir_;
  std::unique_ptr<zt::SoftHsm> hsm_;
  zt::Token token_;
  bool started_ = false;
};

TEST_F(SoftHsmLogin, ProvesTheOperatorAndReturnsTheDeviceNumber) {
  zt::CertificateRequest request;
  request.device_number = "AB-12345678";
  const zt::SigningObjects card = hsm_->AddSigningObjects(token_, "OPER", 2048, request);
  ASSERT_FALSE(card.certificate.empty());
  Start();

  Proof p = Verify(zt::SoftHsm::kUserPin);
  ASSERT_EQ(p.code, 0u);
  // Only the part after the hyphen of "AB-12345678" comes back.
  EXPECT_EQ(p.device_number, "12345678");
  EXPECT_EQ(p.device_number_length, 8u);
  EXPECT_EQ(p.certificate, card.certificate);
  EXPECT_EQ(p.algorithm_id, 0x20002u);
  EXPECT_EQ(hsm_->NewSessionState(token_), CKS_RW_PUBLIC_SESSION);

  // Eight characters do not fit a capacity of 8, while the last call of this test succeeds with 9.
  p = Verify(zt::SoftHsm::kUserPin, 8);
  EXPECT_EQ(p.code, 0x270000u);
  EXPECT_EQ(LastLogLine(), zt::LogLine(kExport, "输入错", "USBKEY设备号缓存区空间太小", 0x270000));

  p = Verify("00000000");
  EXPECT_EQ(p.code, 0x6100A0u);
  EXPECT_EQ(LastLogLine(), zt::LogLine(kExport, "Crypt_OpenSessionLogin", "登录失败", 0x6100A0));
  EXPECT_EQ(zul::g_context.session, 0u);
  EXPECT_EQ(zul::g_context.pFunctionList, nullptr);

  // Nothing was left behind by the failures.
  EXPECT_EQ(Verify(zt::SoftHsm::kUserPin, 9).code, 0u);
}

TEST_F(SoftHsmLogin, ASigningKeyOfAnotherCertificateIsRefused) {
  zt::EvpKey key = zt::MakeRsaKey(1024);
  zt::EvpKey other = zt::MakeRsaKey(1024);
  ASSERT_TRUE(key && other);
  zt::CertificateRequest request;
  request.device_number = "AB-12345678";
  ASSERT_TRUE(hsm_->ImportKeyPair(token_, "OPER&RSAKey2", key.get()));
  // The token holds the key pair of one key and the certificate of the other, so a signature made
  // on the token cannot verify with that certificate.
  ASSERT_TRUE(
      hsm_->ImportCertificate(token_, "OPER&Cert2", zt::MakeCertificate(other.get(), request)));
  Start("10001");

  const Proof p = Verify(zt::SoftHsm::kUserPin);
  EXPECT_EQ(p.code, 0x2a0000u);
  EXPECT_EQ(p.device_number, "");
  EXPECT_EQ(LastLogLine(),
            zt::LogLine(kExport, "Crypt_RsaVerifySign", "验证操作员签名失败", 0x2a0000));
  EXPECT_EQ(hsm_->NewSessionState(token_), CKS_RW_PUBLIC_SESSION);
}

// The issuing side writes the label for the token's serial number; SoftHSM2
// keeps the serial number when the token is initialised again.
TEST_F(SoftHsmLogin, EquipmentIdFromTheLabelAndFromTheSerialNumber) {
  if (!zul::EquipIdCipherAvailable()) GTEST_SKIP() << "build without equipment-ID round keys";
  const std::string id = "EQ20260001";
  // A PKCS#11 label is exactly 32 bytes, blank-padded without a terminator, so it is compared by
  // length below.
  char label[32];
  ASSERT_EQ(zul::MakeEquipmentIdLabel(zt::SoftHsm::module(),
                                      reinterpret_cast<const uint8_t*>(token_.serial.data()),
                                      id.data(), static_cast<uint32_t>(id.size()), label),
            0u);
  // C_InitToken takes a non-const PIN pointer, hence the writable copy.
  std::string so_pin = zt::SoftHsm::kSoPin;
  const CK_SLOT_ID slot = hsm_->SlotOf(token_);
  ASSERT_EQ(hsm_->functions()->C_InitToken(slot, reinterpret_cast<CK_UTF8CHAR_PTR>(&so_pin[0]),
                                           so_pin.size(), reinterpret_cast<CK_UTF8CHAR_PTR>(label)),
            CKR_OK);
  CK_TOKEN_INFO info;
  ASSERT_EQ(hsm_->functions()->C_GetTokenInfo(slot, &info), CKR_OK);
  ASSERT_EQ(std::string(reinterpret_cast<char*>(info.serialNumber), 16), token_.serial);
  ASSERT_EQ(std::string(reinterpret_cast<char*>(info.label), 32), std::string(label, 32));
  Start();

  char out[16];
  uint32_t length = sizeof out;
  ASSERT_EQ(ZUL_AppGetEquipID(out, &length), 0u);
  EXPECT_EQ(std::string(out, length), id);

  zul::EquipmentIdMode = 2;
  // The length is both capacity and result: the first call left it at 10, too small for a serial
  // number of up to 16 characters.
  length = sizeof out;
  ASSERT_EQ(ZUL_AppGetEquipID(out, &length), 0u);
  std::string serial = token_.serial;
  serial.erase(serial.find_last_not_of(' ') + 1);
  EXPECT_EQ(std::string(out, length), serial);
  EXPECT_EQ(zul::g_context.pFunctionList, nullptr);
}

}  // namespace
