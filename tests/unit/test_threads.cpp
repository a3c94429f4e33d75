// Exports called from several host threads on the scripted provider:
// finalisation racing token exports, and the lock-free exports beside them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "ROZEDORIVez.h"
#include "encoding/base64.h"
#include "scripted.h"
#include "sp_control.h"
#include "support.h"

namespace {

using zt::Bytes;

class ThreadsTest : public ::testing::Test {
 protected:
  // The token and its certificate are in place before ZUL_DllInitialize, so the library starts on
  // a finished setup. A fatal failure here makes gtest skip the test body, but TearDown still
  // runs.
  void SetUp() override {
    ASSERT_EQ(ZUL_InitLogFile(dir_.path().c_str()), 1u);
    ASSERT_TRUE(scripted_.ok());
    zt::TokenSetup token;
    token.pin = "1234";
    slot_ = scripted_.AddToken(token);
    certificate_ = zt::ReadFile(zt::TestData("certs/ee-2048.der"));
    ASSERT_FALSE(certificate_.empty());
    char text[8200];
    uint32_t length = sizeof text;
    ASSERT_EQ(zul::Crypt_EncodePEMBlock(certificate_.data(),
                                        static_cast<uint32_t>(certificate_.size()), text, &length),
              0u);
    certificate_text_.assign(text, length);
    scripted_.AddCertificate(slot_, "OPER&Cert2", certificate_);
    config_ = std::string(ZUL_TEST_PROVIDER) + "|10001|APP|OPER|";
    ASSERT_EQ(ZUL_DllInitialize(config_.c_str()), 0u);
  }
  void TearDown() override { ZUL_DllFinalize(); }

  // The certificate's public key in hexadecimal, or the error code.
  std::string PublicKeyHex() const {
    uint8_t out[1100];
    uint32_t length = sizeof out;
    const uint32_t r =
        ZUL_GetCertInfo(certificate_text_.data(), static_cast<uint32_t>(certificate_text_.size()),
                        0x20000 | 39, out, &length);
    return r == 0 ? std::string(reinterpret_cast<char*>(out), length)
                  : "error " + std::to_string(r);
  }

  zt::TempDir dir_;
  zt::Scripted scripted_;
  CK_SLOT_ID slot_ = 0;
  Bytes certificate_;
  std::string certificate_text_;
  std::string config_;
};

// A token export either runs whole or finds no provider: never a provider
// answer from a half-finalised module, never a crash. The lock-free
// certificate export runs beside them with its own results. Each answer is
// checked as it comes and only counted, and every loop has a bound of its
// own, so a slow machine makes the race shorter, never the memory larger.
TEST_F(ThreadsTest, FinaliseRacingTokenExports) {
  constexpr int kReads = 1000, kRestarts = 200, kMaxRestarts = 20000, kMaxItemReads = 200000;
  const std::string item_expected = PublicKeyHex();
  ASSERT_EQ(item_expected.rfind("3082", 0), 0u) << item_expected;
  const std::string& expected = certificate_text_;

  std::atomic<bool> restarting{true}, reading{true};
  int signed_reads = 0, no_provider = 0, wrong_reads = 0;
  uint32_t first_wrong_code = 0;
  std::thread reader([&] {
    for (int i = 0; i < kReads; ++i) {
      char text[8200];
      uint32_t length = sizeof text;
      const uint32_t r = ZUL_AppGetSignCert(1, text, &length);
      if (r == 0 && std::string(text, length) == expected) {
        ++signed_reads;
      } else if (r == 0x100000u) {
        ++no_provider;
      } else {
        if (wrong_reads++ == 0) first_wrong_code = r;
      }
    }
    reading = false;
  });
  int item_reads = 0, item_wrong = 0;
  std::string first_item_wrong;
  std::thread items_reader([&] {
    for (; restarting && item_reads < kMaxItemReads; ++item_reads) {
      const std::string item = PublicKeyHex();
      if (item != item_expected && item_wrong++ == 0) first_item_wrong = item;
    }
  });
  int restarts = 0, restart_failures = 0;
  uint32_t first_restart_failure = 0;
  for (; restarts < kMaxRestarts && (restarts < kRestarts || reading); ++restarts) {
    for (const uint32_t r : {ZUL_DllFinalize(), ZUL_DllInitialize(config_.c_str())}) {
      if (r != 0 && restart_failures++ == 0) first_restart_failure = r;
    }
  }
  restarting = false;
  reader.join();
  items_reader.join();

  EXPECT_EQ(restart_failures, 0) << "first: 0x" << std::hex << first_restart_failure;
  EXPECT_GT(item_reads, 0);
  EXPECT_EQ(item_wrong, 0) << "of " << item_reads << ", first: " << first_item_wrong;
  EXPECT_EQ(wrong_reads, 0) << "first: 0x" << std::hex << first_wrong_code;
  // Initialised last: the next call reads the certificate.
  char text[8200];
  uint32_t length = sizeof text;
  ASSERT_EQ(ZUL_AppGetSignCert(1, text, &length), 0u);
  EXPECT_EQ(std::string(text, length), expected);
  EXPECT_EQ(scripted_.Sessions(slot_), 0u);
}

}  // namespace
