// The test key-management system on OpenSSL.
#include "native_kms.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace zt {

namespace {

// Throws when a step failed, so the code after a call may rely on its condition.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test KMS: ") + what);
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// With a null output pointer OpenSSL allocates the buffer itself; the bytes are copied out and the
// buffer goes back through OPENSSL_free. PublicDer and CertDer work the same way.
Bytes PrivateDer(EVP_PKEY* key) {
  unsigned char* out = nullptr;
  int n = i2d_PrivateKey(key, &out);
  Check(n > 0, "i2d_PrivateKey");
  Bytes b(out, out + n);
  OPENSSL_free(out);
  return b;
}

Bytes PublicDer(EVP_PKEY* key) {
  unsigned char* out = nullptr;
  int n = i2d_PublicKey(key, &out);
  Check(n > 0, "i2d_PublicKey");
  Bytes b(out, out + n);
  OPENSSL_free(out);
  return b;
}

// The DER holds just the modulus and exponent and names no algorithm, so the key type is passed
// in. The d2i call moves its pointer forward, hence the local `p`.
Pkey ReadPublic(const Bytes& der) {
  const unsigned char* p = der.data();
  EVP_PKEY* k = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
  Check(k != nullptr, "d2i_PublicKey");
  return Pkey(k);
}

Bytes CertDer(X509* cert) {
  unsigned char* out = nullptr;
  int n = i2d_X509(cert, &out);
  Check(n > 0, "i2d_X509");
  Bytes b(out, out + n);
  OPENSSL_free(out);
  return b;
}

// Issues an X.509 certificate for `subject_key`, signed with `issuer_key`. A null `issuer` makes
// it self-issued: its own subject name becomes the issuer name, as for the CA.
Bytes IssueCertificate(EVP_PKEY* subject_key, const std::string& cn, EVP_PKEY* issuer_key,
                       X509* issuer, long serial, const std::string& device_number = "") {
  X509* c = X509_new();
  Check(c != nullptr, "X509_new");
  // The field counts from zero, so 2 means version 3, the version that allows extensions.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  // Validity starts an hour back, so the certificate already counts as valid on a clock that runs
  // slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 3600L * 24 * 365);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("CN"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Test KMS"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // The subject name has to be complete by now, because a self-issued certificate copies it here.
  X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(c, subject_key);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer ? issuer : c, c, nullptr, nullptr, 0);
  // "hash" digests the public key of the certificate in `ctx`, so X509_set_pubkey must have run
  // before.
  X509_EXTENSION* ski = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_key_identifier, "hash");
  Check(ski != nullptr, "subject key identifier");
  // The certificate takes a copy of the extension, so the original is freed right after.
  X509_add_ext(c, ski, -1);
  X509_EXTENSION_free(ski);
  if (!device_number.empty()) {
    // A DER length below 128 fits in one byte, which is all that is written below.
    Check(device_number.size() < 128, "device number length");
    // Tag 0x13 is PrintableString: the number "A12" becomes 13 03 41 31 32.
    std::string value = "\x13";
    value += static_cast<char>(device_number.size());
    value += device_number;
    ASN1_OBJECT* oid = OBJ_txt2obj("1.3.6.1.4.1.5315.100.5.9", 1);
    ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
    Check(oid && octets &&
              ASN1_OCTET_STRING_set(octets, reinterpret_cast<const unsigned char*>(value.data()),
                                    static_cast<int>(value.size())) == 1,
          "device number");
    X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, oid, 0, octets);
    Check(ext && X509_add_ext(c, ext, -1) == 1, "device number extension");
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(octets);
    ASN1_OBJECT_free(oid);
  }
  // Signing comes last because the signature covers the names, key and extensions set above.
  Check(X509_sign(c, issuer_key, EVP_sha256()) > 0, "X509_sign");
  Bytes der = CertDer(c);
  X509_free(c);
  return der;
}

// The caller owns the result and releases it with X509_free.
X509* ParseCert(const Bytes& der) {
  const unsigned char* p = der.data();
  X509* c = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  Check(c != nullptr, "d2i_X509");
  return c;
}

// Lowest byte first: 0x0102 is appended as 02 01 00 00.
void Le32(Bytes* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Highest byte first, and only the low 16 bits are kept: 0x0180 is appended as 01 80.
void Be16(Bytes* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}
void Append(Bytes* out, const Bytes& b) { out->insert(out->end(), b.begin(), b.end()); }

// Fills with zeros up to the next multiple of 16: 20 bytes become 32, while 32 stay 32.
Bytes Padded(Bytes b) {
  while (b.size() % 16 != 0) b.push_back(0);
  return b;
}

}  // namespace

// Defined here so that the header needs no OpenSSL types. The two keys free themselves; the
// certificate is a raw pointer and needs the destructor.
struct TestKms::Keys {
  Pkey ca;
  Pkey kms;
  X509* ca_cert = nullptr;
  ~Keys() { X509_free(ca_cert); }
};

