// Writing and clearing card objects on the scripted token: the templates as
// the provider receives them, destroying, key usages and ids, final logout.
#include <gtest/gtest.h>

#include "card_fixture.h"
#include "token/objects.h"
#include "token/write.h"

namespace {

using zt::Attr;
using zt::Bytes;

const char kCert[] = "OPER&Cert1";
const char kKey[] = "OPER&RSAKey1";
// Lengths without the terminating zero: OPER&Cert1 has 10 characters and OPER&RSAKey1 has 12. The
// templates must carry exactly these bytes.
constexpr uint32_t kLabelLength = 10;
constexpr uint32_t kKeyLabelLength = 12;
const zul::LabelSpan kCertLabel = {kCert, kLabelLength};
const zul::LabelSpan kKeyLabel = {kKey, kKeyLabelLength};
const zul::LabelSpan kSigningKeyLabel = {"OPER&RSAKey2", 12};
constexpr zul::ByteSpan kNoId = {nullptr, 0};

zul::ByteSpan Span(const Bytes& bytes) {
  return {bytes.data(), static_cast<uint32_t>(bytes.size())};
}

// Runs the write functions against the scripted token and reads back its journal of provider
// calls, so the tests can check which attributes were sent and in what order as well as what is
// left on the card.
class WriteTest : public zt::CardTest {
 protected:
  // The template of the one journalled call of `function`.
  std::vector<zt::Call::Attribute> TemplateOf(const std::string& function, size_t index = 0) {
    // An index past the recorded calls fails the expectation but returns an empty template, so the
    // caller's size assertion stops the test before it indexes into nothing.
    std::vector<zt::Call> calls = sp_.Calls(function);
    EXPECT_GT(calls.size(), index);
    return calls.size() > index ? calls[index].attrs : std::vector<zt::Call::Attribute>();
  }
  // Turns a CK_ULONG into the bytes in which the journal holds it. The attribute type 0 is a
  // filler, since just the value is used.
  static Bytes Ulong(CK_ULONG v) { return Attr::Ulong(0, v).value; }
};

TEST_F(WriteTest, CertificateTemplateIsWrittenInItsOrder) {
  Open();
  const Bytes cert = zt::CardFixture("enc_cert.der");
  const Bytes id = zt::FromHex("0102030405");
  ASSERT_EQ(zul::WriteCertificate(ctx(), kCertLabel, Span(id), Span(cert)), 0u);
  // Nothing to destroy first: the search found nothing and creation went on.
  EXPECT_EQ(sp_.Trace(), "C_FindObjectsInit C_FindObjects C_FindObjectsFinal C_CreateObject");
  auto t = TemplateOf("C_CreateObject");
  // Compared position by position, so reordering the template breaks the test even when the
  // contents are the same. The subject is a fixed text of 11 bytes with its terminating zero, not
  // the subject of the certificate.
  const std::vector<std::pair<CK_ATTRIBUTE_TYPE, Bytes>> want = {
      {CKA_CLASS, Ulong(CKO_CERTIFICATE)},
      {CKA_CERTIFICATE_TYPE, Ulong(CKC_X_509)},
      {CKA_VALUE, cert},
      {CKA_TOKEN, Bytes{1}},
      {CKA_LABEL, Bytes(kCert, kCert + kLabelLength)},
      {CKA_SUBJECT, Bytes{'M', 'y', ' ', 'S', 'u', 'b', 'j', 'e', 'c', 't', 0}},
      {CKA_ID, id},
      {CKA_PRIVATE, Bytes{0}},
  };
  ASSERT_EQ(t.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(t[i].type, want[i].first) << i;
    EXPECT_EQ(zt::ToHex(t[i].value), zt::ToHex(want[i].second)) << i;
  }
  // The search template of a certificate.
  auto s = TemplateOf("C_FindObjectsInit");
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].type, CKA_CLASS);
  EXPECT_EQ(s[1].type, CKA_CERTIFICATE_TYPE);
  EXPECT_EQ(s[2].type, CKA_LABEL);
  EXPECT_EQ(zt::Text(s[2].value), kCert);
  EXPECT_TRUE(Log().empty());
}

