// One token suite on every real provider a deployment may have: SoftHSM2
// itself, opencryptoki's software token (through its slot daemon), the
// p11-kit proxy (which carries the modules the system registered, SoftHSM2
// among them) and the p11-kit client (a SoftHSM2 token that `p11-kit server`
// serves). providers.sh starts the daemon and the server and sets the
// environment. Each export runs on each provider; a step a provider cannot
// do is said by name ("[ CANNOT ]", provider, step and why) and its
// inability is checked, never skipped in silence.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ROZEDORIVez.h"
#include "crypto/equipcipher.h"
#include "interface/config.h"
#include "native_kms.h"
#include "native_softhsm.h"
#include "token/context.h"
#include "token/equipid.h"

namespace {

using zt::Bytes;

enum class Kind { kSoftHsm, kOpencryptoki, kProxy, kClient };

struct Provider {
  Kind kind;
  const char* name;
  const char* module;  // as the configuration names it
  // Why the user PIN cannot be locked; null when it can.
  const char* cannot_lock;
  // Why the token cannot be given a new label (not tried); null when it can.
  const char* cannot_relabel;
};

const char kSoftHsmNeverLocks[] = "SoftHSM2 counts no wrong PINs, so its user PIN never locks";
const char kOpencryptokiInitToken[] =
    "not tried: C_InitToken on its initialised software token leaves every SO login failing "
    "(CKR_FUNCTION_FAILED) until the store is reset";

const Provider kProviders[] = {
    {Kind::kSoftHsm, "SoftHSM2", ZUL_SOFTHSM_MODULE, kSoftHsmNeverLocks, nullptr},
    {Kind::kOpencryptoki, "opencryptoki", ZT_OPENCRYPTOKI_MODULE, nullptr, kOpencryptokiInitToken},
    {Kind::kProxy, "p11-kit proxy", ZT_P11KIT_PROXY_MODULE, kSoftHsmNeverLocks, nullptr},
    {Kind::kClient, "p11-kit client", ZT_P11KIT_CLIENT_MODULE, kSoftHsmNeverLocks, nullptr},
};

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// A step the provider cannot do, said where the test output shows it.
void Cannot(const Provider& p, const std::string& step, const std::string& why) {
  std::cout << "[ CANNOT   ] " << p.name << ": " << step << ": " << why << std::endl;
  ::testing::Test::RecordProperty("cannot", step + ": " + why);
}

struct KeyCase {
  int bits;
  const char* algorithm_id;
  uint32_t selected;
  const char* container;
};
const KeyCase kKeyCases[] = {{1024, "10001", 1, "C1024"}, {2048, "20002", 2, "C2048"}};

class RealToken : public ::testing::TestWithParam<Provider> {
 protected:
  void SetUp() override {
    const Provider& p = GetParam();
    std::string pin = zt::Cryptoki::kUserPin, so_pin = zt::Cryptoki::kSoPin;
    if (p.kind == Kind::kSoftHsm || p.kind == Kind::kProxy) {
      // A store of the test's own; the proxy's SoftHSM2 reads the same
      // SOFTHSM2_CONF when the library initialises the proxy.
      setup_ = std::make_unique<zt::SoftHsm>(dir_);
    } else {
      const std::string prefix = p.kind == Kind::kOpencryptoki ? "ZT_OCK_" : "ZT_CLIENT_";
      pin = Env((prefix + "PIN").c_str());
      so_pin = Env((prefix + "SO_PIN").c_str());
      ASSERT_FALSE(pin.empty() || so_pin.empty())
          << p.name << " is not set up: run the suite through tests/realp11/providers.sh";
      setup_ = std::make_unique<zt::Cryptoki>(p.module);
    }
    const Bytes found = Apart([&](zt::Cryptoki& c) {
      zt::Token t;
      if (p.kind == Kind::kSoftHsm || p.kind == Kind::kProxy) return Text(c.InitToken("ZULREAL"));
      // Whatever an earlier test left: the PIN set again (and so
      // unlocked), no objects.
      t = c.FindToken(pin, so_pin);
      EXPECT_TRUE(t.ok()) << p.name << " shows no initialised token";
      return t.ok() && c.ResetUserPin(t) && c.ClearToken(t) ? Text(t) : Bytes();
    });
    ASSERT_EQ(found.size() > 16, true);
    token_.serial.assign(found.begin(), found.begin() + 16);
    token_.label.assign(found.begin() + 16, found.end());
    token_.user_pin = pin;
    token_.so_pin = so_pin;
  }
  void TearDown() override {
    zul::EquipmentIdMode = 1;
    if (started_) ZUL_DllFinalize();
  }