// The order matters: the CA certificate is issued and parsed back first, since the second
// certificate takes its issuer name from the parsed copy.
TestKms::TestKms(int bits) : keys_(new Keys) {
  keys_->ca.reset(EVP_RSA_gen(static_cast<unsigned>(bits)));
  keys_->kms.reset(EVP_RSA_gen(static_cast<unsigned>(bits)));
  Check(keys_->ca && keys_->kms, "EVP_RSA_gen");
  ca_cert_ = IssueCertificate(keys_->ca.get(), "Test CA", keys_->ca.get(), nullptr, 1);
  keys_->ca_cert = ParseCert(ca_cert_);
  kms_key_ = {PrivateDer(keys_->kms.get()), PublicDer(keys_->kms.get())};
  kms_cert_ = IssueCertificate(keys_->kms.get(), "Test KMS", keys_->ca.get(), keys_->ca_cert, 2);
}

// Placed after the definition of Keys, because the unique_ptr can only delete a complete type.
TestKms::~TestKms() = default;

KmsKeyPair TestKms::MakeKeyPair(int bits) {
  Pkey k(EVP_RSA_gen(static_cast<unsigned>(bits)));
  Check(k != nullptr, "EVP_RSA_gen");
  return {PrivateDer(k.get()), PublicDer(k.get())};
}

// Draws new pairs until one compares greater. `bits` has to match the size of `smaller`, since a
// key with another DER length is drawn again.
KmsKeyPair TestKms::MakeLargerKeyPair(int bits, const KmsKeyPair& smaller) {
  // Both public keys have one DER shape, so their bytes order as the moduli.
  for (;;) {
    KmsKeyPair k = MakeKeyPair(bits);
    if (k.public_key.size() == smaller.public_key.size() && k.public_key > smaller.public_key)
      return k;
  }
}

Bytes TestKms::Certify(const Bytes& public_key, const std::string& common_name,
                       const std::string& device_number) const {
  // Shared by all instances and raised before use, so the first certificate gets 101, clear of the
  // 1 and 2 used in the constructor.
  static long serial = 100;
  Pkey k = ReadPublic(public_key);
  return IssueCertificate(k.get(), common_name, keys_->ca.get(), keys_->ca_cert, ++serial,
                          device_number);
}

// The padding takes at least 11 bytes, so a 2048-bit key seals at most 245 bytes of data.
Bytes TestKms::RsaEncrypt(const Bytes& public_key, const Bytes& data) {
  Pkey k = ReadPublic(public_key);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.get(), nullptr);
  Check(ctx && EVP_PKEY_encrypt_init(ctx) > 0 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0,
        "encrypt init");
  size_t n = 0;
  // The call without an output buffer only reports the room needed; the second call sets `n` to
  // the real length.
  Check(EVP_PKEY_encrypt(ctx, nullptr, &n, data.data(), data.size()) > 0, "encrypt size");
  Bytes out(n);
  Check(EVP_PKEY_encrypt(ctx, out.data(), &n, data.data(), data.size()) > 0, "encrypt");
  out.resize(n);
  EVP_PKEY_CTX_free(ctx);
  return out;
}

Bytes TestKms::Sms4Encrypt(const Bytes& key, const Bytes& data) {
  // The cipher reads the first 16 bytes of the key and ignores further ones.
  Check(key.size() >= 16 && data.size() % 16 == 0, "SM4 input");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Check(ctx && EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr) > 0,
        "SM4 init");
  // Otherwise OpenSSL would add a whole block to data that already ends on a block boundary: 32
  // bytes would become 48.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(data.size() + 16);
  int n = 0, m = 0;
  Check(EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) > 0,
        "SM4 update");
  Check(EVP_EncryptFinal_ex(ctx, out.data() + n, &m) > 0, "SM4 final");
  out.resize(static_cast<size_t>(n + m));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// Signs in one call with RSA's default PKCS#1 v1.5 padding; as in RsaEncrypt, a first call asks
// for the size.
Bytes TestKms::Sign(const Bytes& data) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Check(ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, keys_->kms.get()) > 0,
        "sign init");
  size_t n = 0;
  Check(EVP_DigestSign(ctx, nullptr, &n, data.data(), data.size()) > 0, "sign size");
  Bytes sig(n);
  Check(EVP_DigestSign(ctx, sig.data(), &n, data.data(), data.size()) > 0, "sign");
  sig.resize(n);
  EVP_MD_CTX_free(ctx);
  return sig;
}

// Picks the shortest DER length form: 100 bytes start with 04 64, 200 with 04 81 C8, 300 with 04
// 82 01 2C. The longest form here holds lengths up to 65535.
Bytes TestKms::DerOctets(const Bytes& value) {
  Bytes out{0x04};
  size_t n = value.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(n));
  } else {
    out.push_back(0x82);
    Be16(&out, static_cast<uint32_t>(n));
  }
  Append(&out, value);
  return out;
}