// Three certificates share the label, and all of them must go before the new one is created,
// leaving exactly one. The neighbour under OPER&Cert2 shows that the search matches the label and
// not just the class.
TEST_F(WriteTest, CertificateReplacesEveryOldOne) {
  for (int i = 0; i < 3; ++i) AddCertificate(kCert);
  AddCertificate("OPER&Cert2");
  Open();
  const Bytes cert = zt::CardFixture("enc_cert.der");
  ASSERT_EQ(zul::WriteCertificate(ctx(), kCertLabel, kNoId, Span(cert)), 0u);
  EXPECT_EQ(sp_.CallCount("C_DestroyObject"), 3u);
  auto left = Under(kCert, CKO_CERTIFICATE);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(zt::FindAttr(sp_.Attributes(left[0]), CKA_VALUE)->value, cert);
  EXPECT_EQ(Under("OPER&Cert2", CKO_CERTIFICATE).size(), 1u);
}

TEST_F(WriteTest, DestroyRepeatsBeyondTenAndReportsNothingFound) {
  for (int i = 0; i < 12; ++i) AddCertificate(kCert);
  Open();
  EXPECT_EQ(zul::DestroyObject(ctx(), kCertLabel, zul::kKindCertificate), 0u);
  EXPECT_TRUE(Under(kCert, CKO_CERTIFICATE).empty());
  // A search fetches at most 10 handles, so 12 objects take two calls: 10, then the remaining 2. A
  // limit of one batch would leave two certificates behind.
  EXPECT_EQ(sp_.CallCount("C_FindObjects"), 2u);
  EXPECT_EQ(sp_.Calls("C_FindObjects")[0].arg, 10u);
  // With nothing left the answer is 0x220000. WriteCertificate and WritePVK accept that result
  // from their destroy step, as a first write to an empty card must succeed.
  EXPECT_EQ(zul::DestroyObject(ctx(), kCertLabel, zul::kKindCertificate), 0x220000u);
  EXPECT_TRUE(Log().empty());
}

// Data objects have no certificate or key type, so their search uses class and label alone. Code
// that reads the label from index 2 of a search template therefore cannot be used for them.
TEST_F(WriteTest, DestroyDataObjectsUseTheTwoAttributeTemplate) {
  sp_.AddObject(slot_, {Attr::Ulong(CKA_CLASS, CKO_DATA), Attr::Text(CKA_LABEL, kCert),
                        Attr::Bool(CKA_TOKEN, true)});
  Open();
  EXPECT_EQ(zul::DestroyObject(ctx(), kCertLabel, zul::kKindData), 0u);
  auto s = TemplateOf("C_FindObjectsInit");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].type, CKA_CLASS);
  EXPECT_EQ(s[0].value, Ulong(CKO_DATA));
  EXPECT_EQ(s[1].type, CKA_LABEL);
  EXPECT_TRUE(Under(kCert, CKO_DATA).empty());
}

