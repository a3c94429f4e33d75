// Every token export against every misbehaviour of a provider that breaks
// the rules: no crash, no success with a wrong answer, no session left open
// once the library is finalised, nothing left that points into a finalised
// provider, and the export works again as soon as the provider behaves.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "ROZEDORIVez.h"
#include "card_fixture.h"
#include "crypto/rsa.h"
#include "token/equipid.h"
#include "token/provider_table.h"

namespace {

using zt::Bytes;

const char kPin[] = "123456";
const char kSerial[] = "FAULTY0001      ";
const char kEquipmentId[] = "EQ0001";
const char kDeviceNumber[] = "12345678";

Bytes LoginFixture(const std::string& name) { return zt::ReadFile(zt::Fixture("login/" + name)); }

// The exports, as bits of a set.
enum Export : unsigned {
  kSign = 1,
  kCert = 2,
  kLogin = 4,
  kEquip = 8,
  kWrite = 16,
  kReads = kSign | kCert | kLogin | kEquip,
  kAll = kReads | kWrite,
};

struct Behaviour {
  Behaviour(const char* what, unsigned must_work) : name(what), works(must_work) {}
  const char* name;
  unsigned works;  // the exports that must succeed all the same
  // The provider after the token was set up and before the library is
  // initialised; and once initialised.
  std::function<void(zt::Scripted&, CK_SLOT_ID)> before_init = nullptr;
  std::function<void(zt::Scripted&, CK_SLOT_ID)> after_init = nullptr;
  // Changes of the token itself, which stay: no second try.
  std::function<void(zt::TokenSetup&)> token = nullptr;
  const char* algorithm = "10001";
  bool has_signing_cert_value = false;  // the signing certificate's value on the token
  Bytes signing_cert_value = Bytes();
  bool big_key = false;       // a 2048-bit signing key pair on the operator's token
  bool second_token = false;  // an empty token after the card
  bool other_login = false;   // another component of the host is logged in
  // The exports that must refuse, with the code they must answer.
  unsigned refused = 0;
  uint32_t refused_code = 0;
};

class FaultyProviderTable : public zt::ExportTest {
 protected:
  // The token of `only` (the card issue has a token of its own), shaped by
  // `b`; returns its slot.
  CK_SLOT_ID SetUpToken(Export only, const Behaviour& b) {
    sp_.Reset();
    zt::TokenSetup setup;
    setup.serial = kSerial;
    setup.pin = kPin;
    setup.label = std::string(32, ' ');
    if (zul::EquipIdCipherAvailable()) {
      char label[32];
      EXPECT_EQ(zul::MakeEquipmentIdLabel(sp_.path().c_str(),
                                          reinterpret_cast<const uint8_t*>(kSerial), kEquipmentId,
                                          static_cast<uint32_t>(std::strlen(kEquipmentId)), label),
                0u);
      setup.label.assign(label, 32);
    }
    if (b.token) b.token(setup);
    const CK_SLOT_ID slot = sp_.AddToken(setup);
    Bytes modulus, exponent;
    if (only == kWrite) {
      zt::KeyParts(zt::CardFixture("token_key.der"), &modulus, &exponent);
      sp_.AddRsaPublicKey(slot, "OPER&RSAKey2", modulus);
      signing_cert_ = Bytes{0x30, 0x00};  // the card's earlier certificate
    } else {
      zt::KeyParts(
          b.big_key ? zt::CardFixture("enc2048_key.der") : LoginFixture("operator.key.der"),
          &modulus, &exponent);
      signing_cert_ =
          b.big_key ? zt::CardFixture("enc2048_cert.der") : LoginFixture("dash.cert.der");
    }
    sp_.AddRsaPrivateKey(slot, "OPER&RSAKey2", modulus, exponent);
    sp_.AddCertificate(slot, "OPER&Cert2",
                       b.has_signing_cert_value ? b.signing_cert_value : signing_cert_);
    if (b.second_token) {
      zt::TokenSetup empty;
      empty.serial = "FAULTY0002";
      sp_.AddToken(empty);
    }
    return slot;
  }

