/*
 * Makes RSA keys and certificates with OpenSSL and puts them on tokens through a PKCS#11 module's
 * function list. Cryptoki::Open loads and initializes the module, and `functions_` stays non-null
 * until Close. Operations on a token look up its slot by serial number, and those on its objects
 * open a user session of their own and end it again. SoftHsm adds its own configuration and token
 * directory, named in the environment before Open so that the module finds them when it
 * initializes. Many methods report a failed module call as a test failure and return an empty
 * value, zero or false.
 */
#include "native_softhsm.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

namespace zt {

namespace {

// Returns the number big-endian without leading zeros, the form PKCS#11 uses for big integers, or
// empty when the key lacks the parameter.
Bytes BigNumber(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  Bytes out;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return out;
  out.resize(static_cast<size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  // Wiped as well as freed, because the number can be a private exponent or a prime.
  BN_clear_free(bn);
  return out;
}

// Stores only the pointer, so the value has to outlive the attribute; a temporary would leave it
// dangling. The cast is needed because CK_ATTRIBUTE has a non-const pointer even for templates
// that are only read.
CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const void* value, size_t length) {
  return CK_ATTRIBUTE{type, const_cast<void*>(value), static_cast<CK_ULONG>(length)};
}

CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const Bytes& value) {
  return Attr(type, value.data(), value.size());
}

CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const std::string& value) {
  return Attr(type, value.data(), value.size());
}

// Attributes need an address, which the CK_TRUE and CK_FALSE macros do not have.
const CK_BBOOL kTrue = CK_TRUE;
const CK_BBOOL kFalse = CK_FALSE;

}  // namespace

// The function is variadic and reads the RSA size as a size_t, so the cast is required. A failure
// gives a null key.
EvpKey MakeRsaKey(int bits) {
  return EvpKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

// Gathers success in `ok`: after a failure the remaining steps are skipped, the objects are still
// freed at the end, and the result is empty.
Bytes MakeCertificate(EVP_PKEY* subject_key, const CertificateRequest& request) {
  Bytes out;
  X509* cert = X509_new();
  if (cert == nullptr) return out;
  X509* issuer = nullptr;
  // Version value 2 means X.509 version 3, which extensions need.
  bool ok = X509_set_version(cert, 2) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert), request.serial) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert), 3650L * 86400) != nullptr &&
            X509_set_pubkey(cert, subject_key) == 1;
  X509_NAME* name = X509_get_subject_name(cert);
  ok = ok &&
       X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("CN"), -1, -1, 0) == 1 &&
       X509_NAME_add_entry_by_txt(
           name, "CN", MBSTRING_UTF8,
           reinterpret_cast<const unsigned char*>(request.common_name.c_str()), -1, -1, 0) == 1;
  // With an issuer key, the issuer name comes from the given certificate, which must then parse.
  // Without one the certificate is self-signed and uses its own subject name.
  if (ok && request.issuer_key != nullptr) {
    const unsigned char* p = request.issuer_certificate.data();
    issuer = d2i_X509(nullptr, &p, static_cast<long>(request.issuer_certificate.size()));
    ok = issuer != nullptr && X509_set_issuer_name(cert, X509_get_subject_name(issuer)) == 1;
  } else if (ok) {
    ok = X509_set_issuer_name(cert, name) == 1;
  }
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The subject in the context is what "hash" takes the public key from, so the key must be set
  // before the extensions are made.
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
  // X509_add_ext copies the extension, so it is freed whether or not it was added; freeing null
  // does nothing.
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    bool added = ext != nullptr && X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return added;
  };
  ok =
      ok && add(NID_basic_constraints, request.ca ? "critical,CA:TRUE" : "CA:FALSE") &&
      add(NID_key_usage, request.ca ? "critical,keyCertSign,cRLSign"
                                    : "critical,digitalSignature,nonRepudiation,keyEncipherment") &&
      add(NID_subject_key_identifier, "hash");
  // Only 1 to 127 characters fit the one-byte DER length. Outside that range the certificate is
  // made without this extension.
  if (ok && request.device_number.size() > 0 && request.device_number.size() < 128) {
    // The extension value holds one PrintableString with the number.
    std::string value;
    // The number "AB12" is stored as 13 04 41 42 31 32: tag, length, characters.
    value += '\x13';
    value += static_cast<char>(request.device_number.size());
    value += request.device_number;
    ASN1_OBJECT* oid = OBJ_txt2obj("1.3.6.1.4.1.5315.100.5.9", 1);
    ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
    ok = oid != nullptr && octets != nullptr &&
         ASN1_OCTET_STRING_set(octets, reinterpret_cast<const unsigned char*>(value.data()),
                               static_cast<int>(value.size())) == 1;
    X509_EXTENSION* ext = ok ? X509_EXTENSION_create_by_OBJ(nullptr, oid, 0, octets) : nullptr;
    ok = ext != nullptr && X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(octets);
    ASN1_OBJECT_free(oid);
  }
  EVP_PKEY* signer = request.issuer_key != nullptr ? request.issuer_key : subject_key;
  // Signed after the last extension, since the signature covers all of them.
  ok = ok && X509_sign(cert, signer, EVP_sha256()) > 0;
  if (ok) {
    // The first call only measures. The second writes and moves its pointer forward, so it gets
    // the copy `p`.
    int n = i2d_X509(cert, nullptr);
    if (n > 0) {
      out.resize(static_cast<size_t>(n));
      unsigned char* p = out.data();
      i2d_X509(cert, &p);
    }
  }
  X509_free(issuer);
  X509_free(cert);
  return out;
}