TEST_F(WriteTest, RefusesContextsAndKindsBeforeTheToken) {
  Init();
  // A zeroed context has neither a session nor a function list. The answer 0x140000 shows that the
  // session is checked first, since the missing function list would give 0x120000.
  zul::CryptContext empty = {};
  uint8_t buffer[8] = {};
  zul::RSAKeyPartTable table = {};
  EXPECT_EQ(zul::DestroyObject(&empty, kCertLabel, 1), 0x140000u);
  EXPECT_EQ(zul::WriteCertificate(&empty, kCertLabel, kNoId, {buffer, 8}), 0x140000u);
  EXPECT_EQ(zul::WritePVK(&empty, kKeyLabel, kNoId, {buffer, 8}, table), 0x140000u);
  EXPECT_EQ(zul::Crypt_ClearRsaObjects(&empty, 0x1f), 0x140000u);
  EXPECT_EQ(zul::UpdateKeyUsage(&empty, kKeyLabel, 3), 0x140000u);
  EXPECT_EQ(zul::SetKeyIDAttribute(&empty, kKeyLabel, 2, {buffer, 1}), 0x140000u);
  // A nonzero session gets past the first check, and the null function list is then reported. The
  // value need not be a real session because no provider call can be made without the list.
  empty.session = 1;
  EXPECT_EQ(zul::DestroyObject(&empty, kCertLabel, 1), 0x120000u);
  EXPECT_EQ(zul::UpdateKeyUsage(&empty, kKeyLabel, 3), 0x120000u);
  EXPECT_EQ(zul::SetKeyIDAttribute(&empty, kKeyLabel, 2, {buffer, 1}), 0x120000u);

  ASSERT_EQ(zul::Crypt_OpenSessionLogin(reinterpret_cast<const uint8_t*>(kPin), 6, ctx()), 0u);
  // Opening the session made provider calls of its own. Clearing them lets the final check prove
  // that a bad kind is refused before the token is asked anything.
  sp_.ClearJournal();
  EXPECT_EQ(zul::DestroyObject(ctx(), kCertLabel, 0), 0x270000u);
  EXPECT_EQ(zul::DestroyObject(ctx(), kCertLabel, 5), 0x270000u);
  EXPECT_EQ(zul::SetKeyIDAttribute(ctx(), kCertLabel, 4, {buffer, 1}), 0x270000u);
  EXPECT_EQ(sp_.Journal().size(), 0u);
}

// The result joins a category in the upper 16 bits with the provider's code in the lower ones:
// 0x6f0000 for C_FindObjectsInit and provider code 5 give 0x6f0005. The log line carries the bare
// 5.
TEST_F(WriteTest, DestroyFailuresAreLoggedWithTheirCategories) {
  struct Case {
    const char* function;
    uint32_t code;
    const char* message;
  };
  const Case cases[] = {
      {"C_FindObjectsInit", 0x6f0005, "C_FindObjectsInit 失败"},
      {"C_FindObjects", 0x700005, "C_FindObjects 失败"},
      {"C_FindObjectsFinal", 0x6e0005, "C_FindObjectsFinal 失败"},
      {"C_DestroyObject", 0x760005, "C_DestroyObject 失败"},
  };
  for (int i = 0; i < 3; ++i) AddCertificate(kCert);
  Open();
  const std::string library = ctx()->library_name;
  size_t lines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    // The destroy fault hits the second object, so one of the three is already gone when the
    // failure is reported. The search functions fail on their first call, before anything is
    // destroyed, which is why two certificates remain at the end.
    sp_.Fail(c.function, c.function == std::string("C_DestroyObject") ? 2 : 1, 5);
    EXPECT_EQ(zul::DestroyObject(ctx(), kCertLabel, 1), c.code);
    auto log = Log();
    // Exactly one new line per failure, so a step that logged twice or not at all would be
    // noticed.
    ASSERT_EQ(log.size(), ++lines);
    EXPECT_EQ(log.back(), zt::LogLine("DestroyObject", library, c.message, 5));
    sp_.ClearFaults();
    Reopen();
  }
  // The first object went before the failure; the others stay.
  EXPECT_EQ(Under(kCert, CKO_CERTIFICATE).size(), 2u);

  // WriteCertificate names the destroy step in its own line.
  sp_.Fail("C_DestroyObject", 1, 5);
  const Bytes cert = zt::CardFixture("enc_cert.der");
  EXPECT_EQ(zul::WriteCertificate(ctx(), kCertLabel, kNoId, Span(cert)), 0x760005u);
  EXPECT_EQ(LastLog(),
            zt::LogLine("WriteCertificate", "DestroyObject", "清除证书对象失败", 0x760005));
  // This time the destroy step succeeds and the fault hits the creation, which reports the
  // category 0x710000 joined with 0x30.
  sp_.Fail("C_CreateObject", 1, 0x30);
  EXPECT_EQ(zul::WriteCertificate(ctx(), kCertLabel, kNoId, Span(cert)), 0x710030u);
  EXPECT_EQ(LastLog(), zt::LogLine("WriteCertificate", library, "C_CreateObject 失败", 0x30));
}