  static Bytes Text(const zt::Token& t) {
    const std::string s = t.ok() ? t.serial + t.label : "";
    return Bytes(s.begin(), s.end());
  }
  // Runs `work` on the test's own opening of the module in a child
  // process and hands back what it returns (empty: failed). So this process
  // initialises the provider only through the library under test.
  Bytes Apart(const std::function<Bytes(zt::Cryptoki&)>& work) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      Bytes out;
      if (setup_->Open()) {
        out = work(*setup_);
        setup_->Close();
      }
      const uint8_t ok = !out.empty() && !::testing::Test::HasFailure() ? 1 : 0;
      out.insert(out.begin(), ok);
      size_t done = 0;
      while (done < out.size()) {
        const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      _exit(0);
    }
    close(fds[1]);
    Bytes in;
    uint8_t buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) in.insert(in.end(), buffer, buffer + n);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (in.empty() || in[0] != 1) {
      ADD_FAILURE() << "a set-up step on " << GetParam().name << " failed (see above)";
      return {};
    }
    return Bytes(in.begin() + 1, in.end());
  }
  static Bytes Done(bool ok) { return ok ? Bytes{1} : Bytes(); }

  std::string Configuration(const char* algorithm_id, const char* container) const {
    return std::string(GetParam().module) + "|" + algorithm_id + "|APP|" + container + "|";
  }
  // The test's own module closed, the library initialised on the provider.
  void Start(const std::string& configuration) {
    ASSERT_EQ(ZUL_InitLogFile(dir_.path().c_str()), 1u);
    ASSERT_EQ(ZUL_DllInitialize(configuration.c_str()), 0u) << LastLog();
    started_ = true;
  }
  void Stop() {
    started_ = false;
    EXPECT_EQ(ZUL_DllFinalize(), 0u) << LastLog();
  }
  std::string LastLog() const {
    const std::vector<std::string> lines = zt::LogLines(dir_.path());
    return lines.empty() ? std::string() : lines.back();
  }

  // The decoded signature; empty on failure (`result` set).
  Bytes Sign(uint32_t algorithm, const std::string& pin, const Bytes& data, uint32_t* result) {
    char text[1000];
    uint32_t length = sizeof text;
    *result = ZUL_AppSignData(algorithm, pin.c_str(), data.data(),
                              static_cast<uint32_t>(data.size()), text, &length);
    return *result == 0 ? zt::DecodeBase64(std::string(text, length)) : Bytes();
  }
  void ExpectSigns(uint32_t algorithm, const Bytes& certificate, size_t length) {
    Bytes data(length);
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    uint32_t result = 1;
    const Bytes signature = Sign(algorithm, token_.user_pin, data, &result);
    ASSERT_EQ(result, 0u) << "data of " << length << " bytes; " << LastLog();
    EXPECT_TRUE(zt::VerifyWithCertificate(certificate, EVP_sha1(), data, signature))
        << "data of " << length << " bytes";
    EXPECT_EQ(zul::g_context.session, 0u);
    EXPECT_EQ(zul::g_context.LoginID, 0u);
  }
  Bytes SignCertificate(uint32_t algorithm) {
    char text[8200];
    uint32_t length = sizeof text;
    const uint32_t result = ZUL_AppGetSignCert(algorithm, text, &length);
    EXPECT_EQ(result, 0u) << LastLog();
    return result == 0 ? zt::DecodeBase64(std::string(text, length)) : Bytes();
  }

  // ZUL_AppLoginVerify with the token's PIN.
  struct Proof {
    uint32_t code;
    Bytes certificate;
    std::string device_number;
    uint32_t algorithm_id = 0;
  };
  Proof LoginProof(uint32_t algorithm) {
    char text[8200], number[100] = {};
    uint32_t text_length = sizeof text, number_length = sizeof number;
    Proof p;
    p.code = ZUL_AppLoginVerify(algorithm, token_.user_pin.c_str(), text, &text_length, number,
                                &number_length, &p.algorithm_id);
    if (p.code == 0) {
      p.certificate = zt::DecodeBase64(std::string(text, text_length));
      p.device_number.assign(number, number_length);
    }
    return p;
  }

  // zul's output (both streams) and exit status, with the PIN in ZUL_PIN
  // when one is given.
  int Zul(const std::string& arguments, std::string* output, const std::string& pin = "") {
    if (!pin.empty()) setenv("ZUL_PIN", pin.c_str(), 1);
    const std::string command = std::string(ZT_ZUL) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    output->clear();
    char buffer[4096];
    size_t n;
    while (pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      output->append(buffer, n);
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    unsetenv("ZUL_PIN");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  zt::TempDir dir_;
  std::unique_ptr<zt::Cryptoki> setup_;
  zt::Token token_;
  bool started_ = false;
};

// Each algorithm: data of 0, 1 and 100000 bytes signed and verified with
// OpenSSL, the signing certificate read back exactly.
class RealTokenKeys : public RealToken {
 protected:
  void Run(const KeyCase& c) {
    const zt::SigningObjects card = zt::MakeSigningObjects(c.bits);
    ASSERT_FALSE(Apart([&](zt::Cryptoki& k) {
                   return Done(k.ImportSigningObjects(token_, c.container, card));
                 }).empty());
    Start(Configuration(c.algorithm_id, c.container));
    for (size_t length : {0, 1, 100000}) ExpectSigns(c.selected, card.certificate, length);
    EXPECT_EQ(SignCertificate(c.selected), card.certificate);
    Stop();
  }
};
TEST_P(RealTokenKeys, SignsWithRsa1024AndReadsTheCertificate) { Run(kKeyCases[0]); }
TEST_P(RealTokenKeys, SignsWithRsa2048AndReadsTheCertificate) { Run(kKeyCases[1]); }

// Finalised and initialised again, three times, the library signs each
// time: finalising calls the provider's C_Finalize, and the next
// initialisation its C_Initialize, on the same mapping. And in a fresh
// process that holds libcrypto as this one does (so nothing else has the
// module loaded), five rounds of initialise and finalise end cleanly: a
// provider that cannot be unloaded and loaded again is never unloaded.
TEST_P(RealToken, FinalisesAndInitialisesAgain) {
  const Provider& p = GetParam();
  const KeyCase& c = kKeyCases[0];
  const zt::SigningObjects card = zt::MakeSigningObjects(c.bits);
  ASSERT_FALSE(Apart([&](zt::Cryptoki& k) {
                 return Done(k.ImportSigningObjects(token_, c.container, card));
               }).empty());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Start(Configuration(c.algorithm_id, c.container));
    ExpectSigns(c.selected, card.certificate, 20);
    Stop();
  }
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    setenv("ZT_RELOAD_MODULE", p.module, 1);
    execl("/proc/self/exe", "reload-probe", "--gtest_also_run_disabled_tests",
          "--gtest_filter=Reload.DISABLED_InitialiseFinaliseRounds", static_cast<char*>(nullptr));
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << p.name << ": the process ended "
      << (WIFSIGNALED(status) ? "by signal " + std::to_string(WTERMSIG(status))
                              : "with status " + std::to_string(WEXITSTATUS(status)));
}

