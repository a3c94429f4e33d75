// A SoftHSM2 token store of a test's own, filled through the module's
// function list, and OpenSSL helpers to make keys and certificates and to
// check what the library returns. Native builds only.
//
// Typical use:
//   zt::TempDir dir;
//   zt::SoftHsm hsm(dir);
//   ASSERT_TRUE(hsm.Open());
//   zt::Token token = hsm.InitToken("ZULTEST");
//   zt::SigningObjects card = hsm.AddSigningObjects(token, "OPER", 2048);
//   hsm.Close();  // before the library loads the module
//   ZUL_DllInitialize(zt::SoftHsmConfiguration("20002", "OPER").c_str());
#pragma once
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "support.h"
#include "token/cryptoki.h"

namespace zt {

struct EvpKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using EvpKey = std::unique_ptr<EVP_PKEY, EvpKeyFree>;

// An RSA key with public exponent 65537; null on failure.
EvpKey MakeRsaKey(int bits);

// What a test certificate carries.
struct CertificateRequest {
  std::string common_name = "ZUL test operator";
  // Written as the device-number extension 1.3.6.1.4.1.5315.100.5.9 (a
  // PrintableString) when not empty.
  std::string device_number;
  long serial = 1;
  bool ca = false;
  // Signer; self-signed when null. `issuer_certificate` is its DER.
  EVP_PKEY* issuer_key = nullptr;
  Bytes issuer_certificate;
};

// DER certificate of `subject_key`, signed with SHA-256; empty on failure.
Bytes MakeCertificate(EVP_PKEY* subject_key, const CertificateRequest& request);

// PKCS#1 RSAPublicKey and RSAPrivateKey DER of a key.
Bytes RsaPublicKeyDer(EVP_PKEY* key);
Bytes RsaPrivateKeyDer(EVP_PKEY* key);

// Whether `signature` is an RSA PKCS#1 v1.5 signature of `data` with digest
// `md` (EVP_sha1() ...) under the public key of the DER certificate.
bool VerifyWithCertificate(const Bytes& certificate, const EVP_MD* md, const Bytes& data,
                           const Bytes& signature);

// Base64 without line breaks, encoded and decoded with OpenSSL (decoding
// gives an empty result on failure).
std::string EncodeBase64(const Bytes& data);
Bytes DecodeBase64(const std::string& text);

// Object label: container, "&" unless the container has 16 characters, suffix.
std::string ObjectLabel(const std::string& container, const std::string& suffix);

// Configuration entry for the SoftHSM2 module: "<module>|<id>|APP|<container>|".
std::string SoftHsmConfiguration(const std::string& algorithm_id, const std::string& container);

// A token of a module, as InitToken or FindToken found it.
struct Token {
  std::string label;
  std::string serial;  // the 16 characters of CK_TOKEN_INFO.serialNumber
  std::string user_pin;
  std::string so_pin;
  bool ok() const { return !serial.empty(); }
};

// A signing key pair and its certificate, as placed on a token.
struct SigningObjects {
  EvpKey key;
  Bytes certificate;
};

// A key of `bits` and its certificate (self-signed unless `request` names
// an issuer), made with OpenSSL.
SigningObjects MakeSigningObjects(int bits, const CertificateRequest& request = {});

// A PKCS#11 module opened by the test itself, through its function list, to
// set tokens up and look at them. Open it before use and close it before
// the library under test loads the same module.
class Cryptoki {
 public:
  static constexpr const char* kUserPin = "12345678";
  static constexpr const char* kSoPin = "87654321";

  explicit Cryptoki(std::string module);
  virtual ~Cryptoki();
  Cryptoki(const Cryptoki&) = delete;
  Cryptoki& operator=(const Cryptoki&) = delete;

  // Loads the module and initialises it. Everything below needs it open.
  bool Open();
  // Finalises and releases the module, so that the library under test can
  // load and initialise it itself. Safe when not open.
  void Close();
  bool is_open() const { return functions_ != nullptr; }
  CK_FUNCTION_LIST* functions() const { return functions_; }
  const std::string& module_path() const { return module_; }