// The key pair of enc_key.der split as card rewriting splits it.
struct Parts {
  uint8_t buffer[zul::kRsaComponentBufferSize];
  // Goes into GetRSAPrivateKey as the capacity and comes back as the number of bytes used.
  // WritePVK later compares that number with the table.
  uint32_t length = sizeof buffer;
  zul::RSAKeyPartTable table = {};
  Bytes Part(int i) const {
    // A table entry packs the offset in the upper 16 bits and the length in the lower 16:
    // 0x00800003 would mean 3 bytes starting at 128.
    return Bytes(buffer + (table[i] >> 16), buffer + (table[i] >> 16) + (table[i] & 0xFFFF));
  }
};

// Returning the struct by value is fine because the table holds offsets and not pointers, so they
// fit the copied buffer as well.
Parts SplitKey(const Bytes& key) {
  Parts p;
  EXPECT_EQ(zul::GetRSAPrivateKey(key.data(), static_cast<uint32_t>(key.size()), p.buffer,
                                  &p.length, p.table),
            0u);
  return p;
}

TEST_F(WriteTest, KeyPairTemplatesAreWrittenInTheirOrder) {
  const CK_OBJECT_HANDLE old_private = sp_.AddRsaPrivateKey(slot_, kKey);
  const CK_OBJECT_HANDLE old_public = sp_.AddRsaPublicKey(slot_, kKey);
  Open();
  const Parts p = SplitKey(zt::CardFixture("enc_key.der"));
  const Bytes id = zt::FromHex("a1a2a3");
  ASSERT_EQ(zul::WritePVK(ctx(), kKeyLabel, Span(id), {p.buffer, p.length}, p.table), 0u);
  EXPECT_FALSE(sp_.Exists(old_private));
  EXPECT_FALSE(sp_.Exists(old_public));

  const Bytes label(kKey, kKey + kKeyLabelLength);
  // This is an encryption key: it may decrypt but not sign, and it is sensitive and not
  // extractable. Parts 0 to 7 follow the order modulus, public exponent, private exponent, the two
  // primes, the two exponents and the coefficient.
  const std::vector<std::pair<CK_ATTRIBUTE_TYPE, Bytes>> private_want = {
      {CKA_CLASS, Ulong(CKO_PRIVATE_KEY)},
      {CKA_KEY_TYPE, Ulong(CKK_RSA)},
      {CKA_LABEL, label},
      {CKA_ID, id},
      {CKA_DECRYPT, Bytes{1}},
      {CKA_SIGN, Bytes{0}},
      {CKA_PRIVATE, Bytes{1}},
      {CKA_SENSITIVE, Bytes{1}},
      {CKA_EXTRACTABLE, Bytes{0}},
      {CKA_TOKEN, Bytes{1}},
      {CKA_MODULUS, p.Part(0)},
      {CKA_PUBLIC_EXPONENT, p.Part(1)},
      {CKA_PRIVATE_EXPONENT, p.Part(2)},
      {CKA_PRIME_1, p.Part(3)},
      {CKA_PRIME_2, p.Part(4)},
      {CKA_EXPONENT_1, p.Part(5)},
      {CKA_EXPONENT_2, p.Part(6)},
      {CKA_COEFFICIENT, p.Part(7)},
  };
  // The public half mirrors it, with encrypt and wrap on and verify off. It takes the same parts 0
  // and 1 as the private key and the same label and id, which tie the pair together.
  const std::vector<std::pair<CK_ATTRIBUTE_TYPE, Bytes>> public_want = {
      {CKA_CLASS, Ulong(CKO_PUBLIC_KEY)},
      {CKA_KEY_TYPE, Ulong(CKK_RSA)},
      {CKA_LABEL, label},
      {CKA_ID, id},
      {CKA_ENCRYPT, Bytes{1}},
      {CKA_VERIFY, Bytes{0}},
      {CKA_TOKEN, Bytes{1}},
      {CKA_WRAP, Bytes{1}},
      {CKA_MODULUS, p.Part(0)},
      {CKA_PUBLIC_EXPONENT, p.Part(1)},
  };
  // The order of this array is the order of creation: private key first, then public key. The
  // index is raised before the messages print, so they show 1 for the private and 2 for the public
  // template.
  const std::vector<std::pair<CK_ATTRIBUTE_TYPE, Bytes>>* wants[] = {&private_want, &public_want};
  size_t index = 0;
  for (const auto* want : wants) {
    auto t = TemplateOf("C_CreateObject", index++);
    ASSERT_EQ(t.size(), want->size());
    for (size_t i = 0; i < want->size(); ++i) {
      EXPECT_EQ(t[i].type, (*want)[i].first) << index << "/" << i;
      EXPECT_EQ(zt::ToHex(t[i].value), zt::ToHex((*want)[i].second)) << index << "/" << i;
    }
  }
  EXPECT_EQ(Under(kKey, CKO_PRIVATE_KEY).size(), 1u);
  EXPECT_EQ(Under(kKey, CKO_PUBLIC_KEY).size(), 1u);
}

