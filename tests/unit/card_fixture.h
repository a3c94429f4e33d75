// Shared set-up of the card-issuing tests: a scripted token holding the
// signing key pair of tests/fixtures/card (real RSA in the provider), the
// library initialised on it, and helpers to read fixtures and the journal.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ROZEDORIVez.h"
#include "crypto/rsa.h"
#include "encoding/base64.h"
#include "export_test.h"
#include "token/context.h"
#include "token/session.h"

namespace zt {

inline Bytes CardFixture(const std::string& name) { return ReadFile(Fixture("card/" + name)); }

inline std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The value of `type` in a template, or nothing.
inline const Attr* FindAttr(const Template& t, CK_ATTRIBUTE_TYPE type) {
  for (const Attr& a : t)
    if (a.type == type) return &a;
  return nullptr;
}

class CardTest : public ExportTest {
 protected:
  static constexpr const char* kPin = "123456";

  void SetUp() override {
    ExportTest::SetUp();
    slot_ = sp_.AddToken();
    token_key_ = CardFixture("token_key.der");
    KeyParts(token_key_, &token_modulus_, &token_exponent_);
    signing_private_ = sp_.AddRsaPrivateKey(slot_, "OPER&RSAKey2", token_modulus_, token_exponent_);
    signing_public_ = sp_.AddRsaPublicKey(slot_, "OPER&RSAKey2", token_modulus_);
  }
  // Initialises the library on the scripted provider with `algorithm_id`
  // (hexadecimal) and container "OPER".
  void Init(const std::string& algorithm_id = "10001") {
    ASSERT_EQ(ZUL_DllInitialize(Entry(ZUL_TEST_PROVIDER, algorithm_id).c_str()), 0u);
    log_baseline_ = LogLines(log_.path()).size();
  }
  // Initialises and logs in; the journal starts empty afterwards.
  void Open(const std::string& algorithm_id = "10001") {
    Init(algorithm_id);
    ASSERT_EQ(zul::Crypt_OpenSessionLogin(reinterpret_cast<const uint8_t*>(kPin),
                                          static_cast<uint32_t>(std::strlen(kPin)), ctx()),
              0u);
    sp_.ClearJournal();
  }
  // A fresh session on the same token (a failed search leaves the provider's
  // search active, as a real token would until the session closes).
  void Reopen() {
    zul::Crypt_ErrorFinalize(ctx());
    ASSERT_EQ(zul::Crypt_OpenSessionLogin(reinterpret_cast<const uint8_t*>(kPin),
                                          static_cast<uint32_t>(std::strlen(kPin)), ctx()),
              0u);
    sp_.ClearJournal();
  }
  // The newest of them, or "" (a missing line fails the comparison, not the run).
  std::string LastLog() const {
    std::vector<std::string> lines = Log();
    return lines.empty() ? std::string() : lines.back();
  }
  static zul::CryptContext* ctx() { return &zul::g_context; }
  // Log lines written since the last initialisation (which logs its own).
  std::vector<std::string> Log() const {
    std::vector<std::string> all = LogLines(log_.path());
    if (all.size() < log_baseline_) return {};
    return std::vector<std::string>(all.begin() + static_cast<long>(log_baseline_), all.end());
  }
  std::vector<CK_OBJECT_HANDLE> Under(const std::string& label, CK_OBJECT_CLASS cls) const {
    return sp_.Find(slot_, {Attr::Text(CKA_LABEL, label), Attr::Ulong(CKA_CLASS, cls)});
  }
  CK_OBJECT_HANDLE AddCertificate(const std::string& label, const Bytes& der = Bytes{0x30, 0}) {
    return sp_.AddCertificate(slot_, label, der);
  }

  CK_SLOT_ID slot_ = 0;
  Bytes token_key_, token_modulus_, token_exponent_;
  CK_OBJECT_HANDLE signing_private_ = 0, signing_public_ = 0;
  size_t log_baseline_ = 0;
};

}  // namespace zt