  void Start(const Behaviour& b, CK_SLOT_ID slot) {
    if (b.before_init) b.before_init(sp_, slot);
    ZUL_DllInitialize(Entry(sp_.path(), b.algorithm).c_str());
    if (!zul::EquipIdCipherAvailable()) zul::EquipmentIdMode = 2;
    if (b.other_login) {
      CK_FUNCTION_LIST* f = sp_.functions();
      ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &other_), CKR_OK);
      std::string pin = kPin;
      ASSERT_EQ(f->C_Login(other_, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(&pin[0]),
                           static_cast<CK_ULONG>(pin.size())),
                CKR_OK);
    }
    if (b.after_init) b.after_init(sp_, slot);
  }

  // Runs one export; `right` tells whether a success gave the right answer.
  uint32_t Run(Export e, CK_SLOT_ID slot, bool* right) {
    *right = false;
    std::vector<char> text(9000, '\0');
    uint32_t length = static_cast<uint32_t>(text.size());
    const std::string cert_text = zt::Pem(signing_cert_);
    uint32_t r = 0;
    switch (e) {
      case kSign: {
        const uint8_t data[] = "data to sign";
        r = ZUL_AppSignData(1, kPin, data, sizeof data, text.data(), &length);
        if (r != 0) break;
        uint8_t signature[600];
        uint32_t signature_length = sizeof signature;
        *right =
            zul::Crypt_DecodePEMBlock(text.data(), length, signature, &signature_length) == 0 &&
            zul::Crypt_RsaVerifySign(signing_cert_.data(),
                                     static_cast<uint32_t>(signing_cert_.size()), 2, data,
                                     sizeof data, signature, signature_length) == 0;
        break;
      }
      case kCert:
        r = ZUL_AppGetSignCert(1, text.data(), &length);
        *right = r == 0 && std::string(text.data(), length) == cert_text;
        break;
      case kLogin: {
        char number[100] = {};
        uint32_t number_length = sizeof number;
        uint32_t algorithm_id = 0;
        r = ZUL_AppLoginVerify(1, kPin, text.data(), &length, number, &number_length,
                               &algorithm_id);
        *right = r == 0 && std::string(text.data(), length) == cert_text &&
                 std::string(number) == kDeviceNumber;
        break;
      }
      case kEquip: {
        char id[20];
        uint32_t id_length = sizeof id;
        r = ZUL_AppGetEquipID(id, &id_length);
        const std::string expected =
            zul::EquipmentIdMode == 2 ? std::string("FAULTY0001") : kEquipmentId;
        *right = r == 0 && std::string(id, id_length) == expected;
        break;
      }
      case kWrite: {
        const std::string sign = zt::Pem(zt::CardFixture("sign_cert.der"));
        const std::string enc = zt::Pem(zt::CardFixture("enc_cert.der"));
        const std::string ca = zt::Pem(zt::CardFixture("ca_cert.der"));
        const std::string kms = zt::Pem(zt::CardFixture("kms_pub.der"));
        const std::string envelope = zt::Pem(zt::CardFixture("env2.der"));
        auto size = [](const std::string& s) { return static_cast<uint32_t>(s.size()); };
        r = ZUL_AppWriteCard(0x10001, kPin, sign.data(), size(sign), enc.data(), size(enc),
                             ca.data(), size(ca), kms.data(), size(kms), envelope.data(),
                             size(envelope));
        if (r != 0) break;
        auto value_under = [&](const std::string& label) {
          const std::vector<CK_OBJECT_HANDLE> found = sp_.Find(
              slot,
              {zt::Attr::Text(CKA_LABEL, label), zt::Attr::Ulong(CKA_CLASS, CKO_CERTIFICATE)});
          if (found.size() != 1) return Bytes();
          const zt::Template attributes = sp_.Attributes(found[0]);
          const zt::Attr* v = zt::FindAttr(attributes, CKA_VALUE);
          return v ? v->value : Bytes();
        };
        *right = value_under("OPER&Cert2") == zt::CardFixture("sign_cert.der") &&
                 value_under("OPER&Cert1") == zt::CardFixture("enc_cert.der") &&
                 value_under("OPER&Cert0") == zt::CardFixture("ca_cert.der");
        break;
      }
      default:
        break;
    }
    return r;
  }

  // Sessions of the token other than another component's.
  CK_ULONG OurSessions(const Behaviour& b, CK_SLOT_ID slot) const {
    const CK_ULONG all = sp_.Sessions(slot);
    return b.other_login && all > 0 ? all - 1 : all;
  }

  Bytes signing_cert_;
  CK_SESSION_HANDLE other_ = 0;
};

