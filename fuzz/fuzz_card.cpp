// ZUL_AppWriteCard on the scripted provider. The harness holds a KMS key
// pair of its own and builds each format-2 envelope itself: the session key
// sealed under the token's signing key, the delivered private key enciphered
// with it, and the KMS signature over both. Patches from the input change
// the session key, the delivered key, the sealed parts, the certificates
// and the KMS key before the envelope is signed (or after, for the envelope
// itself), so that patched keys pass the signature check and reach the
// opening and the writing. Whatever the input, no session or context
// outlives the call; an issued card holds exactly what was given, with an
// encryption key that belongs to its certificate; and an untouched card
// always issues.
//
// Input, after the path byte (fuzz_paths.h):
//   byte 0  bits 0-1 the symmetric path (0 and 1: deciphered on the token
//           with key type A or B; 2 and 3: in software); bit 2 the KMS key
//           given as its certificate; bit 3 a wrong PIN; bit 4 the 2048-bit
//           encryption pair; bit 5 the delivered key belongs to no
//           certificate given; bit 6 old card objects on the token
//   byte 1  the session key's length (0 stands for 16, else the value % 41)
//   byte 2  the objects issued (CardObjectMask, low five bits; 0 all)
//   faults  a count byte (at most 3), each: function, nth call, answer (an
//           answer of CKR_OK makes the call do nothing)
//   patches a count byte (at most 6), each: a byte (low four bits the
//           target, bits 4-5 the change: xor, cut, insert, set), a two-byte
//           offset (big-endian, taken modulo the length plus one) and a value
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ROZEDORIVez.h"
#include "crypto/digest.h"
#include "crypto/pkcs1.h"
#include "crypto/rsa.h"
#include "crypto/symm.h"
#include "encoding/base64.h"
#include "encoding/certinfo.h"
#include "encoding/der.h"
#include "fuzz_paths.h"
#include "fuzz_token.h"
#include "token/objects.h"
#include "token/provider_table.h"
#include "token/session.h"
#include "token/write.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kContainer[] = "OPER";
constexpr char kPin[] = "123456";
constexpr uint32_t kAllObjects = zul::kMaskCaCert | zul::kMaskSigningCert | zul::kMaskSigningKey |
                                 zul::kMaskEncryptionCert | zul::kMaskEncryptionKey;

const char* const kFunctions[] = {"C_GetSlotList",
                                  "C_GetTokenInfo",
                                  "C_OpenSession",
                                  "C_Login",
                                  "C_FindObjectsInit",
                                  "C_FindObjects",
                                  "C_FindObjectsFinal",
                                  "C_GetAttributeValue",
                                  "C_SetAttributeValue",
                                  "C_CreateObject",
                                  "C_DestroyObject",
                                  "C_DecryptInit",
                                  "C_Decrypt",
                                  "C_DecryptUpdate",
                                  "C_DecryptFinal",
                                  "C_EncryptInit",
                                  "C_Encrypt",
                                  "C_SignInit",
                                  "C_Sign",
                                  "C_Logout",
                                  "C_CloseSession"};
constexpr size_t kFunctionCount = sizeof kFunctions / sizeof kFunctions[0];
constexpr size_t kClosingFunctions = 2;  // the last two

const CK_RV kAnswers[] = {CKR_GENERAL_ERROR,          CKR_BUFFER_TOO_SMALL,      CKR_DEVICE_REMOVED,
                          CKR_SESSION_HANDLE_INVALID, CKR_USER_NOT_LOGGED_IN,    CKR_DEVICE_ERROR,
                          CKR_ARGUMENTS_BAD,          CKR_TEMPLATE_INCONSISTENT, CKR_OK};

// Where a patch lands.
enum Target : unsigned {
  kSessionKey,    // before it is sealed
  kDeliveredKey,  // the DER private key, before it is padded and enciphered
  kSealedKey,     // the sealed session key, before signing
  kKeyCipher,     // the enciphered private key, before signing
  kEnvelope,      // the whole envelope, after signing
  kCaCert,
  kEncryptionCert,
  kSigningCert,
  kKmsKey,  // the bare key or the certificate, whichever is given
  kTargets
};

