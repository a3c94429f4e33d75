// Several host threads signing at once on one SoftHSM2 token: every call
// succeeds, every signature verifies, and the token is intact afterwards.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <thread>
#include <vector>

#include "ROZEDORIVez.h"
#include "native_softhsm.h"

namespace {

constexpr int kThreads = 4;
constexpr int kCallsPerThread = 200;

struct Signed {
  zt::Bytes data;
  uint32_t result = 1;
  std::string text;
};

TEST(SignStress, FourThreadsSignAtOnce) {
  zt::TempDir dir;
  zt::SoftHsm hsm(dir);
  ASSERT_TRUE(hsm.Open());
  zt::Token token = hsm.InitToken("ZULTEST");
  ASSERT_TRUE(token.ok());
  zt::SigningObjects card = hsm.AddSigningObjects(token, "OPER", 2048);
  ASSERT_FALSE(card.certificate.empty());
  hsm.Close();
  ASSERT_EQ(ZUL_InitLogFile(dir.path().c_str()), 1u);
  ASSERT_EQ(ZUL_DllInitialize(zt::SoftHsmConfiguration("20002", "OPER").c_str()), 0u);

  std::vector<std::vector<Signed>> results(kThreads, std::vector<Signed>(kCallsPerThread));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &results] {
      for (int i = 0; i < kCallsPerThread; ++i) {
        Signed& s = results[static_cast<size_t>(t)][static_cast<size_t>(i)];
        // Data of its own per call, so a signature handed to the wrong
        // caller does not verify.
        const std::string data = "thread " + std::to_string(t) + " call " + std::to_string(i);
        s.data.assign(data.begin(), data.end());
        char text[1000];
        uint32_t length = sizeof text;
        s.result = ZUL_AppSignData(2, zt::SoftHsm::kUserPin, s.data.data(),
                                   static_cast<uint32_t>(s.data.size()), text, &length);
        if (s.result == 0) s.text.assign(text, length);
      }
    });
  for (std::thread& t : threads) t.join();

  for (const std::vector<Signed>& per_thread : results)
    for (const Signed& s : per_thread) {
      const std::string what(s.data.begin(), s.data.end());
      ASSERT_EQ(s.result, 0u) << what;
      EXPECT_TRUE(
          zt::VerifyWithCertificate(card.certificate, EVP_sha1(), s.data, zt::DecodeBase64(s.text)))
          << what;
    }

  // The token still answers as before, and its store holds the same objects.
  char text[8200];
  uint32_t length = sizeof text;
  ASSERT_EQ(ZUL_AppGetSignCert(2, text, &length), 0u);
  EXPECT_EQ(std::string(text, length), zt::EncodeBase64(card.certificate));
  EXPECT_EQ(ZUL_DllFinalize(), 0u);
  ASSERT_TRUE(hsm.Open());
  EXPECT_EQ(hsm.CountObjects(token, CKO_PRIVATE_KEY, "OPER&RSAKey2"), 1u);
  EXPECT_EQ(hsm.CountObjects(token, CKO_PUBLIC_KEY, "OPER&RSAKey2"), 1u);
  EXPECT_EQ(hsm.GetAttribute(token, CKO_CERTIFICATE, "OPER&Cert2", CKA_VALUE), card.certificate);
  hsm.Close();
}

}  // namespace