// Run by FinalisesAndInitialisesAgain in a process of its own.
TEST(Reload, DISABLED_InitialiseFinaliseRounds) {
  const std::string configuration = Env("ZT_RELOAD_MODULE") + "|10001|APP|C1024|";
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(ZUL_DllInitialize(configuration.c_str()), 0u);
    EXPECT_EQ(ZUL_DllFinalize(), 0u);
  }
}

// The login proof gives the device number and the certificate; the
// equipment ID comes from the token's serial number and, where the token
// can be given a new label, from the label the issuing side writes.
TEST_P(RealToken, ProvesTheLoginAndGivesTheEquipmentId) {
  const Provider& p = GetParam();
  const std::string id = "EQ20260001";
  bool labelled = false;
  if (!zul::EquipIdCipherAvailable()) {
    Cannot(p, "equipment ID from the label", "this build has no equipment-ID round keys");
  } else if (p.cannot_relabel != nullptr) {
    Cannot(p, "equipment ID from the label", p.cannot_relabel);
  } else {
    char label[32];
    ASSERT_EQ(
        zul::MakeEquipmentIdLabel(p.module, reinterpret_cast<const uint8_t*>(token_.serial.data()),
                                  id.data(), static_cast<uint32_t>(id.size()), label),
        0u);
    const Bytes answer = Apart([&](zt::Cryptoki& c) {
      const CK_RV rv = c.Relabel(&token_, label);
      return Bytes(reinterpret_cast<const uint8_t*>(&rv),
                   reinterpret_cast<const uint8_t*>(&rv + 1));
    });
    ASSERT_EQ(answer.size(), sizeof(CK_RV));
    CK_RV rv;
    std::memcpy(&rv, answer.data(), sizeof rv);
    labelled = rv == CKR_OK;
    if (labelled) {
      token_.label.assign(label, sizeof label);
      ASSERT_FALSE(Apart([&](zt::Cryptoki& c) { return Done(c.ResetUserPin(token_)); }).empty());
    }
    if (!labelled) {
      char why[80];
      std::snprintf(why, sizeof why, "C_InitToken through it answers 0x%lx", rv);
      Cannot(p, "equipment ID from the label", why);
    }
  }
  zt::CertificateRequest request;
  request.device_number = "AB-12345678";
  const zt::SigningObjects card = zt::MakeSigningObjects(2048, request);
  ASSERT_FALSE(Apart([&](zt::Cryptoki& c) {
                 return Done(c.ImportSigningObjects(token_, "OPER", card));
               }).empty());
  Start(Configuration("20002", "OPER"));

  const Proof proof = LoginProof(2);
  ASSERT_EQ(proof.code, 0u) << LastLog();
  EXPECT_EQ(proof.device_number, "12345678");
  EXPECT_EQ(proof.certificate, card.certificate);
  EXPECT_EQ(proof.algorithm_id, 0x20002u);

  char out[17];
  uint32_t length = sizeof out;
  if (labelled) {
    ASSERT_EQ(ZUL_AppGetEquipID(out, &length), 0u) << LastLog();
    EXPECT_EQ(std::string(out, length), id);
  }
  zul::EquipmentIdMode = 2;
  length = sizeof out;
  ASSERT_EQ(ZUL_AppGetEquipID(out, &length), 0u) << LastLog();
  std::string serial = token_.serial;
  serial.erase(serial.find_last_not_of(' ') + 1);
  EXPECT_EQ(std::string(out, length), serial);
  EXPECT_EQ(zul::g_context.pFunctionList, nullptr);
  Stop();
}

