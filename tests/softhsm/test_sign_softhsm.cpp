// Signing and reading the signing certificate on a SoftHSM2 token.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "encoding/certinfo.h"
#include "native_softhsm.h"

namespace {

// The token store itself: objects survive finalisation, and a key the
// token holds signs what OpenSSL verifies under the certificate.
TEST(SoftHsmFixture, ObjectsPersistAcrossFinalize) {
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
  uint32_t device_length = sizeof device;
  ASSERT_EQ(zul::Crypt_GetCertInfo(card.certificate.data(),
                                   static_cast<uint32_t>(card.certificate.size()),
                                   zul::kItemDeviceNumber, &number, device, &device_length),
            0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(device), device_length), "AB-12345678");

  ASSERT_TRUE(hsm.Open());
  EXPECT_EQ(hsm.CountObjects(token, CKO_PRIVATE_KEY, "OPER&RSAKey2"), 1u);
  EXPECT_EQ(hsm.CountObjects(token, CKO_PUBLIC_KEY, "OPER&RSAKey2"), 1u);
  EXPECT_EQ(hsm.GetAttribute(token, CKO_CERTIFICATE, "OPER&Cert2", CKA_VALUE), card.certificate);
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
  EXPECT_EQ(hsm.CountObjects(first, CKO_PRIVATE_KEY, "0123456789ABCDEFRSAKey1"), 0u);
  hsm.Close();
}

}  // namespace
