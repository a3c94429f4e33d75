// ZUL_AppWriteCard with each of its Cryptoki calls failing in turn, on a
// card that was issued before: whatever fails, the card keeps exactly one
// signing certificate, the signing pair cannot decrypt, no session stays
// open, and the issue succeeds when tried again.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "card_fixture.h"
#include "encoding/base64.h"

namespace {

using zt::Bytes;
using zt::Pem;

constexpr CK_RV kFault = CKR_GENERAL_ERROR;
// A token the walk cannot read is no card.
constexpr uint32_t kNoCard = 0x100000;

// The answer of a failing call: its value under the call's category, or no
// card for the calls of the walk over slots and tokens.
const std::map<std::string, uint32_t> kAnswer = {
    {"C_GetSlotList", kNoCard},
    {"C_GetTokenInfo", kNoCard},
    {"C_OpenSession", 0x600000},
    {"C_Login", 0x610000},
    {"C_Logout", 0x620000},
    {"C_CloseSession", 0x630000},
    {"C_GetAttributeValue", 0x680000},
    {"C_FindObjectsFinal", 0x6e0000},
    {"C_FindObjectsInit", 0x6f0000},
    {"C_FindObjects", 0x700000},
    {"C_CreateObject", 0x710000},
    {"C_SignInit", 0x720000},
    {"C_Sign", 0x730000},
    {"C_Decrypt", 0x740000},
    {"C_DecryptInit", 0x750000},
    {"C_DestroyObject", 0x760000},
    {"C_SetAttributeValue", 0x770000},
    {"C_DecryptUpdate", 0x7b0000},
    {"C_DecryptFinal", 0x7c0000},
};

class WriteCardSweep : public zt::CardTest {
 protected:
  void SetUp() override {
    zt::CardTest::SetUp();
    AddCertificate("OPER&Cert2");
    sign_ = Pem(zt::CardFixture("sign_cert.der"));
    enc_ = Pem(zt::CardFixture("enc_cert.der"));
    ca_ = Pem(zt::CardFixture("ca_cert.der"));
    kms_ = Pem(zt::CardFixture("kms_pub.der"));
    envelope_ = Pem(zt::CardFixture("env2.der"));
  }
  uint32_t WriteCard() {
    return ZUL_AppWriteCard(0x10001, kPin, sign_.data(), Size(sign_), enc_.data(), Size(enc_),
                            ca_.data(), Size(ca_), kms_.data(), Size(kms_), envelope_.data(),
                            Size(envelope_));
  }
  static uint32_t Size(const std::string& s) { return static_cast<uint32_t>(s.size()); }
  bool Flag(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
    const zt::Template t = sp_.Attributes(object);
    const zt::Attr* a = zt::FindAttr(t, type);
    return a != nullptr && a->value == Bytes{CK_TRUE};
  }
  // What every failure point must leave.
  void ExpectCardSound() const {
    EXPECT_EQ(Under("OPER&Cert2", CKO_CERTIFICATE).size(), 1u);
    EXPECT_FALSE(Flag(signing_private_, CKA_DECRYPT));
    EXPECT_FALSE(Flag(signing_public_, CKA_ENCRYPT));
    EXPECT_TRUE(Flag(signing_private_, CKA_SIGN));
    EXPECT_EQ(sp_.Sessions(slot_), 0u);
    EXPECT_EQ(ctx()->session, 0u);
  }

  std::string sign_, enc_, ca_, kms_, envelope_;
};

TEST_F(WriteCardSweep, EveryFailingCallLeavesASoundCard) {
  Init();
  ASSERT_EQ(WriteCard(), 0u);
  // The calls of an issue on an issued card, each named by its function
  // and which call of that function it is.
  sp_.ClearJournal();
  ASSERT_EQ(WriteCard(), 0u);
  struct Point {
    std::string function;
    CK_ULONG nth;
    bool size_query;  // the signing key's size: a key that tells none signs as before
  };
  std::vector<Point> points;
  std::map<std::string, CK_ULONG> seen;
  for (const zt::Call& c : sp_.Journal())
    points.push_back({c.function, ++seen[c.function],
                      !c.attrs.empty() &&
                          (c.attrs[0].type == CKA_MODULUS || c.attrs[0].type == CKA_MODULUS_BITS)});
  ASSERT_GT(points.size(), 20u);

  for (const auto& [function, nth, size_query] : points) {
    SCOPED_TRACE(function + " #" + std::to_string(nth));
    ASSERT_EQ(kAnswer.count(function), 1u);
    const uint32_t category = kAnswer.at(function);
    const uint32_t expected = size_query ? 0u : category == kNoCard ? kNoCard : category | kFault;
    sp_.ClearFaults();
    sp_.Fail(function, nth, kFault);
    const uint32_t r = WriteCard();
    EXPECT_EQ(r, expected) << std::hex << r;
    ExpectCardSound();
    sp_.ClearFaults();
    EXPECT_EQ(WriteCard(), 0u);
    ExpectCardSound();
  }
}

}  // namespace