// A card issued on a token that holds only its signing key pair (made on
// the token) and certificate: the library writes the certificates and the
// encryption key pair, the card then signs and proves its operator, and
// what OpenSSL seals under the encryption certificate opens on the token.
TEST_P(RealToken, IssuesACardAndSignsWithTheIssuedCard) {
  const std::string sign_label = zt::ObjectLabel("OPER", "RSAKey2");
  const Bytes modulus = Apart([&](zt::Cryptoki& c) {
    return c.GenerateKeyPair(token_, sign_label, 2048)
               ? c.GetAttribute(token_, CKO_PUBLIC_KEY, sign_label, CKA_MODULUS)
               : Bytes();
  });
  ASSERT_FALSE(modulus.empty());
  const Bytes token_public = zt::RsaPublicKeyFromModulus(modulus);
  zt::TestKms kms(2048);
  const Bytes sign_cert = kms.Certify(token_public, "Operator signing", "ZK-20261222");
  ASSERT_FALSE(Apart([&](zt::Cryptoki& c) {
                 return Done(
                     c.ImportCertificate(token_, zt::ObjectLabel("OPER", "Cert2"), sign_cert));
               }).empty());
  const zt::KmsKeyPair enc = zt::TestKms::MakeKeyPair(2048);
  const Bytes enc_cert = kms.Certify(enc.public_key, "Operator encryption");
  Start(Configuration("20004", "OPER"));

  const std::string sign = zt::Pem(sign_cert), enc_text = zt::Pem(enc_cert),
                    ca = zt::Pem(kms.ca_certificate()), kms_text = zt::Pem(kms.kms_certificate()),
                    envelope = zt::Pem(kms.Envelope(2, token_public, enc.private_key));
  auto size = [](const std::string& s) { return static_cast<uint32_t>(s.size()); };
  ASSERT_EQ(ZUL_AppWriteCard(0x20004, token_.user_pin.c_str(), sign.data(), size(sign),
                             enc_text.data(), size(enc_text), ca.data(), size(ca), kms_text.data(),
                             size(kms_text), envelope.data(), size(envelope)),
            0u)
      << LastLog();
  ExpectSigns(0x20004, sign_cert, 1000);
  const Proof proof = LoginProof(0x20004);
  ASSERT_EQ(proof.code, 0u) << LastLog();
  EXPECT_EQ(proof.device_number, "20261222");
  EXPECT_EQ(proof.certificate, sign_cert);
  Stop();

  const Bytes secret = zt::FromHex("00112233445566778899aabbccddeeff");
  const Bytes cipher = zt::TestKms::RsaEncrypt(zt::CertificatePublicKey(enc_cert), secret);
  ASSERT_FALSE(Apart([&](zt::Cryptoki& c) {
                 const auto value = [&](const char* suffix) {
                   return c.GetAttribute(token_, CKO_CERTIFICATE, zt::ObjectLabel("OPER", suffix),
                                         CKA_VALUE);
                 };
                 EXPECT_EQ(value("Cert0"), kms.ca_certificate());
                 EXPECT_EQ(value("Cert1"), enc_cert);
                 EXPECT_EQ(c.Decrypt(token_, zt::ObjectLabel("OPER", "RSAKey1"), cipher), secret);
                 return Done(true);
               }).empty());
}