// OpenSSL allocates the buffer; on failure it stays null, which OPENSSL_free accepts, and the
// result is empty.
Bytes RsaPublicKeyDer(EVP_PKEY* key) {
  Bytes out;
  unsigned char* der = nullptr;
  int n = i2d_PublicKey(key, &der);
  if (n > 0) out.assign(der, der + n);
  OPENSSL_free(der);
  return out;
}

Bytes RsaPrivateKeyDer(EVP_PKEY* key) {
  Bytes out;
  unsigned char* der = nullptr;
  int n = i2d_PrivateKey(key, &der);
  if (n > 0) out.assign(der, der + n);
  // Wipes the temporary copy of the private key before releasing it; the returned bytes are the
  // caller's to protect.
  OPENSSL_clear_free(der, n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// Gives false both for a wrong signature and for a certificate that does not parse.
bool VerifyWithCertificate(const Bytes& certificate, const EVP_MD* md, const Bytes& data,
                           const Bytes& signature) {
  const unsigned char* p = certificate.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
  if (cert == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Set by the init call and owned by `ctx`, so it is not freed separately.
  EVP_PKEY_CTX* pctx = nullptr;
  bool ok =
      ctx != nullptr &&
      EVP_DigestVerifyInit(ctx, &pctx, md, nullptr, X509_get0_pubkey(cert)) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
      EVP_DigestVerify(ctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  X509_free(cert);
  return ok;
}

std::string EncodeBase64(const Bytes& data) {
  // Every 3 bytes, the last group rounded up, give 4 characters, and EVP_EncodeBlock adds a
  // closing zero: 20 bytes need 28 + 1. The resize then drops the zero.
  std::string out((data.size() + 2) / 3 * 4 + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data.data(),
                          static_cast<int>(data.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

Bytes DecodeBase64(const std::string& text) {
  Bytes out;
  // Text with an incomplete group of four gives an empty result, as do invalid characters below.
  if (text.size() % 4 != 0) return out;
  out.resize(text.size() / 4 * 3 + 1);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return Bytes();
  size_t length = static_cast<size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (!text.empty() && text[text.size() - 1] == '=') --length;
  // For "QQ==" the decoder reports 3 bytes; the two '=' take off one each and leave 1.
  if (text.size() > 1 && text[text.size() - 2] == '=') --length;
  out.resize(length);
  return out;
}

// A container name of exactly 16 characters is joined directly, any other with '&': "box" and
// "Cert2" give "box&Cert2".
std::string ObjectLabel(const std::string& container, const std::string& suffix) {
  return container + (container.size() == 16 ? "" : "&") + suffix;
}

std::string SoftHsmConfiguration(const std::string& algorithm_id, const std::string& container) {
  return std::string(SoftHsm::module()) + "|" + algorithm_id + "|APP|" + container + "|";
}

const char* SoftHsm::module() { return ZUL_SOFTHSM_MODULE; }

// Writes the configuration and points the environment at it, but does not load the module; that is
// left to Open.
SoftHsm::SoftHsm(const TempDir& dir) : Cryptoki(module()) {
  conf_path_ = dir.Join("softhsm2.conf");
  token_directory_ = dir.Join("tokens");
  // The directory has to exist before the module starts, as SoftHSM does not create it.
  std::filesystem::create_directories(token_directory_);
  WriteFile(conf_path_, "directories.tokendir = " + token_directory_ +
                            "\nobjectstore.backend = file\nlog.level = ERROR\n"
                            "slots.removable = false\n");
  // The old value is copied before setenv, which may invalidate the pointer from getenv. The flag
  // tells an unset variable from an empty one.
  if (const char* old = std::getenv("SOFTHSM2_CONF")) {
    had_old_conf_ = true;
    old_conf_ = old;
  }
  setenv("SOFTHSM2_CONF", conf_path_.c_str(), 1);
}

Cryptoki::Cryptoki(std::string module) : module_(std::move(module)) {}

// Close may already have run in a derived destructor; a second call does nothing.
Cryptoki::~Cryptoki() { Close(); }

SoftHsm::~SoftHsm() {
  // The module is finalized while its configuration is still in the environment, and only then is
  // the old value put back.
  Close();
  if (had_old_conf_)
    setenv("SOFTHSM2_CONF", old_conf_.c_str(), 1);
  else
    unsetenv("SOFTHSM2_CONF");
}

bool Cryptoki::Open() {
  // Opening twice is allowed and does not initialize the module again.
  if (functions_ != nullptr) return true;
  library_ = dlopen(module_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) {
    ADD_FAILURE() << "cannot load " << module_ << ": " << dlerror();
    return false;
  }
  auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library_, "C_GetFunctionList"));
  CK_FUNCTION_LIST* list = nullptr;
  if (get == nullptr || get(&list) != CKR_OK || list == nullptr) {
    ADD_FAILURE() << "no function list in " << module_;
    // Unloads and clears the handle, so a later Open starts from the beginning.
    dlclose(library_);
    library_ = nullptr;
    return false;
  }
  CK_C_INITIALIZE_ARGS args{};
  // Lets the module use the system's own locks, so it may be called from several threads.
  args.flags = CKF_OS_LOCKING_OK;
  CK_RV rv = list->C_Initialize(&args);
  if (rv != CKR_OK) {
    ADD_FAILURE() << "C_Initialize: 0x" << std::hex << rv;
    dlclose(library_);
    library_ = nullptr;
    return false;
  }
  // Set only after C_Initialize succeeded, so a non-null pointer means that Close has to finalize.
  functions_ = list;
  return true;
}

void Cryptoki::Close() {
  // Finalizing comes before dlclose, because the function list lives inside the library.
  if (functions_ != nullptr) functions_->C_Finalize(nullptr);
  functions_ = nullptr;
  if (library_ != nullptr) dlclose(library_);
  library_ = nullptr;
}

namespace {

// The slot list (of slots with a token when `present`); empty on failure.
std::vector<CK_SLOT_ID> SlotList(CK_FUNCTION_LIST* functions_, CK_BBOOL present) {
  CK_ULONG count = 0;
  std::vector<CK_SLOT_ID> slots;
  // The first call asks for the number of slots, the second fills the list.
  if (functions_->C_GetSlotList(present, nullptr, &count) != CKR_OK) return slots;
  slots.resize(count);
  if (functions_->C_GetSlotList(present, slots.data(), &count) != CKR_OK) count = 0;
  // The second call may report fewer slots than the first, so the list is cut to what was written.
  slots.resize(count);
  return slots;
}

// Finds an initialized token by its serial number, so callers need not keep slot numbers.
// CK_UNAVAILABLE_INFORMATION stands for no slot, also when the module is not open.
CK_SLOT_ID FindSlot(CK_FUNCTION_LIST* functions_, const Token& token) {
  if (functions_ == nullptr || !token.ok()) return CK_UNAVAILABLE_INFORMATION;
  const std::vector<CK_SLOT_ID> slots = SlotList(functions_, CK_TRUE);
  for (size_t i = 0; i < slots.size(); ++i) {
    CK_TOKEN_INFO info;
    if (functions_->C_GetTokenInfo(slots[i], &info) == CKR_OK &&
        (info.flags & CKF_TOKEN_INITIALIZED) != 0 &&
        std::memcmp(info.serialNumber, token.serial.data(), sizeof info.serialNumber) == 0)
      return slots[i];
  }
  return CK_UNAVAILABLE_INFORMATION;
}

}  // namespace

CK_SLOT_ID Cryptoki::SlotOf(const Token& token) { return FindSlot(functions_, token); }

// Opens a fresh session and reads its state. PKCS#11 shares the login among all sessions of a
// process on one token, so this shows whether another user of the module is logged in. Returns
// ~0UL when no state can be read.
CK_STATE Cryptoki::NewSessionState(const Token& token) {
  const CK_STATE kNone = ~0UL;
  CK_FUNCTION_LIST* list = functions_;
  void* handle = nullptr;
  if (list == nullptr) {
    // When this object is not open, RTLD_NOLOAD finds the module only if something else in the
    // process has loaded it, and does not load it.
    handle = dlopen(module_.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    auto get = handle != nullptr
                   ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"))
                   : nullptr;
    if (get == nullptr || get(&list) != CKR_OK) list = nullptr;
  }
  CK_STATE state = kNone;
  CK_SLOT_ID slot = FindSlot(list, token);
  CK_SESSION_HANDLE session = 0;
  if (slot != CK_UNAVAILABLE_INFORMATION &&
      list->C_OpenSession(slot, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &session) ==
          CKR_OK) {
    CK_SESSION_INFO info;
    if (list->C_GetSessionInfo(session, &info) == CKR_OK) state = info.state;
    list->C_CloseSession(session);
  }
  // A successful RTLD_NOLOAD lookup also adds a reference; this gives it back without unloading
  // the copy others use.
  if (handle != nullptr) dlclose(handle);
  return state;
}

// Initializes the first slot whose token is still blank, then sets the user PIN as security
// officer. A default Token comes back on failure.
Token Cryptoki::InitToken(const std::string& label, const std::string& user_pin,
                          const std::string& so_pin_text) {
  Token token;
  if (!is_open()) return token;
  // Takes all slots, not only those reporting a token, since the wanted one is not initialized
  // yet.
  const std::vector<CK_SLOT_ID> slots = SlotList(functions_, CK_FALSE);
  CK_SLOT_ID slot = CK_UNAVAILABLE_INFORMATION;
  for (size_t i = 0; i < slots.size() && slot == CK_UNAVAILABLE_INFORMATION; ++i) {
    CK_TOKEN_INFO info;
    if (functions_->C_GetTokenInfo(slots[i], &info) == CKR_OK &&
        (info.flags & CKF_TOKEN_INITIALIZED) == 0)
      slot = slots[i];
  }
  if (slot == CK_UNAVAILABLE_INFORMATION) {
    ADD_FAILURE() << "no free slot in " << module_;
    return token;
  }
  CK_UTF8CHAR padded[32];
  // PKCS#11 labels are 32 bytes filled with blanks, without a closing zero: "test" gets 28 blanks,
  // and a longer label is cut.
  std::memset(padded, ' ', sizeof padded);
  std::memcpy(padded, label.data(), std::min(label.size(), sizeof padded));
  std::string so_pin = so_pin_text;
  CK_RV rv = functions_->C_InitToken(slot, reinterpret_cast<CK_UTF8CHAR_PTR>(so_pin.data()),
                                     so_pin.size(), padded);
  CK_TOKEN_INFO info;
  // Read again after C_InitToken, since the serial number is given out at initialization and later
  // lookups depend on it.
  if (rv == CKR_OK) rv = functions_->C_GetTokenInfo(slot, &info);
  if (rv != CKR_OK) {
    ADD_FAILURE() << "C_InitToken: 0x" << std::hex << rv;
    return token;
  }
  Token made;
  made.label = label;
  made.user_pin = user_pin;
  made.so_pin = so_pin_text;
  made.serial.assign(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber);
  // An empty user PIN leaves the token without one. ResetUserPin finds the slot by serial, so
  // `made` must be filled in first.
  if (!user_pin.empty() && !ResetUserPin(made)) return token;
  return made;
}

// Unlike FindSlot, this does not leave out tokens that are not initialized. The module has to be
// open.
std::vector<std::string> Cryptoki::SerialsInSlotOrder() {
  std::vector<std::string> serials;
  for (CK_SLOT_ID slot : SlotList(functions_, CK_TRUE)) {
    CK_TOKEN_INFO info;
    if (functions_->C_GetTokenInfo(slot, &info) == CKR_OK)
      serials.emplace_back(reinterpret_cast<const char*>(info.serialNumber),
                           sizeof info.serialNumber);
  }
  return serials;
}

// Opens a read-write session logged in as the user, or returns 0 after reporting a failure. The
// caller hands a non-zero result to EndSession.
CK_SESSION_HANDLE Cryptoki::UserSession(const Token& token) {
  CK_SLOT_ID slot = SlotOf(token);
  if (slot == CK_UNAVAILABLE_INFORMATION) {
    ADD_FAILURE() << "token '" << token.label << "' not found";
    return 0;
  }
  CK_SESSION_HANDLE session = 0;
  CK_RV rv = functions_->C_OpenSession(slot, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr,
                                       &session);
  if (rv != CKR_OK) {
    ADD_FAILURE() << "C_OpenSession: 0x" << std::hex << rv;
    return 0;
  }
  // A copy, because C_Login takes a non-const pointer.
  std::string pin = token.user_pin;
  rv = functions_->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()),
                           pin.size());
  // The login belongs to the token, not the session, so an earlier one still in force serves here
  // as well.
  if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) {
    ADD_FAILURE() << "C_Login: 0x" << std::hex << rv;
    functions_->C_CloseSession(session);
    return 0;
  }
  return session;
}

void Cryptoki::EndSession(CK_SESSION_HANDLE session) {
  // Logging out ends the login for all of this process's sessions on the token, including sessions
  // opened elsewhere.
  functions_->C_Logout(session);
  functions_->C_CloseSession(session);
}

// Returns ~0UL when the session's state cannot be read.
CK_STATE Cryptoki::SessionState(CK_SESSION_HANDLE session) {
  CK_SESSION_INFO info;
  return functions_->C_GetSessionInfo(session, &info) == CKR_OK ? info.state : ~0UL;
}

// Creates the private and then the public object from the key's numbers, both under one label.
bool Cryptoki::ImportKeyPair(const Token& token, const std::string& label, EVP_PKEY* key) {
  CK_SESSION_HANDLE session = UserSession(token);
  if (session == 0) return false;
  Bytes n = BigNumber(key, OSSL_PKEY_PARAM_RSA_N), e = BigNumber(key, OSSL_PKEY_PARAM_RSA_E),
        d = BigNumber(key, OSSL_PKEY_PARAM_RSA_D), p = BigNumber(key, OSSL_PKEY_PARAM_RSA_FACTOR1),
        q = BigNumber(key, OSSL_PKEY_PARAM_RSA_FACTOR2),
        dp = BigNumber(key, OSSL_PKEY_PARAM_RSA_EXPONENT1),
        dq = BigNumber(key, OSSL_PKEY_PARAM_RSA_EXPONENT2),
        qi = BigNumber(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  const CK_OBJECT_CLASS private_class = CKO_PRIVATE_KEY, public_class = CKO_PUBLIC_KEY;
  const CK_KEY_TYPE rsa = CKK_RSA;
  // Both halves carry the same id, which ties them together; GenerateKeyPair uses another one.
  const Bytes id = {0x01};
  CK_ATTRIBUTE private_key[] = {
      Attr(CKA_CLASS, &private_class, sizeof private_class),
      Attr(CKA_KEY_TYPE, &rsa, sizeof rsa),
      Attr(CKA_TOKEN, &kTrue, 1),
      Attr(CKA_PRIVATE, &kTrue, 1),
      Attr(CKA_SENSITIVE, &kTrue, 1),
      Attr(CKA_SIGN, &kTrue, 1),
      Attr(CKA_DECRYPT, &kTrue, 1),
      Attr(CKA_LABEL, label),
      Attr(CKA_ID, id),
      Attr(CKA_MODULUS, n),
      Attr(CKA_PUBLIC_EXPONENT, e),
      Attr(CKA_PRIVATE_EXPONENT, d),
      Attr(CKA_PRIME_1, p),
      Attr(CKA_PRIME_2, q),
      Attr(CKA_EXPONENT_1, dp),
      Attr(CKA_EXPONENT_2, dq),
      Attr(CKA_COEFFICIENT, qi),
  };
  CK_ATTRIBUTE public_key[] = {
      Attr(CKA_CLASS, &public_class, sizeof public_class),
      Attr(CKA_KEY_TYPE, &rsa, sizeof rsa),
      Attr(CKA_TOKEN, &kTrue, 1),
      Attr(CKA_PRIVATE, &kFalse, 1),
      Attr(CKA_VERIFY, &kTrue, 1),
      Attr(CKA_ENCRYPT, &kTrue, 1),
      Attr(CKA_LABEL, label),
      Attr(CKA_ID, id),
      Attr(CKA_MODULUS, n),
      Attr(CKA_PUBLIC_EXPONENT, e),
  };
  CK_OBJECT_HANDLE object = 0;
  CK_RV rv = functions_->C_CreateObject(session, private_key,
                                        sizeof private_key / sizeof private_key[0], &object);
  if (rv == CKR_OK)
    rv = functions_->C_CreateObject(session, public_key, sizeof public_key / sizeof public_key[0],
                                    &object);
  // Wiped only after both objects are made, since the templates point into these buffers. The
  // modulus and public exponent are not secret.
  for (Bytes* secret : {&d, &p, &q, &dp, &dq, &qi}) OPENSSL_cleanse(secret->data(), secret->size());
  // Run before the result is looked at, so a failed import closes its session too.
  EndSession(session);
  if (rv != CKR_OK) ADD_FAILURE() << "C_CreateObject (key pair): 0x" << std::hex << rv;
  return rv == CKR_OK;
}

// The module makes the pair itself, so the private key never passes through this process's OpenSSL
// objects.
bool Cryptoki::GenerateKeyPair(const Token& token, const std::string& label, CK_ULONG bits) {
  CK_SESSION_HANDLE session = UserSession(token);
  if (session == 0) return false;
  // 65537, big-endian.
  const CK_BYTE exponent[] = {0x01, 0x00, 0x01};
  const Bytes id = {0x02};
  CK_ATTRIBUTE public_key[] = {
      Attr(CKA_TOKEN, &kTrue, 1),
      Attr(CKA_PRIVATE, &kFalse, 1),
      Attr(CKA_VERIFY, &kTrue, 1),
      Attr(CKA_ENCRYPT, &kTrue, 1),
      Attr(CKA_LABEL, label),
      Attr(CKA_ID, id),
      Attr(CKA_MODULUS_BITS, &bits, sizeof bits),
      Attr(CKA_PUBLIC_EXPONENT, exponent, 3),
  };
  CK_ATTRIBUTE private_key[] = {
      Attr(CKA_TOKEN, &kTrue, 1), Attr(CKA_PRIVATE, &kTrue, 1), Attr(CKA_SENSITIVE, &kTrue, 1),
      Attr(CKA_SIGN, &kTrue, 1),  Attr(CKA_DECRYPT, &kTrue, 1), Attr(CKA_LABEL, label),
      Attr(CKA_ID, id),
  };
  CK_MECHANISM mechanism = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE public_handle = 0, private_handle = 0;
  CK_RV rv = functions_->C_GenerateKeyPair(
      session, &mechanism, public_key, sizeof public_key / sizeof public_key[0], private_key,
      sizeof private_key / sizeof private_key[0], &public_handle, &private_handle);
  EndSession(session);
  if (rv != CKR_OK) ADD_FAILURE() << "C_GenerateKeyPair: 0x" << std::hex << rv;
  return rv == CKR_OK;
}

// Parses the certificate first, because the object needs its subject and issuer names as separate
// attributes, and bad input then fails before a session is opened.
bool Cryptoki::ImportCertificate(const Token& token, const std::string& label, const Bytes& der) {
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert == nullptr) {
    ADD_FAILURE() << "not a certificate";
    return false;
  }
  auto name_der = [](X509_NAME* name) {
    unsigned char* out = nullptr;
    int n = i2d_X509_NAME(name, &out);
    Bytes b;
    if (n > 0) b.assign(out, out + n);
    OPENSSL_free(out);
    return b;
  };
  Bytes subject = name_der(X509_get_subject_name(cert));
  Bytes issuer = name_der(X509_get_issuer_name(cert));
  // Both names are copies by now, so the parsed certificate can go.
  X509_free(cert);
  CK_SESSION_HANDLE session = UserSession(token);
  if (session == 0) return false;
  const CK_OBJECT_CLASS cert_class = CKO_CERTIFICATE;
  const CK_CERTIFICATE_TYPE x509 = CKC_X_509;
  CK_ATTRIBUTE attrs[] = {
      Attr(CKA_CLASS, &cert_class, sizeof cert_class),
      Attr(CKA_CERTIFICATE_TYPE, &x509, sizeof x509),
      Attr(CKA_TOKEN, &kTrue, 1),
      Attr(CKA_PRIVATE, &kFalse, 1),
      Attr(CKA_LABEL, label),
      Attr(CKA_SUBJECT, subject),
      Attr(CKA_ISSUER, issuer),
      Attr(CKA_VALUE, der),
  };
  CK_OBJECT_HANDLE object = 0;
  CK_RV rv = functions_->C_CreateObject(session, attrs, sizeof attrs / sizeof attrs[0], &object);
  EndSession(session);
  if (rv != CKR_OK) ADD_FAILURE() << "C_CreateObject (certificate): 0x" << std::hex << rv;
  return rv == CKR_OK;
}

SigningObjects MakeSigningObjects(int bits, const CertificateRequest& request) {
  SigningObjects out;
  out.key = MakeRsaKey(bits);
  // The caller gets an empty `key` here, which ImportSigningObjects turns into false.
  if (!out.key) {
    ADD_FAILURE() << "RSA key generation failed";
    return out;
  }
  out.certificate = MakeCertificate(out.key.get(), request);
  // Marks the test as failed but goes on, so the key is returned even without a certificate.
  EXPECT_FALSE(out.certificate.empty());
  return out;
}

bool Cryptoki::ImportSigningObjects(const Token& token, const std::string& container,
                                    const SigningObjects& objects) {
  // Stops at the first failure: the certificate is not imported when the key pair was refused.
  return objects.key &&
         ImportKeyPair(token, ObjectLabel(container, "RSAKey2"), objects.key.get()) &&
         ImportCertificate(token, ObjectLabel(container, "Cert2"), objects.certificate);
}

// Returns the objects even if the import failed; the failure shows in the test result, not in the
// return value.
SigningObjects Cryptoki::AddSigningObjects(const Token& token, const std::string& container,
                                           int bits, const CertificateRequest& request) {
  SigningObjects out = MakeSigningObjects(bits, request);
  EXPECT_TRUE(ImportSigningObjects(token, container, out));
  return out;
}

// True means that the search ran, even with no match, so callers also check `count`. `object` is
// set only when something was found.
bool Cryptoki::FindFirst(CK_SESSION_HANDLE session, CK_OBJECT_CLASS object_class,
                         const std::string& label, CK_OBJECT_HANDLE* object, CK_ULONG* count) {
  CK_ATTRIBUTE search[] = {Attr(CKA_CLASS, &object_class, sizeof object_class),
                           Attr(CKA_LABEL, label)};
  // Bounds the count as well: 20 matching objects are reported as 16.
  CK_OBJECT_HANDLE handles[16];
  *count = 0;
  if (functions_->C_FindObjectsInit(session, search, 2) != CKR_OK) return false;
  CK_RV rv = functions_->C_FindObjects(session, handles, 16, count);
  // Ends the search even after an error, since a session allows one active search at a time.
  functions_->C_FindObjectsFinal(session);
  if (rv != CKR_OK) return false;
  if (*count > 0) *object = handles[0];
  return true;
}

// Zero also stands for a failed login or search. Logging in first makes private objects visible to
// the count.
CK_ULONG Cryptoki::CountObjects(const Token& token, CK_OBJECT_CLASS object_class,
                                const std::string& label) {
  CK_SESSION_HANDLE session = UserSession(token);
  if (session == 0) return 0;
  CK_OBJECT_HANDLE object = 0;
  CK_ULONG count = 0;
  FindFirst(session, object_class, label, &object, &count);
  EndSession(session);
  return count;
}

// Reads from the first match when several objects share the label. An empty result can mean no
// object, no such attribute or a value the token does not reveal.
Bytes Cryptoki::GetAttribute(const Token& token, CK_OBJECT_CLASS object_class,
                             const std::string& label, CK_ATTRIBUTE_TYPE type) {
  Bytes out;
  CK_SESSION_HANDLE session = UserSession(token);
  if (session == 0) return out;
  CK_OBJECT_HANDLE object = 0;
  CK_ULONG count = 0;
  if (FindFirst(session, object_class, label, &object, &count) && count > 0) {
    // With a null pointer the first call returns only the length; the second fills the buffer.
    CK_ATTRIBUTE a = {type, nullptr, 0};
    if (functions_->C_GetAttributeValue(session, object, &a, 1) == CKR_OK &&
        a.ulValueLen != CK_UNAVAILABLE_INFORMATION) {
      out.resize(a.ulValueLen);
      a.pValue = out.data();
      if (functions_->C_GetAttributeValue(session, object, &a, 1) != CKR_OK) out.clear();
    }
  }
  EndSession(session);
  return out;
}

// Takes the first initialized token in slot order. The PINs are stored, not tried, so a wrong one
// shows only at a later login.
Token Cryptoki::FindToken(const std::string& user_pin, const std::string& so_pin) {
  Token token;
  if (!is_open()) return token;
  for (CK_SLOT_ID slot : SlotList(functions_, CK_TRUE)) {
    CK_TOKEN_INFO info;
    if (functions_->C_GetTokenInfo(slot, &info) != CKR_OK ||
        (info.flags & CKF_TOKEN_INITIALIZED) == 0)
      continue;
    token.label.assign(reinterpret_cast<const char*>(info.label), sizeof info.label);
    // Removes the blank padding. For a label of blanks only, the search gives npos, and npos + 1
    // wraps to 0, which erases everything.
    token.label.erase(token.label.find_last_not_of(' ') + 1);
    token.serial.assign(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber);
    token.user_pin = user_pin;
    token.so_pin = so_pin;
    break;
  }
  return token;
}

// Zero also means that the token was not found or could not be read.
CK_FLAGS Cryptoki::Flags(const Token& token) {
  CK_SLOT_ID slot = SlotOf(token);
  CK_TOKEN_INFO info;
  if (slot == CK_UNAVAILABLE_INFORMATION || functions_->C_GetTokenInfo(slot, &info) != CKR_OK)
    return 0;
  return info.flags;
}

// Destroys the objects the user can see; the token itself and its PINs stay. A token without
// objects gives true.
bool Cryptoki::ClearToken(const Token& token) {
  CK_SESSION_HANDLE session = UserSession(token);
  if (session == 0) return false;
  std::vector<CK_OBJECT_HANDLE> objects;
  // An empty template matches every visible object.
  CK_RV rv = functions_->C_FindObjectsInit(session, nullptr, 0);
  if (rv == CKR_OK) {
    CK_OBJECT_HANDLE batch[64];
    CK_ULONG n = 0;
    // Reads until a batch comes back empty: 100 objects arrive as 64, 36 and 0. Handles are
    // collected first, so nothing is destroyed while the search is active.
    while ((rv = functions_->C_FindObjects(session, batch, 64, &n)) == CKR_OK && n > 0)
      objects.insert(objects.end(), batch, batch + n);
    functions_->C_FindObjectsFinal(session);
  }
  // After the first failure `rv` keeps its code and the remaining objects are left alone.
  for (CK_OBJECT_HANDLE object : objects)
    if (rv == CKR_OK) rv = functions_->C_DestroyObject(session, object);
  EndSession(session);
  if (rv != CKR_OK) ADD_FAILURE() << "clearing the token: 0x" << std::hex << rv;
  return rv == CKR_OK;
}

namespace {

// The pointer goes into the string's own buffer, so the string has to outlive the call.
CK_UTF8CHAR_PTR Text(std::string& s) { return reinterpret_cast<CK_UTF8CHAR_PTR>(s.data()); }

}  // namespace

// Logs in as security officer and sets the user PIN to `token.user_pin`, with no need for the old
// one.
bool Cryptoki::ResetUserPin(const Token& token) {
  CK_SLOT_ID slot = SlotOf(token);
  CK_SESSION_HANDLE session = 0;
  std::string so_pin = token.so_pin, pin = token.user_pin;
  // A missing slot becomes an error code, so both cases run through the same checks and the same
  // report below.
  CK_RV rv = slot == CK_UNAVAILABLE_INFORMATION
                 ? CKR_SLOT_ID_INVALID
                 : functions_->C_OpenSession(slot, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr,
                                             nullptr, &session);
  if (rv == CKR_OK) rv = functions_->C_Login(session, CKU_SO, Text(so_pin), so_pin.size());
  if (rv == CKR_OK) {
    rv = functions_->C_InitPIN(session, Text(pin), pin.size());
    functions_->C_Logout(session);
  }
  // Still 0 when no session was opened; then there is nothing to close.
  if (session != 0) functions_->C_CloseSession(session);
  if (rv != CKR_OK) ADD_FAILURE() << "SO login / C_InitPIN: 0x" << std::hex << rv;
  return rv == CKR_OK;
}

// PKCS#11 can change a label only by initializing the token again, which destroys its objects and
// shuts out the user until the PIN is set anew. The code is returned without a test failure, so
// the caller judges it.
CK_RV Cryptoki::Relabel(Token* token, const char label[32]) {
  CK_SLOT_ID slot = SlotOf(*token);
  if (slot == CK_UNAVAILABLE_INFORMATION) return CKR_SLOT_ID_INVALID;
  std::string so_pin = token->so_pin;
  // 32 bytes and a zero: p11-kit's client reads the label as a C string
  // (strlen), beyond the 32 bytes the standard gives it.
  CK_UTF8CHAR padded[33] = {};
  // Reads exactly 32 bytes, so `label` must already be padded; the 33rd byte stays zero.
  std::memcpy(padded, label, 32);
  CK_RV rv = functions_->C_InitToken(slot, Text(so_pin), so_pin.size(), padded);
  // Keeps all 32 bytes with their blanks, unlike FindToken, which trims them.
  if (rv == CKR_OK) token->label.assign(label, 32);
  return rv;
}

// Decrypts with the private key of that label; a failure at any step gives an empty result.
Bytes Cryptoki::Decrypt(const Token& token, const std::string& label, const Bytes& cipher) {
  Bytes out;
  CK_SESSION_HANDLE session = UserSession(token);
  if (session == 0) return out;
  CK_OBJECT_HANDLE key = 0;
  CK_ULONG count = 0;
  CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
  // Enough for RSA keys of up to 4096 bits. `n` passes this room in and brings the real length
  // back.
  out.resize(512);
  CK_ULONG n = out.size();
  // Exactly one key must match, so a duplicate label counts as a failure instead of an arbitrary
  // choice.
  if (!FindFirst(session, CKO_PRIVATE_KEY, label, &key, &count) || count != 1 ||
      functions_->C_DecryptInit(session, &mechanism, key) != CKR_OK ||
      functions_->C_Decrypt(session, const_cast<uint8_t*>(cipher.data()), cipher.size(), out.data(),
                            &n) != CKR_OK)
    n = 0;
  out.resize(n);
  EndSession(session);
  return out;
}

}  // namespace zt