TEST_F(WriteTest, KeyPairKeepsAPublicKeyTheTokenAlreadyHas) {
  sp_.AddRsaPublicKey(slot_, kKey);
  Open();
  const Parts p = SplitKey(zt::CardFixture("enc_key.der"));
  // The destroy of the old public key answers OK and leaves it: after the
  // private key is written the search finds exactly one public key.
  sp_.Fail("C_DestroyObject", 1, CKR_OK);
  ASSERT_EQ(zul::WritePVK(ctx(), kKeyLabel, kNoId, {p.buffer, p.length}, p.table), 0u);
  // One creation, for the private key. The public key found on the token is kept and no second one
  // is written.
  EXPECT_EQ(sp_.CallCount("C_CreateObject"), 1u);
  EXPECT_EQ(Under(kKey, CKO_PUBLIC_KEY).size(), 1u);

  // Two public keys left behind: the count is the answer.
  sp_.AddRsaPublicKey(slot_, kKey);
  // From here on every destroy pretends to succeed, so both public keys survive. The result is
  // 0x220000 joined with the count found, 2.
  sp_.FailFrom("C_DestroyObject", 1, CKR_OK);
  EXPECT_EQ(zul::WritePVK(ctx(), kKeyLabel, kNoId, {p.buffer, p.length}, p.table), 0x220002u);
}

TEST_F(WriteTest, KeyPairRefusesABufferThatDisagreesWithTheTable) {
  const CK_OBJECT_HANDLE old_private = sp_.AddRsaPrivateKey(slot_, kKey);
  Open();
  const Parts p = SplitKey(zt::CardFixture("enc_key.der"));
  // One byte more than the table accounts for is enough to be refused. The check comes after the
  // old pair was destroyed, so a refused call still costs the card its old private key.
  EXPECT_EQ(zul::WritePVK(ctx(), kKeyLabel, kNoId, {p.buffer, p.length + 1}, p.table), 0x270000u);
  EXPECT_FALSE(sp_.Exists(old_private));  // the old pair went first
  EXPECT_EQ(sp_.CallCount("C_CreateObject"), 0u);
  EXPECT_TRUE(Log().empty());

  // The second creation is the public key, so the private key has already been written when this
  // fails.
  sp_.Fail("C_CreateObject", 2, 0x2);
  EXPECT_EQ(zul::WritePVK(ctx(), kKeyLabel, kNoId, {p.buffer, p.length}, p.table), 0x710002u);
  EXPECT_EQ(LastLog(), zt::LogLine("WritePVK", ctx()->library_name, "C_CreateObject 失败", 2));
  // A private key without its public key is what the failure leaves.
  EXPECT_EQ(Under(kKey, CKO_PRIVATE_KEY).size(), 1u);
  EXPECT_EQ(Under(kKey, CKO_PUBLIC_KEY).size(), 0u);

  // The number counts from the moment the fault is set, not from the start of the test. The
  // private key left by the failed write above is the first object to be destroyed, so the message
  // names the private key.
  sp_.Fail("C_DestroyObject", 1, 7);
  EXPECT_EQ(zul::WritePVK(ctx(), kKeyLabel, kNoId, {p.buffer, p.length}, p.table), 0x760007u);
  EXPECT_EQ(LastLog(), zt::LogLine("WritePVK", "DestroyObject", "销毁RSA私钥失败", 0x760007));
  // The failed destroy left the private key in place. With a public key added, the first destroy
  // now removes the private key and the second, which fails, is the public one.
  sp_.AddRsaPublicKey(slot_, kKey);
  sp_.Fail("C_DestroyObject", 2, 7);
  EXPECT_EQ(zul::WritePVK(ctx(), kKeyLabel, kNoId, {p.buffer, p.length}, p.table), 0x760007u);
  EXPECT_EQ(LastLog(), zt::LogLine("WritePVK", "DestroyObject", "销毁RSA公钥失败", 0x760007));
}