// A wrong PIN is reported and leaves nothing behind; wrong PINs in a row
// lock the PIN where the provider counts them, and a locked PIN refuses the
// right one too until the SO sets it again.
TEST_P(RealToken, WrongPinAndLockedPin) {
  const Provider& p = GetParam();
  const zt::SigningObjects card = zt::MakeSigningObjects(2048);
  ASSERT_FALSE(Apart([&](zt::Cryptoki& c) {
                 return Done(c.ImportSigningObjects(token_, "OPER", card));
               }).empty());
  Start(Configuration("20002", "OPER"));
  uint32_t result = 0;
  Sign(2, "00000000", {1, 2, 3}, &result);
  EXPECT_EQ(result, 0x6100A0u);
  EXPECT_EQ(LastLog(),
            zt::LogLine("ZUL_AppSignData", "Crypt_OpenSessionLogin", "登录失败", 0x6100A0));
  EXPECT_EQ(zul::g_context.session, 0u);
  EXPECT_EQ(zul::SessionTable.place[0].SessionID, 0u);
  ExpectSigns(2, card.certificate, 3);

  int tries = 0;
  do {
    Sign(2, "00000000", {1, 2, 3}, &result);
    ++tries;
  } while (result == 0x6100A0u && tries < 8);
  if (p.cannot_lock != nullptr) {
    Cannot(p, "locked PIN", p.cannot_lock);
    EXPECT_EQ(result, 0x6100A0u) << "after " << tries << " wrong PINs";
    ExpectSigns(2, card.certificate, 3);
    Stop();
    return;
  }
  ASSERT_EQ(result, 0x6100A4u) << "after " << tries << " wrong PINs; " << LastLog();
  Sign(2, token_.user_pin, {1, 2, 3}, &result);
  EXPECT_EQ(result, 0x6100A4u);
  EXPECT_EQ(zul::g_context.session, 0u);
  Stop();
  ASSERT_FALSE(Apart([&](zt::Cryptoki& c) { return Done(c.ResetUserPin(token_)); }).empty());
  Start(Configuration("20002", "OPER"));
  ExpectSigns(2, card.certificate, 3);
  Stop();
}