// Seals a session key for the token with RSA, encrypts the private key under that session key with
// SM4, and lays out both parts, with a signature except in format 7.
Bytes TestKms::Envelope(int format, const Bytes& token_public_key, const Bytes& private_key,
                        const EnvelopeOptions& options) const {
  Bytes session_key = options.session_key;
  if (session_key.empty()) {
    session_key.resize(16);
    Check(RAND_bytes(session_key.data(), 16) == 1, "RAND_bytes");
  }
  const Bytes sealed_key = RsaEncrypt(token_public_key, session_key);
  // Works on a copy and flips one bit in the middle byte, so the signature keeps its length and
  // only its verification fails.
  auto broken = [&](Bytes sig) {
    if (options.break_signature) sig[sig.size() / 2] ^= 0x01;
    return sig;
  };
  Bytes out;
  switch (format) {
    case 0: {
      // The delivered key stays `private_key`; only the signed data changes, which gives a
      // well-formed signature over something else.
      const Bytes& signed_key = options.signed_key.empty() ? private_key : options.signed_key;
      // Here the signature travels inside the encrypted part. The two DER lengths show where the
      // real content ends and the zero padding begins.
      Bytes inner = DerOctets(private_key);
      Append(&inner, DerOctets(broken(Sign(signed_key))));
      Append(&out, DerOctets(sealed_key));
      Append(&out, DerOctets(Sms4Encrypt(session_key, Padded(inner))));
      return out;
    }
    case 1: {
      const Bytes cipher = Sms4Encrypt(session_key, Padded(private_key));
      out.push_back(0x01);
      Le32(&out, static_cast<uint32_t>(sealed_key.size()));
      Append(&out, sealed_key);
      Le32(&out, static_cast<uint32_t>(cipher.size()));
      Append(&out, cipher);
      // A filler of `format1_skip` bytes follows its own length; the signature below does not
      // cover it.
      Le32(&out, options.format1_skip);
      out.insert(out.end(), options.format1_skip, 0x5a);
      Bytes trailer(14);
      for (size_t i = 0; i < trailer.size(); ++i) trailer[i] = static_cast<uint8_t>(0xa0 + i);
      // Signs from the first length field to the end of the cipher text, without the leading 0x01.
      // The 9 is that byte plus two 4-byte lengths: with 256 sealed and 1200 cipher bytes this
      // takes offsets 1 to 1464, and the 14 trailer bytes follow.
      Bytes message(out.begin() + 1, out.begin() + 9 + sealed_key.size() + cipher.size());
      Append(&message, trailer);
      const Bytes sig = broken(Sign(message));
      Le32(&out, static_cast<uint32_t>(sig.size()));
      Append(&out, sig);
      Append(&out, trailer);
      return out;
    }
    case 2: {
      Append(&out, DerOctets(sealed_key));
      Append(&out, DerOctets(Sms4Encrypt(session_key, Padded(private_key))));
      // Sign reads `out` before Append extends it, so the signature covers both encoded octet
      // strings, tags and lengths included.
      Append(&out, DerOctets(broken(Sign(out))));
      return out;
    }
    // Both lengths come first, then both parts. There is no signature, so `break_signature` and
    // `signed_key` have no effect.
    case 7: {
      const Bytes cipher = Sms4Encrypt(session_key, Padded(private_key));
      Be16(&out, static_cast<uint32_t>(sealed_key.size()));
      Be16(&out, static_cast<uint32_t>(cipher.size()));
      Append(&out, sealed_key);
      Append(&out, cipher);
      return out;
    }
    default:
      throw std::runtime_error("test KMS: unknown envelope format");
  }
}

Bytes CertificatePublicKey(const Bytes& certificate) {
  X509* c = ParseCert(certificate);
  // The key still belongs to the certificate, so it is encoded before the certificate is freed and
  // not freed itself.
  EVP_PKEY* k = X509_get0_pubkey(c);
  Bytes der = PublicDer(k);
  X509_free(c);
  return der;
}

bool CertificateMatchesKey(const Bytes& certificate, const Bytes& public_key) {
  X509* c = ParseCert(certificate);
  Pkey k = ReadPublic(public_key);
  // Compares the key values, not their encodings; errors give a result other than 1 and count as
  // no match.
  bool same = EVP_PKEY_eq(X509_get0_pubkey(c), k.get()) == 1;
  X509_free(c);
  return same;
}

Bytes CertificateKeyId(const Bytes& certificate) {
  X509* c = ParseCert(certificate);
  const ASN1_OCTET_STRING* id = X509_get0_subject_key_id(c);
  Bytes b;
  if (id) b.assign(id->data, id->data + id->length);
  X509_free(c);
  return b;
}

Bytes RsaPublicKeyFromModulus(Bytes modulus) {
  // A DER INTEGER is signed: a modulus starting with C1 would read as negative, so it becomes 00
  // C1.
  if (!modulus.empty() && (modulus[0] & 0x80)) modulus.insert(modulus.begin(), 0);
  Bytes body = DerElement(0x02, modulus);
  // The bytes 01 00 01 are 65537.
  const Bytes e = DerElement(0x02, Bytes{1, 0, 1});
  body.insert(body.end(), e.begin(), e.end());
  return DerElement(0x30, body);
}

}  // namespace zt