using Setup = std::function<void(zt::Scripted&, CK_SLOT_ID)>;

// A behaviour set up once the library is initialised.
Behaviour Once(const char* name, unsigned works, Setup after_init) {
  Behaviour b(name, works);
  b.after_init = std::move(after_init);
  return b;
}

std::vector<Behaviour> Behaviours() {
  std::vector<Behaviour> all;
  all.emplace_back("a provider that behaves", kAll);
  all.push_back(Once("C_CloseSession fails", kEquip, [](zt::Scripted& p, CK_SLOT_ID) {
    p.FailFrom("C_CloseSession", 1, CKR_GENERAL_ERROR);
  }));
  all.push_back(Once("C_Logout fails", kCert | kEquip, [](zt::Scripted& p, CK_SLOT_ID) {
    p.FailFrom("C_Logout", 1, CKR_GENERAL_ERROR);
  }));
  for (const char* entry : {"C_Initialize", "C_GetSlotList", "C_OpenSession", "C_Sign",
                            "C_GetAttributeValue", "C_CloseSession", "C_DecryptFinal"}) {
    Behaviour b(entry, 0);  // a function list without it
    const std::string name = entry;
    b.before_init = [name](zt::Scripted& p, CK_SLOT_ID) { p.LeaveOutEntry(name); };
    all.push_back(b);
  }
  for (size_t n : {0, 1}) {
    all.push_back(Once(n == 0 ? "C_Sign gives 0 bytes" : "C_Sign gives 1 byte", kCert | kEquip,
                       [n](zt::Scripted& p, CK_SLOT_ID) {
                         p.SetRsaMode(SP_RSA_SCRIPTED);
                         p.SetSignResult(Bytes(n, 1));
                       }));
  }
  for (size_t n : {0, 3}) {
    Behaviour b(n == 0 ? "certificate of 0 bytes" : "certificate of 3 bytes", kSign | kEquip);
    b.has_signing_cert_value = true;
    b.signing_cert_value = Bytes{0x30, 0x82, 0x03};
    b.signing_cert_value.resize(n);
    all.push_back(b);
  }
  all.push_back(Once("C_OpenSession gives handle 0", kEquip,
                     [](zt::Scripted& p, CK_SLOT_ID) { p.Misbehave(SP_MB_ZERO_SESSION); }));
  {
    Behaviour b("the host initialised the provider", kAll);
    b.before_init = [](zt::Scripted& p, CK_SLOT_ID) {
      ASSERT_EQ(p.functions()->C_Initialize(nullptr), CKR_OK);
    };
    all.push_back(b);
  }
  {
    // Signing and reading use that login; the login proof and the card
    // rewrite refuse it, since the token never saw the PIN the host gave.
    Behaviour b("another component is logged in", kAll & ~kLogin & ~kWrite);
    b.other_login = true;
    b.refused = kLogin | kWrite;
    b.refused_code = 0x610100;
    all.push_back(b);
  }
  {
    Behaviour b = Once("the slot list grows between its calls", kAll,
                       [](zt::Scripted& p, CK_SLOT_ID) { p.Misbehave(SP_MB_SLOT_LIST_GROWS); });
    b.second_token = true;
    all.push_back(b);
  }
  all.push_back(
      Once("slot count that lies", kAll, [](zt::Scripted& p, CK_SLOT_ID) { p.ReportSlots(40); }));
  all.push_back(Once("lengths of 0xFFFFFFFF", kEquip,
                     [](zt::Scripted& p, CK_SLOT_ID) { p.Misbehave(SP_MB_HUGE_LENGTHS); }));
  all.push_back(Once("CKR_BUFFER_TOO_SMALL forever", kEquip, [](zt::Scripted& p, CK_SLOT_ID) {
    for (const char* f : {"C_GetAttributeValue", "C_Sign", "C_Decrypt", "C_DecryptUpdate"})
      p.FailFrom(f, 1, CKR_BUFFER_TOO_SMALL);
  }));
  all.push_back(Once("1000 objects found", kEquip,
                     [](zt::Scripted& p, CK_SLOT_ID) { p.Misbehave(SP_MB_FOUND_COUNT, 1000); }));
  for (unsigned char fill : {0x00, 0xFF}) {
    Behaviour b(fill == 0 ? "label of NUL bytes" : "label of 0xFF bytes",
                kSign | kCert | kLogin | kWrite);
    b.token = [fill](zt::TokenSetup& t) { t.label.assign(32, static_cast<char>(fill)); };
    all.push_back(b);
  }
  {
    Behaviour b("token not initialised", 0);
    b.token = [](zt::TokenSetup& t) { t.missing_flags = CKF_TOKEN_INITIALIZED; };
    all.push_back(b);
  }
  {
    Behaviour b("write-protected token", kReads);
    b.token = [](zt::TokenSetup& t) { t.write_protected = true; };
    all.push_back(b);
  }
  {
    Behaviour b("RSA-1024 configured, 2048-bit key", kCert | kEquip | kWrite);
    b.big_key = true;
    all.push_back(b);
  }
  {
    Behaviour b("RSA-2048 configured, 1024-bit key", kCert | kEquip);
    b.algorithm = "20002";
    all.push_back(b);
  }
  return all;
}