Bytes ReadFixture(const char* name) {
  const std::string path = std::string(ZUL_FUZZ_CARD_FIXTURES) + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "fuzz_card: cannot read %s\n", path.c_str());
    std::abort();
  }
  Bytes b;
  uint8_t buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) b.insert(b.end(), buffer, buffer + n);
  std::fclose(f);
  return b;
}

// A DER private key split into its parts.
struct PrivateKey {
  Bytes der;
  uint8_t parts[zul::kRsaComponentBufferSize];
  zul::RSAKeyPartTable table;
  Bytes Part(int i) const {
    const uint8_t* at = parts + (table[i] >> 16);
    return Bytes(at, at + (table[i] & 0xFFFF));
  }
  explicit PrivateKey(const char* name) : der(ReadFixture(name)), parts(), table() {
    uint32_t length = sizeof parts;
    if (zul::GetRSAPrivateKey(der.data(), static_cast<uint32_t>(der.size()), parts, &length,
                              table) != 0)
      std::abort();
  }
};

void Append(Bytes* to, const Bytes& b) { to->insert(to->end(), b.begin(), b.end()); }

// A DER element of `tag` around `value`.
Bytes Element(uint8_t tag, const Bytes& value) {
  Bytes out{tag};
  const size_t n = value.size();
  if (n >= 0x100) {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(n >> 8));
  } else if (n >= 0x80) {
    out.push_back(0x81);
  }
  out.push_back(static_cast<uint8_t>(n));
  Append(&out, value);
  return out;
}

// DER RSAPublicKey of a modulus, e = 65537.
Bytes PublicKeyOf(Bytes modulus) {
  if (!modulus.empty() && (modulus[0] & 0x80)) modulus.insert(modulus.begin(), 0);
  Bytes body = Element(0x02, modulus);
  Append(&body, Element(0x02, Bytes{1, 0, 1}));
  return Element(0x30, body);
}

// Leading zero bytes off, so that moduli compare whatever their sign byte.
Bytes Unsigned(const uint8_t* p, size_t n) {
  while (n > 0 && *p == 0) ++p, --n;
  return Bytes(p, p + n);
}

// The modulus of a DER RSAPublicKey, or nothing.
Bytes KeyModulus(const uint8_t* key, uint32_t key_length) {
  uint32_t value_length = 0, total = 0;
  if (zul::getTVL(key, key_length, nullptr, &value_length, &total) != 0) return {};
  const uint32_t header = total - value_length;
  uint8_t modulus[1024];
  uint32_t modulus_length = sizeof modulus;
  if (zul::getTVL(key + header, key_length - header, modulus, &modulus_length, &total) != 0)
    return {};
  return Unsigned(modulus, modulus_length);
}

// The modulus of a DER certificate's public key, or nothing.
Bytes CertificateModulus(const Bytes& cert) {
  uint8_t key[1024];
  uint32_t key_length = sizeof key, number = 0;
  if (zul::Crypt_GetCertInfo(cert.data(), static_cast<uint32_t>(cert.size()), zul::kItemPublicKey,
                             &number, key, &key_length) != 0)
    return {};
  return KeyModulus(key, key_length);
}

// Everything read once: the token's key pair, the card's certificates, the
// pairs that can be delivered and the harness's own KMS key pair (a fixture
// key that signs nothing else) as a bare key and inside a certificate.
struct Fixtures {
  PrivateKey token{"token_key.der"};
  PrivateKey kms{"other_key.der"};
  Bytes token_public = PublicKeyOf(token.Part(0));
  Bytes sign_cert = ReadFixture("sign_cert.der");
  Bytes ca_cert = ReadFixture("ca_cert.der");
  Bytes enc_key = ReadFixture("enc_key.der");
  Bytes enc_cert = ReadFixture("enc_cert.der");
  Bytes enc2048_key = ReadFixture("enc2048_key.der");
  Bytes enc2048_cert = ReadFixture("enc2048_cert.der");
  Bytes kms_public = PublicKeyOf(kms.Part(0));
  Bytes kms_cert;