  // Initialises a token in the first uninitialised slot, with the SO PIN
  // and the user PIN set. SoftHSM2 gives the token another slot ID when the
  // module is opened again, so a token is named by its serial number; an
  // empty serial means the initialisation failed. An empty user PIN leaves
  // the user PIN unset.
  Token InitToken(const std::string& label, const std::string& user_pin = kUserPin,
                  const std::string& so_pin = kSoPin);
  // The first initialised token, which the test knows by these PINs;
  // !ok() when there is none.
  Token FindToken(const std::string& user_pin, const std::string& so_pin);
  // The token's current slot ID, or CK_UNAVAILABLE_INFORMATION.
  CK_SLOT_ID SlotOf(const Token& token);
  // The serial numbers of the present tokens, in the order of the slot list.
  std::vector<std::string> SerialsInSlotOrder();
  // CK_TOKEN_INFO.flags, 0 when the token is not found.
  CK_FLAGS Flags(const Token& token);

  // Every object of the token destroyed (user session).
  bool ClearToken(const Token& token);
  // The SO sets the user PIN again, which also unlocks it.
  bool ResetUserPin(const Token& token);
  // C_InitToken with a new label: the objects and the user PIN go (set it
  // again with ResetUserPin; opencryptoki wants the module initialised
  // anew for that). The provider's answer.
  CK_RV Relabel(Token* token, const char label[32]);

  // A read-write session logged in as the user, 0 on failure; and its end.
  CK_SESSION_HANDLE LoginSession(const Token& token) { return UserSession(token); }
  void EndSession(CK_SESSION_HANDLE session);
  // The state (CKS_*) of an open session; ~0 on failure.
  CK_STATE SessionState(CK_SESSION_HANDLE session);

  // The state (CKS_*) of a new read-write session on the token: shows
  // whether a login is still in force. Works while the library under test
  // holds the module initialised (this fixture closed); ~0 on failure.
  CK_STATE NewSessionState(const Token& token);

  // Token objects, each created in a user session of its own. Key pairs are
  // an RSA private and public key under one label; private keys may sign
  // and decrypt, public keys verify and encrypt.
  bool ImportKeyPair(const Token& token, const std::string& label, EVP_PKEY* key);
  bool GenerateKeyPair(const Token& token, const std::string& label, CK_ULONG bits);
  bool ImportCertificate(const Token& token, const std::string& label, const Bytes& der);

  // The key pair as "RSAKey2" and its certificate as "Cert2" under
  // `container`.
  bool ImportSigningObjects(const Token& token, const std::string& container,
                            const SigningObjects& objects);
  // Key pair "RSAKey2" and a certificate for it "Cert2" under `container`
  // (made with OpenSSL, self-signed unless `request` names an issuer).
  SigningObjects AddSigningObjects(const Token& token, const std::string& container, int bits,
                                   const CertificateRequest& request = {});

  // Objects of `object_class` under `label` (user session).
  CK_ULONG CountObjects(const Token& token, CK_OBJECT_CLASS object_class, const std::string& label);
  // One attribute of the first such object; empty when none.
  Bytes GetAttribute(const Token& token, CK_OBJECT_CLASS object_class, const std::string& label,
                     CK_ATTRIBUTE_TYPE type);
  // Decrypts on the token with the private key under `label`
  // (CKM_RSA_PKCS); empty on failure.
  Bytes Decrypt(const Token& token, const std::string& label, const Bytes& cipher);

 private:
  CK_SESSION_HANDLE UserSession(const Token& token);
  bool FindFirst(CK_SESSION_HANDLE session, CK_OBJECT_CLASS object_class, const std::string& label,
                 CK_OBJECT_HANDLE* object, CK_ULONG* count);

  std::string module_;
  void* library_ = nullptr;
  CK_FUNCTION_LIST* functions_ = nullptr;
};

// SoftHSM2's module with a token store of the test's own.
class SoftHsm : public Cryptoki {
 public:
  // Writes softhsm2.conf and an empty token directory into `dir` and points
  // SOFTHSM2_CONF at the file (the old value comes back on destruction).
  explicit SoftHsm(const TempDir& dir);
  ~SoftHsm() override;

  static const char* module();
  const std::string& token_directory() const { return token_directory_; }

 private:
  std::string conf_path_;
  std::string token_directory_;
  std::string old_conf_;
  bool had_old_conf_ = false;
};

}  // namespace zt
