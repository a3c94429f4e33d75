// Exports called from several host threads on the scripted provider:
// finalisation racing token exports, and the lock-free exports beside them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ROZEDORIVez.h"
#include "encoding/base64.h"
#include "scripted.h"
#include "sp_control.h"
#include "support.h"

namespace {

using zt::Bytes;

// Builds a scripted token holding one certificate and starts the library on it. The certificate is
// also kept as PEM text, which is both the expected result of the export and the input of the
// certificate query.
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

  zt::TempDir dir_;
  zt::Scripted scripted_;
  CK_SLOT_ID slot_ = 0;
  Bytes certificate_;
  std::string certificate_text_;
  std::string config_;
};

// A token export either runs whole or finds no provider: never a provider
// answer from a half-finalised module, never a crash. The lock-free
// certificate export runs beside them with its own results.
TEST_F(ThreadsTest, FinaliseRacingTokenExports) {
  constexpr int kReads = 1000, kRestarts = 200;
  // The flags are atomic because threads poll them while another thread changes them. The vectors
  // need no lock: each is filled by a single thread and read by the main one after the joins.
  std::atomic<bool> restarting{true}, reading{true};
  std::vector<uint32_t> results;
  std::vector<std::string> texts;
  std::thread reader([&] {
    for (int i = 0; i < kReads; ++i) {
      char text[8200];
      uint32_t length = sizeof text;
      const uint32_t r = ZUL_AppGetSignCert(1, text, &length);
      results.push_back(r);
      // A failed read stores an empty string, so texts and results keep the same index.
      texts.push_back(r == 0 ? std::string(text, length) : std::string());
    }
    reading = false;
  });
  std::vector<std::string> items;
  std::thread items_reader([&] {
    while (restarting) {
      uint8_t out[1100];
      uint32_t length = sizeof out;
      const uint32_t r =
          ZUL_GetCertInfo(certificate_text_.data(), static_cast<uint32_t>(certificate_text_.size()),
                          0x20000 | 39, out, &length);  // public key, hex
      // An error becomes a string of its own, so one failing call differs from the rest and is
      // caught by the comparison below.
      items.push_back(r == 0 ? std::string(reinterpret_cast<char*>(out), length)
                             : "error " + std::to_string(r));
    }
  });
  std::vector<uint32_t> restarts;
  // Restarts at least 200 times and goes on until the reader has finished, so its 1000 reads do
  // not run on after the restarts stop.
  for (int i = 0; i < kRestarts || reading; ++i) {
    restarts.push_back(ZUL_DllFinalize());
    restarts.push_back(ZUL_DllInitialize(config_.c_str()));
  }
  restarting = false;
  reader.join();
  items_reader.join();

  for (uint32_t r : restarts) EXPECT_EQ(r, 0u);
  // The loop could in principle end before the items thread got a turn, and front() on an empty
  // vector is undefined.
  ASSERT_FALSE(items.empty());
  for (const std::string& item : items) EXPECT_EQ(item, items.front());
  EXPECT_EQ(items.front().rfind("3082", 0), 0u) << items.front();
  const std::string& expected = certificate_text_;
  for (size_t i = 0; i < results.size(); ++i) {
    // Either success or 0x100000, the answer when no provider is loaded. Any other code would mean
    // an export saw a restart halfway.
    ASSERT_TRUE(results[i] == 0 || results[i] == 0x100000u) << std::hex << results[i];
    if (results[i] != 0) continue;
    EXPECT_EQ(texts[i], expected);
  }
  // Initialised last: the next call reads the certificate.
  char text[8200];
  uint32_t length = sizeof text;
  ASSERT_EQ(ZUL_AppGetSignCert(1, text, &length), 0u);
  EXPECT_EQ(std::string(text, length), expected);
  // Successful exports must have closed the sessions they opened, including those that ran during
  // the restarts.
  EXPECT_EQ(scripted_.Sessions(slot_), 0u);
}

}  // namespace