  Fixtures() {
    // The fixture KMS certificate with the harness's modulus in place of its
    // own (both 1024 bits, so the encoding keeps its lengths).
    kms_cert = ReadFixture("kms_cert.der");
    const Bytes kms_pub = ReadFixture("kms_pub.der");
    const Bytes theirs = KeyModulus(kms_pub.data(), static_cast<uint32_t>(kms_pub.size()));
    const Bytes ours = kms.Part(0);
    if (theirs.size() != ours.size()) std::abort();
    bool replaced = false;
    for (size_t i = 0; i + theirs.size() <= kms_cert.size() && !replaced; ++i)
      if (std::memcmp(kms_cert.data() + i, theirs.data(), theirs.size()) == 0) {
        std::memcpy(kms_cert.data() + i, ours.data(), ours.size());
        replaced = true;
      }
    if (!replaced || CertificateModulus(kms_cert) != Unsigned(ours.data(), ours.size()))
      std::abort();
  }
};

const Fixtures& Material() {
  static const Fixtures* f = new Fixtures();
  return *f;
}

// The KMS signature: SHA-1, PKCS#1 v1.5, with the harness's key.
Bytes KmsSign(const Bytes& data) {
  const PrivateKey& key = Material().kms;
  const zul::Pkcs1Digest* sha1 = zul::FindPkcs1Digest(zul::kDigestSha1);
  uint8_t digest[20];
  zul::SoftWare_SHA1_Digest(data.data(), data.size(), digest);
  const uint32_t k = key.table[0] & 0xFFFF;
  uint8_t block[512], signature[512];
  zul::Pkcs1SignatureBlock(k, sha1->prefix, sha1->prefix_length, digest, sizeof digest, block);
  uint32_t length = sizeof signature;
  if (zul::RSAPrikeyOperationParts(key.parts, key.table, block, k, signature, &length) != 0)
    std::abort();
  return Bytes(signature, signature + length);
}

// Applies one patch; true when it changed the bytes.
bool Patch(Bytes* b, unsigned change, size_t offset, uint8_t value) {
  const size_t at = offset % (b->size() + 1);
  switch (change) {
    case 0:
      if (at == b->size() || value == 0) return false;
      (*b)[at] ^= value;
      return true;
    case 1:
      if (at == b->size()) return false;
      b->resize(at);
      return true;
    case 2:
      b->insert(b->begin() + static_cast<std::ptrdiff_t>(at), value);
      return true;
    default:
      if (at == b->size() || (*b)[at] == value) return false;
      (*b)[at] = value;
      return true;
  }
}

// One change the input asks for: which input, what kind, where, and the byte.
struct InputPatch {
  unsigned target, change;
  size_t offset;
  uint8_t value;
};

std::string Text(const Bytes& b) {
  std::string out(b.size() * 4 / 3 + 8, '\0');
  uint32_t length = static_cast<uint32_t>(out.size());
  if (zul::Crypt_EncodePEMBlock(b.data(), static_cast<uint32_t>(b.size()), &out[0], &length) != 0)
    std::abort();
  out.resize(length);
  return out;
}

uint32_t Length(const std::string& s) { return static_cast<uint32_t>(s.size()); }

// One object on the scripted token as the checks read it.
struct Found {
  CK_OBJECT_HANDLE handle;
  CK_ULONG object_class;
  std::string label;
  Bytes value, modulus;
};

CK_ULONG UlongOf(const SP_Attr& a) {
  CK_ULONG v = 0;
  if (a.value != nullptr && a.value_length == sizeof v) std::memcpy(&v, a.value, sizeof v);
  return v;
}

std::vector<Found> Objects(const SP_Control& control, CK_SLOT_ID slot) {
  std::vector<CK_OBJECT_HANDLE> handles(control.ListObjects(slot, nullptr, 0));
  handles.resize(control.ListObjects(slot, handles.data(), handles.size()));
  std::vector<Found> all;
  for (CK_OBJECT_HANDLE h : handles) {
    const SP_Attr* attrs = nullptr;
    CK_ULONG count = 0;
    if (control.GetObject(h, &attrs, &count) != CKR_OK) std::abort();
    Found f{h, CK_UNAVAILABLE_INFORMATION, {}, {}, {}};
    for (CK_ULONG i = 0; i < count; ++i) {
      const SP_Attr& a = attrs[i];
      const uint8_t* v = a.value;
      const size_t n = v != nullptr ? a.value_length : 0;
      if (a.type == CKA_CLASS) f.object_class = UlongOf(a);
      if (a.type == CKA_LABEL) f.label.assign(reinterpret_cast<const char*>(v), n);
      if (a.type == CKA_VALUE) f.value.assign(v, v + n);
      if (a.type == CKA_MODULUS) f.modulus = Unsigned(v, n);
    }
    all.push_back(f);
  }
  return all;
}