// Another component of the host initialised the provider and logged in to
// the token: the library uses the provider as it is and counts the login
// as made (C_Initialize and C_Login answer "already"), signs, and leaves
// both alone: the component's session stays logged in and usable after
// the library has finalised.
TEST_P(RealToken, AnotherComponentOfTheHostKeepsItsProviderAndLogin) {
  const zt::SigningObjects card = zt::MakeSigningObjects(2048);
  ASSERT_FALSE(Apart([&](zt::Cryptoki& c) {
                 return Done(c.ImportSigningObjects(token_, "OPER", card));
               }).empty());
  zt::Cryptoki other(GetParam().module);
  ASSERT_TRUE(other.Open());
  const CK_SESSION_HANDLE session = other.LoginSession(token_);
  ASSERT_NE(session, 0u);
  Start(Configuration("20002", "OPER"));
  ExpectSigns(2, card.certificate, 100);
  EXPECT_EQ(SignCertificate(2), card.certificate);
  EXPECT_EQ(other.SessionState(session), CKS_RW_USER_FUNCTIONS);
  Stop();
  EXPECT_EQ(other.SessionState(session), CKS_RW_USER_FUNCTIONS);
  other.EndSession(session);
  other.Close();
}

// A token that cannot serve (initialised, but its user PIN never set) in a
// slot before the card's: the search passes over it. Made on the SoftHSM2
// stores the test owns (new tokens until one lists before the card).
TEST_P(RealToken, PassesOverATokenWithoutUserPinBeforeTheCard) {
  const Provider& p = GetParam();
  if (p.kind != Kind::kSoftHsm && p.kind != Kind::kProxy) {
    Cannot(p, "a token without user PIN before the card",
           "not made: the suite's token of this provider is the only one it serves");
    return;
  }
  const zt::SigningObjects card = zt::MakeSigningObjects(1024);
  ASSERT_FALSE(Apart([&](zt::Cryptoki& c) {
                 if (!c.ImportSigningObjects(token_, "OPER", card)) return Bytes();
                 for (int i = 0; i < 16; ++i) {
                   const zt::Token spare = c.InitToken("NOPIN" + std::to_string(i), "");
                   if (!spare.ok()) return Bytes();
                   for (const std::string& serial : c.SerialsInSlotOrder()) {
                     if (serial == spare.serial) return Done(true);
                     if (serial == token_.serial) break;
                   }
                 }
                 ADD_FAILURE() << "no token without user PIN lists before the card";
                 return Bytes();
               }).empty());
  Start(Configuration("10001", "OPER"));
  ExpectSigns(1, card.certificate, 10);
  Stop();
}

// zul tokens and zul doctor, each a process of its own, on the provider.
TEST_P(RealToken, ZulTokensAndDoctor) {
  const zt::SigningObjects card = zt::MakeSigningObjects(2048);
  ASSERT_FALSE(Apart([&](zt::Cryptoki& c) {
                 return Done(c.ImportSigningObjects(token_, "OPER", card));
               }).empty());
  const std::string config = "--config '" + Configuration("20002", "OPER") + "'";
  std::string out;
  EXPECT_EQ(Zul("tokens --objects --login " + config, &out, token_.user_pin), 0) << out;
  EXPECT_NE(
      out.find("token \"" + token_.label.substr(0, token_.label.find_last_not_of(' ') + 1) + "\""),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("OPER&Cert2: certificate; subject C=CN, CN=ZUL test operator"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("OPER&RSAKey2: private key, RSA 2048 bits"), std::string::npos) << out;
  // The suite's tokens keep the label they were made with, which carries no
  // equipment ID: doctor notes that, and finds no problem.
  Start(Configuration("20002", "OPER"));
  char id[64];
  uint32_t id_length = sizeof id;
  const bool has_id = ZUL_AppGetEquipID(id, &id_length) == 0;
  Stop();
  const int rc = Zul("doctor --log-dir " + dir_.path() + " " + config, &out);
  EXPECT_NE(out.find("its key matches the token's key pair OPER&RSAKey2"), std::string::npos)
      << out;
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("No problem found"), std::string::npos) << out;
  EXPECT_EQ(out.find("PROBLEM:"), std::string::npos) << out;
  if (!has_id) {
    EXPECT_NE(out.find("NOTE: ZUL_AppGetEquipID answers 0x00100000"), std::string::npos) << out;
  }
}

std::string ProviderName(const ::testing::TestParamInfo<Provider>& info) {
  std::string name;
  for (const char* c = info.param.name; *c != '\0'; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  return name;
}
INSTANTIATE_TEST_SUITE_P(Providers, RealToken, ::testing::ValuesIn(kProviders), ProviderName);
INSTANTIATE_TEST_SUITE_P(Providers, RealTokenKeys, ::testing::ValuesIn(kProviders), ProviderName);

}  // namespace