TEST_F(FaultyProviderTable, EveryExportAgainstEveryBehaviour) {
  const struct {
    Export e;
    const char* name;
  } exports[] = {{kSign, "ZUL_AppSignData"},
                 {kCert, "ZUL_AppGetSignCert"},
                 {kLogin, "ZUL_AppLoginVerify"},
                 {kEquip, "ZUL_AppGetEquipID"},
                 {kWrite, "ZUL_AppWriteCard"}};
  for (const Behaviour& b : Behaviours()) {
    for (const auto& x : exports) {
      SCOPED_TRACE(std::string(b.name) + " / " + x.name);
      const CK_SLOT_ID slot = SetUpToken(x.e, b);
      Start(b, slot);
      bool right = false;
      const uint32_t r = Run(x.e, slot, &right);
      EXPECT_TRUE(r != 0 || right) << "success with a wrong answer";
      EXPECT_TRUE(r == 0 || (b.works & x.e) == 0) << "fails: " << std::hex << r;
      if ((b.refused & x.e) != 0) {
        EXPECT_EQ(r, b.refused_code) << std::hex << r;
      }
      // A session whose close failed stays with the library until a
      // cleanup succeeds; any other (one whose logout failed included) is
      // closed with the export.
      const bool close_failed = std::string(b.name) == "C_CloseSession fails";
      EXPECT_TRUE(close_failed || OurSessions(b, slot) == 0) << "a session is left open";

      // Once the provider behaves again, the export works at once: a
      // session left by a failed close is ended first.
      const bool curable = !b.token && !b.before_init && !b.big_key && !b.has_signing_cert_value &&
                           (b.refused & x.e) == 0 && std::string(b.algorithm) == "10001";
      if (curable) {
        sp_.ClearFaults();
        sp_.SetRsaMode(SP_RSA_AUTO);
        sp_.SetSignResult(Bytes());
        for (CK_ULONG m :
             {SP_MB_ZERO_SESSION, SP_MB_SLOT_LIST_GROWS, SP_MB_HUGE_LENGTHS, SP_MB_FOUND_COUNT})
          sp_.Misbehave(m, 0);
        sp_.ReportSlots(SP_REAL_SLOT_COUNT);
        const uint32_t again = Run(x.e, slot, &right);
        EXPECT_EQ(again, 0u) << std::hex << again;
        EXPECT_TRUE(right);
        EXPECT_EQ(OurSessions(b, slot), 0u);
      }

      // Finalisation leaves no session and nothing that points into the
      // provider: the next export does not call it. Once after the export
      // worked again, once right after the behaviour was met.
      auto finalise = [&](CK_SLOT_ID token) {
        ZUL_DllFinalize();
        ExpectContextReleased();
        EXPECT_EQ(OurSessions(b, token), 0u);
        sp_.ClearJournal();
        EXPECT_NE(Run(x.e, token, &right), 0u);
        EXPECT_TRUE(sp_.Journal().empty()) << sp_.Trace();
      };
      finalise(slot);
      const CK_SLOT_ID fresh = SetUpToken(x.e, b);
      Start(b, fresh);
      Run(x.e, fresh, &right);
      finalise(fresh);
    }
  }
}

}  // namespace