std::vector<const Found*> Under(const std::vector<Found>& all, const char* suffix,
                                CK_ULONG object_class) {
  const std::string label = std::string(kContainer) + "&" + suffix;
  std::vector<const Found*> out;
  for (const Found& f : all)
    if (f.label == label && f.object_class == object_class) out.push_back(&f);
  return out;
}

// A certificate as the card writes it: measured by its 30 82 header.
Bytes Measured(const Bytes& cert) {
  if (cert.size() < 4) return cert;
  const size_t n = (size_t{cert[2]} << 8 | cert[3]) + 4;
  return Bytes(cert.begin(), cert.begin() + static_cast<std::ptrdiff_t>(std::min(n, cert.size())));
}

CK_OBJECT_HANDLE AddKey(const SP_Control& control, CK_SLOT_ID slot, const char* suffix,
                        CK_OBJECT_CLASS object_class, const Bytes& modulus,
                        const Bytes& private_exponent) {
  const std::string label = std::string(kContainer) + "&" + suffix;
  const CK_KEY_TYPE rsa = CKK_RSA;
  CK_BBOOL yes = CK_TRUE;
  std::vector<CK_ATTRIBUTE> t = {
      {CKA_CLASS, &object_class, sizeof object_class},
      {CKA_KEY_TYPE, const_cast<CK_KEY_TYPE*>(&rsa), sizeof rsa},
      {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
      {CKA_TOKEN, &yes, 1},
      {CKA_MODULUS, const_cast<uint8_t*>(modulus.data()), modulus.size()},
  };
  if (object_class == CKO_PRIVATE_KEY) {
    t.push_back({CKA_PRIVATE, &yes, 1});
    t.push_back({CKA_SIGN, &yes, 1});
    t.push_back({CKA_DECRYPT, &yes, 1});
    t.push_back({CKA_PRIVATE_EXPONENT, const_cast<uint8_t*>(private_exponent.data()),
                 private_exponent.size()});
  } else {
    t.push_back({CKA_VERIFY, &yes, 1});
    t.push_back({CKA_ENCRYPT, &yes, 1});
  }
  const CK_OBJECT_HANDLE h = control.AddObject(slot, t.data(), t.size());
  if (h == 0) std::abort();
  return h;
}

CK_OBJECT_HANDLE AddCertificate(const SP_Control& control, CK_SLOT_ID slot, const char* suffix,
                                const Bytes& der) {
  const std::string label = std::string(kContainer) + "&" + suffix;
  const CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
  const CK_CERTIFICATE_TYPE type = CKC_X_509;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_ATTRIBUTE t[] = {
      {CKA_CLASS, const_cast<CK_OBJECT_CLASS*>(&cls), sizeof cls},
      {CKA_CERTIFICATE_TYPE, const_cast<CK_CERTIFICATE_TYPE*>(&type), sizeof type},
      {CKA_VALUE, const_cast<uint8_t*>(der.data()), der.size()},
      {CKA_TOKEN, &yes, 1},
      {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
      {CKA_PRIVATE, &no, 1},
  };
  const CK_OBJECT_HANDLE h = control.AddObject(slot, t, sizeof t / sizeof t[0]);
  if (h == 0) std::abort();
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Material();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!zt::TakeCpuPath(&data, &size)) return 0;
  const Fixtures& m = Material();
  zt::Script in(data, size);
  const uint8_t how = in.Byte();
  const uint8_t key_length_byte = in.Byte();
  const uint8_t mask_byte = in.Byte();
  const uint32_t mask = (mask_byte & kAllObjects) != 0 ? (mask_byte & kAllObjects) : kAllObjects;

  const SP_Control& control = zt::FreshProvider("fuzz", kContainer);
  zul::CardObjectMask = mask;
  // The symmetric path of the selection's algorithm word.
  static const uint32_t kSymmetric[] = {1, 2, 4, 4};
  static const uint32_t kKeyTypes[] = {SP_CKK_VENDOR_A, SP_CKK_VENDOR_B, SP_CKK_VENDOR_C,
                                       SP_CKK_VENDOR_C};
  zul::AlgorithmEntry& algorithm = zul::ProviderTable.slot[0].algorithm;
  algorithm.word[0] = 0x10000 | kSymmetric[how & 3];
  algorithm.word[1] = kKeyTypes[how & 3];
  algorithm.word[3] = SP_CKM_VENDOR_ECB;

  bool touched = (how & 8) || (how & 0x20) || (key_length_byte != 0 && key_length_byte % 41 != 16);
  bool closing_fault = false;
  // A fault answering CKR_OK has the call do nothing: the provider lies, and
  // what the card holds afterwards proves nothing about the library.
  bool honest = true;
  const int faults = in.Byte() % 4;
  for (int i = 0; i < faults; ++i) {
    const size_t function = in.Byte() % kFunctionCount;
    const uint8_t nth = in.Byte();
    const CK_RV rv = kAnswers[in.Byte() % (sizeof kAnswers / sizeof kAnswers[0])];
    control.SetFault(kFunctions[function], (nth & 7) + 1u, rv,
                     static_cast<CK_BBOOL>((nth & 8) ? CK_TRUE : CK_FALSE));
    if (function >= kFunctionCount - kClosingFunctions) closing_fault = true;
    if (rv == CKR_OK) honest = false;
    touched = true;
  }
  std::vector<InputPatch> patches;
  const int patch_count = in.Byte() % 7;
  for (int i = 0; i < patch_count; ++i) {
    const uint8_t kind = in.Byte();
    const size_t offset = size_t{in.Byte()} << 8 | in.Byte();
    patches.push_back({(kind & 0xF) % kTargets, (kind >> 4) & 3u, offset, in.Byte()});
  }
  auto patch = [&patches, &touched](Target target, Bytes* b) {
    for (const InputPatch& p : patches)
      if (p.target == target && Patch(b, p.change, p.offset, p.value)) touched = true;
  };

  // The token: its signing key pair, the old signing certificate and, when
  // asked, the old rest of a card.
  const SP_TokenSetup setup = {reinterpret_cast<const CK_BYTE*>("card"),
                               4,
                               reinterpret_cast<const CK_BYTE*>("0001"),
                               4,
                               reinterpret_cast<const CK_BYTE*>(kPin),
                               sizeof kPin - 1,
                               nullptr,
                               0,
                               CK_TRUE,
                               CK_FALSE,
                               0,
                               0,
                               CK_FALSE};
  const CK_SLOT_ID slot = control.AddSlot(&setup);
  if (slot == SP_BAD_SLOT) std::abort();
  const Bytes token_modulus = m.token.Part(0);
  AddKey(control, slot, zul::kSuffixSigningKey, CKO_PRIVATE_KEY, token_modulus, m.token.Part(2));
  AddKey(control, slot, zul::kSuffixSigningKey, CKO_PUBLIC_KEY, token_modulus, {});
  const Bytes stale{0x30, 0};
  const CK_OBJECT_HANDLE old_signing =
      AddCertificate(control, slot, zul::kSuffixSigningCert, stale);
  if (how & 0x40) {
    AddCertificate(control, slot, zul::kSuffixCaCert, stale);
    AddCertificate(control, slot, zul::kSuffixEncryptionCert, stale);
    AddKey(control, slot, zul::kSuffixEncryptionKey, CKO_PRIVATE_KEY, token_modulus,
           m.token.Part(2));
    AddKey(control, slot, zul::kSuffixEncryptionKey, CKO_PUBLIC_KEY, token_modulus, {});
  }

  // The envelope.
  Bytes session_key(key_length_byte == 0 ? 16 : key_length_byte % 41);
  for (size_t i = 0; i < session_key.size(); ++i) session_key[i] = static_cast<uint8_t>(i * 37 + 5);
  patch(kSessionKey, &session_key);
  const bool large = (how & 0x10) != 0;
  Bytes key = (how & 0x20) ? m.token.der : large ? m.enc2048_key : m.enc_key;
  patch(kDeliveredKey, &key);

  Bytes sealed(512);
  uint32_t sealed_length = static_cast<uint32_t>(sealed.size());
  if (zul::Crypt_ExtPubkeyEncrypt(
          m.token_public.data(), static_cast<uint32_t>(m.token_public.size()), session_key.data(),
          static_cast<uint32_t>(session_key.size()), sealed.data(), &sealed_length) != 0)
    sealed_length = 0;
  sealed.resize(sealed_length);
  patch(kSealedKey, &sealed);

  // The cipher uses the first 16 bytes of the session key.
  Bytes cipher_key(session_key);
  cipher_key.resize(16);
  Bytes padded(key);
  padded.resize((padded.size() + 15) / 16 * 16);
  Bytes cipher(padded.size());
  uint32_t cipher_length = static_cast<uint32_t>(cipher.size());
  if (padded.empty() || zul::SoftWare_SMS4_Encrypt(cipher_key.data(), padded.data(),
                                                   static_cast<uint32_t>(padded.size()),
                                                   cipher.data(), &cipher_length) != 0)
    cipher_length = 0;
  cipher.resize(cipher_length);
  patch(kKeyCipher, &cipher);

  Bytes envelope = Element(0x04, sealed);
  Append(&envelope, Element(0x04, cipher));
  Append(&envelope, Element(0x04, KmsSign(envelope)));
  patch(kEnvelope, &envelope);

  Bytes ca = m.ca_cert, enc = large ? m.enc2048_cert : m.enc_cert, sign = m.sign_cert;
  patch(kCaCert, &ca);
  patch(kEncryptionCert, &enc);
  patch(kSigningCert, &sign);
  Bytes kms = (how & 4) ? m.kms_cert : m.kms_public;
  patch(kKmsKey, &kms);

  const std::string ca_text = Text(ca), enc_text = Text(enc), sign_text = Text(sign);
  const std::string kms_text = Text(kms), envelope_text = Text(envelope);
  const char* pin = (how & 8) ? "654321" : kPin;
  const uint32_t code =
      ZUL_AppWriteCard(0x10001, pin, sign_text.data(), Length(sign_text), enc_text.data(),
                       Length(enc_text), ca_text.data(), Length(ca_text), kms_text.data(),
                       Length(kms_text), envelope_text.data(), Length(envelope_text));

  // No session outlives the call, unless closing it was made to fail.
  if (!closing_fault) {
    if (!zt::ContextEmpty()) std::abort();
    for (const zul::SessionPlace& p : zul::SessionTable.place)
      if (p.SessionID != 0) std::abort();
    if (control.SessionCount(slot) != 0) std::abort();
  }
  // An untouched card issues.
  if (!touched && code != 0) {
    std::fprintf(stderr, "fuzz_card: an untouched card failed with 0x%x\n", code);
    std::abort();
  }
  if (code != 0 || !honest) return 0;

  // An issued card holds what was given, once each, and its encryption key
  // belongs to the encryption certificate given (on an honest provider).
  if (control.LoginState(slot) != SP_LOGGED_OUT) std::abort();
  const std::vector<Found> objects = Objects(control, slot);
  struct CertCheck {
    uint32_t bit;
    const char* suffix;
    const Bytes* given;
  } const certs[] = {{zul::kMaskCaCert, zul::kSuffixCaCert, &ca},
                     {zul::kMaskEncryptionCert, zul::kSuffixEncryptionCert, &enc},
                     {zul::kMaskSigningCert, zul::kSuffixSigningCert, &sign}};
  for (const CertCheck& c : certs) {
    if (!(mask & c.bit)) continue;
    const std::vector<const Found*> found = Under(objects, c.suffix, CKO_CERTIFICATE);
    if (found.size() != 1 || found[0]->value != Measured(*c.given)) {
      std::fprintf(stderr, "fuzz_card: %s is not the certificate given\n", c.suffix);
      std::abort();
    }
  }
  if (mask & zul::kMaskSigningCert)
    for (const Found& f : objects)
      if (f.handle == old_signing) std::abort();
  if (mask & zul::kMaskEncryptionKey) {
    const Bytes modulus = CertificateModulus(Measured(enc));
    for (CK_OBJECT_CLASS cls : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY}) {
      const std::vector<const Found*> found = Under(objects, zul::kSuffixEncryptionKey, cls);
      if (found.size() != 1 || modulus.empty() || found[0]->modulus != modulus) {
        std::fprintf(stderr, "fuzz_card: the encryption key does not belong to its certificate\n");
        std::abort();
      }
    }
  }
  return 0;
}