TEST_F(WriteTest, ClearingMask19LeavesTheSigningObjects) {
  AddCertificate("OPER&Cert0");
  AddCertificate("OPER&Cert1");
  AddCertificate("OPER&Cert2");
  sp_.AddRsaPrivateKey(slot_, kKey);
  sp_.AddRsaPublicKey(slot_, kKey);
  Open();
  // 0x19 is 0x10 + 0x08 + 0x01: RSAKey1, Cert1 and Cert0. The bits 0x04 for RSAKey2 and 0x02 for
  // Cert2 are clear, so the signing key pair and its certificate stay.
  ASSERT_EQ(zul::Crypt_ClearRsaObjects(ctx(), 0x19), 0u);
  EXPECT_TRUE(Under("OPER&Cert0", CKO_CERTIFICATE).empty());
  EXPECT_TRUE(Under("OPER&Cert1", CKO_CERTIFICATE).empty());
  EXPECT_TRUE(Under(kKey, CKO_PRIVATE_KEY).empty());
  EXPECT_TRUE(Under(kKey, CKO_PUBLIC_KEY).empty());
  EXPECT_EQ(Under("OPER&Cert2", CKO_CERTIFICATE).size(), 1u);
  EXPECT_TRUE(sp_.Exists(signing_private_));
  EXPECT_TRUE(sp_.Exists(signing_public_));
  // Order: RSAKey1 private, public, Cert0, Cert1.
  std::vector<std::string> labels;
  // Key and certificate searches both carry class, type and label, so the label is at index 2.
  // RSAKey1 appears twice because its private and public keys are searched separately.
  for (const zt::Call& c : sp_.Calls("C_FindObjectsInit"))
    labels.push_back(zt::Text(c.attrs[2].value));
  EXPECT_EQ(labels, (std::vector<std::string>{kKey, kKey, "OPER&Cert0", "OPER&Cert1"}));
  // Nothing left: still success.
  EXPECT_EQ(zul::Crypt_ClearRsaObjects(ctx(), 0x1f), 0u);
  EXPECT_FALSE(sp_.Exists(signing_private_));
}

// One bit per case, with the very first search failing. The objects need not exist on the card,
// because the fault strikes before anything could be found.
TEST_F(WriteTest, ClearingNamesTheObjectThatCouldNotGo) {
  struct Case {
    uint32_t mask;
    const char* label;
    const char* message;
  };
  const Case cases[] = {
      {0x10, "OPER&RSAKey1", "销毁RSAKey1对象失败"}, {0x04, "OPER&RSAKey2", "销毁RSAKey2对象失败"},
      {0x01, "OPER&Cert0", "销毁Cert0对象失败"},     {0x08, "OPER&Cert1", "销毁Cert1对象失败"},
      {0x02, "OPER&Cert2", "销毁Cert2对象失败"},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    sp_.Fail("C_FindObjectsInit", 1, 9);
    EXPECT_EQ(zul::Crypt_ClearRsaObjects(ctx(), c.mask), 0x6f0009u);
    // The journal may hold earlier searches, so the last one is examined. Its label proves that
    // the mask bit led to the object named in the message.
    auto searches = sp_.Calls("C_FindObjectsInit");
    ASSERT_FALSE(searches.empty());
    ASSERT_EQ(searches.back().attrs.size(), 3u);
    EXPECT_EQ(zt::Text(searches.back().attrs[2].value), c.label);
    EXPECT_EQ(LastLog(),
              zt::LogLine("Crypt_ClearRsaObjects", "DestroyObject", c.message, 0x6f0009));
    Reopen();
  }
}

TEST_F(WriteTest, KeyUsageSetsBothKeys) {
  Open();
  // Usage 2 turns on verify and sign and turns off encrypt and decrypt. Usage 3 below turns on
  // both pairs, so 2 is the signing bit and 1 the encryption bit.
  ASSERT_EQ(zul::UpdateKeyUsage(ctx(), kSigningKeyLabel, 2), 0u);
  auto pub = sp_.Attributes(signing_public_);
  auto pri = sp_.Attributes(signing_private_);
  EXPECT_EQ(zt::FindAttr(pub, CKA_VERIFY)->value, Bytes{1});
  EXPECT_EQ(zt::FindAttr(pub, CKA_ENCRYPT)->value, Bytes{0});
  EXPECT_EQ(zt::FindAttr(pri, CKA_SIGN)->value, Bytes{1});
  EXPECT_EQ(zt::FindAttr(pri, CKA_DECRYPT)->value, Bytes{0});
  auto sets = sp_.Calls("C_SetAttributeValue");
  ASSERT_EQ(sets.size(), 2u);
  // The public key is changed before the private one, and each gets its two flags in a single
  // call.
  EXPECT_EQ(sets[0].object, signing_public_);
  ASSERT_EQ(sets[0].attrs.size(), 2u);
  EXPECT_EQ(sets[0].attrs[0].type, CKA_VERIFY);
  EXPECT_EQ(sets[0].attrs[1].type, CKA_ENCRYPT);
  EXPECT_EQ(sets[1].object, signing_private_);
  EXPECT_EQ(sets[1].attrs[0].type, CKA_SIGN);
  EXPECT_EQ(sets[1].attrs[1].type, CKA_DECRYPT);

  ASSERT_EQ(zul::UpdateKeyUsage(ctx(), kSigningKeyLabel, 3), 0u);
  EXPECT_EQ(zt::FindAttr(sp_.Attributes(signing_public_), CKA_ENCRYPT)->value, Bytes{1});
  EXPECT_EQ(zt::FindAttr(sp_.Attributes(signing_private_), CKA_DECRYPT)->value, Bytes{1});

  EXPECT_EQ(zul::UpdateKeyUsage(ctx(), kKeyLabel, 3), 0x220000u);
  // The second call is the one for the private key, so the public key has already been changed
  // when the error is returned.
  sp_.Fail("C_SetAttributeValue", 2, 0x10);
  EXPECT_EQ(zul::UpdateKeyUsage(ctx(), kSigningKeyLabel, 3), 0x770010u);
  EXPECT_EQ(LastLog(),
            zt::LogLine("UpdateKeyUsage", ctx()->library_name, "C_SetAttributeValue 失败", 0x10));
}

TEST_F(WriteTest, KeyIdIsSetWithoutLogLines) {
  Open();
  const Bytes id = zt::FromHex("0badc0de");
  ASSERT_EQ(zul::SetKeyIDAttribute(ctx(), kSigningKeyLabel, zul::kKindPublicKey, Span(id)), 0u);
  EXPECT_EQ(zt::FindAttr(sp_.Attributes(signing_public_), CKA_ID)->value, id);
  // The kind limits the change to one key. The private key under the same label must still have no
  // id at all.
  EXPECT_EQ(zt::FindAttr(sp_.Attributes(signing_private_), CKA_ID), nullptr);
  auto sets = sp_.Calls("C_SetAttributeValue");
  ASSERT_EQ(sets.size(), 1u);
  ASSERT_EQ(sets[0].attrs.size(), 1u);
  EXPECT_EQ(sets[0].attrs[0].type, CKA_ID);

  // The same kinds of failure that DestroyObject logs are returned here without a line, which the
  // empty log at the end confirms for a failed search, a failed set and a missing object.
  sp_.Fail("C_FindObjects", 1, 3);
  EXPECT_EQ(zul::SetKeyIDAttribute(ctx(), kSigningKeyLabel, 3, Span(id)), 0x700003u);
  Reopen();
  sp_.Fail("C_SetAttributeValue", 1, 3);
  EXPECT_EQ(zul::SetKeyIDAttribute(ctx(), kSigningKeyLabel, 3, Span(id)), 0x770003u);
  EXPECT_EQ(zul::SetKeyIDAttribute(ctx(), kCertLabel, 1, Span(id)), 0x220000u);
  EXPECT_TRUE(Log().empty());
}

TEST_F(WriteTest, FinalLogoutClosesTheContext) {
  Open();
  // Saved beforehand because the call sets the field to 0, and the loop below needs the old id to
  // show that the shared session table has released it.
  const uint32_t id = ctx()->SessionID;
  ASSERT_EQ(zul::Crypt_WriteCardFinal(ctx()), 0u);
  EXPECT_EQ(sp_.Trace(), "C_Logout C_CloseSession");
  EXPECT_EQ(ctx()->session, 0u);
  EXPECT_EQ(ctx()->SessionID, 0u);
  EXPECT_EQ(ctx()->LoginID, 0u);
  EXPECT_EQ(ctx()->pFunctionList, nullptr);
  for (const zul::SessionPlace& p : zul::SessionTable.place) EXPECT_NE(p.SessionID, id);
  EXPECT_EQ(sp_.Sessions(slot_), 0u);
  // A second logout finds session 0 and is refused. The function list is null by now as well, so
  // this again shows the session check coming first.
  EXPECT_EQ(zul::Crypt_WriteCardFinal(ctx()), 0x140000u);
}

TEST_F(WriteTest, FinalLogoutChecksLoginBeforeSession) {
  Open();
  zul::CryptContext c = *ctx();
  c.LoginID = 0;
  c.SessionID = 0;
  EXPECT_EQ(zul::Crypt_WriteCardFinal(&c), 0x150000u);
  c.LoginID = 1;
  EXPECT_EQ(zul::Crypt_WriteCardFinal(&c), 0x130000u);
  c.SessionID = 0x7777;
  EXPECT_EQ(zul::Crypt_WriteCardFinal(&c), 0x240000u);
  c.pFunctionList = nullptr;
  EXPECT_EQ(zul::Crypt_WriteCardFinal(&c), 0x120000u);
  EXPECT_EQ(sp_.Journal().size(), 0u);

  // A failed logout and a failed close: the logout's code, and the session
  // stays for the next try, which logs out and closes.
  sp_.Fail("C_Logout", 1, CKR_FUNCTION_FAILED);
  sp_.Fail("C_CloseSession", 1, CKR_GENERAL_ERROR);
  EXPECT_EQ(zul::Crypt_WriteCardFinal(ctx()), 0x620006u);
  EXPECT_EQ(LastLog(),
            zt::LogLine("Crypt_WriteCardFinal", ctx()->library_name, "C_CloseSession 失败", 0x5));
  EXPECT_EQ(ctx()->LoginID, 1u);
  sp_.Fail("C_CloseSession", 1, CKR_GENERAL_ERROR);
  EXPECT_EQ(zul::Crypt_WriteCardFinal(ctx()), 0x630005u);
  EXPECT_EQ(ctx()->LoginID, 0u);
  EXPECT_EQ(LastLog(),
            zt::LogLine("Crypt_WriteCardFinal", ctx()->library_name, "C_CloseSession 失败", 0x5));
}

}  // namespace
