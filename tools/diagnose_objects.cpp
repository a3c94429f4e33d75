// The objects section: what each configured container holds on a token
// (certificates with their subject and validity, keys with their size and
// usages), logged in when a PIN was given.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diagnosis.h"
#include "pin.h"
#include "return_values.h"
#include "token/objects.h"

namespace zul_tool {
namespace {

// A session on one token, closed (and logged out) when it goes.
struct Session {
  CK_FUNCTION_LIST* f;
  CK_SESSION_HANDLE h = 0;
  bool logged_in = false;
  ~Session() {
    if (h == 0) return;
    if (logged_in) f->C_Logout(h);
    f->C_CloseSession(h);
  }
};

std::vector<CK_OBJECT_HANDLE> Find(Session& s, const std::string& label) {
  std::vector<CK_OBJECT_HANDLE> found;
  CK_ATTRIBUTE t = {CKA_LABEL, const_cast<char*>(label.data()),
                    static_cast<CK_ULONG>(label.size())};
  if (s.f->C_FindObjectsInit(s.h, &t, 1) != CKR_OK) return found;
  CK_OBJECT_HANDLE handles[16];
  CK_ULONG n = 0;
  while (s.f->C_FindObjects(s.h, handles, 16, &n) == CKR_OK && n > 0) {
    found.insert(found.end(), handles, handles + n);
    if (found.size() > 64) break;
  }
  s.f->C_FindObjectsFinal(s.h);
  return found;
}

// One attribute's value; empty when it has none or cannot be read.
Bytes Attribute(Session& s, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
  CK_ATTRIBUTE a = {type, nullptr, 0};
  if (s.f->C_GetAttributeValue(s.h, object, &a, 1) != CKR_OK) return Bytes();
  if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION || a.ulValueLen > 100000) return Bytes();
  Bytes value(a.ulValueLen);
  a.pValue = value.data();
  if (s.f->C_GetAttributeValue(s.h, object, &a, 1) != CKR_OK) return Bytes();
  value.resize(a.ulValueLen);
  return value;
}

CK_ULONG Ulong(Session& s, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_ULONG fallback) {
  const Bytes v = Attribute(s, object, type);
  if (v.size() != sizeof(CK_ULONG)) return fallback;
  CK_ULONG u;
  std::memcpy(&u, v.data(), sizeof u);
  return u;
}

bool Flag(Session& s, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
  const Bytes v = Attribute(s, object, type);
  return v.size() == 1 && v[0] != 0;
}

std::string KeySummary(Session& s, CK_OBJECT_HANDLE h, bool is_private, const Key& key) {
  const CK_ULONG type = Ulong(s, h, CKA_KEY_TYPE, ~0UL);
  std::string line = is_private ? "private key" : "public key";
  line += type == CKK_RSA ? ", RSA" : ", key type " + Hex32(type);
  CK_ULONG bits = Ulong(s, h, CKA_MODULUS_BITS, 0);
  if (bits == 0) bits = static_cast<CK_ULONG>(Stripped(key.modulus).size() * 8);
  if (bits != 0) line += " " + std::to_string(bits) + " bits";
  struct Usage {
    CK_ATTRIBUTE_TYPE type;
    const char* name;
  };
  static const Usage kUsages[] = {{CKA_SIGN, "sign"},       {CKA_VERIFY, "verify"},
                                  {CKA_ENCRYPT, "encrypt"}, {CKA_DECRYPT, "decrypt"},
                                  {CKA_WRAP, "wrap"},       {CKA_UNWRAP, "unwrap"}};
  std::string usages;
  for (const Usage& u : kUsages) {
    if (Flag(s, h, u.type)) usages += (usages.empty() ? "" : " ") + std::string(u.name);
  }
  line += "; usages: " + (usages.empty() ? std::string("none") : usages);
  if (Flag(s, h, CKA_PRIVATE)) line += "; private";
  return line;
}

void Container(Diagnosis* d, Session& s, const std::string& container, const CK_TOKEN_INFO& ti,
               bool doctor) {
  Report& report = d->report;
  const bool list = d->o.objects;
  Print("      container " + container + ":\n", d->o.raw, Encoding::kCodePage936);
  static const char* const kSuffixes[] = {zul::kSuffixCaCert, zul::kSuffixEncryptionCert,
                                          zul::kSuffixSigningCert, zul::kSuffixEncryptionKey,
                                          zul::kSuffixSigningKey};
  SigningObjects signing_objects;
  signing_objects.logged_in = s.logged_in;
  for (const char* suffix : kSuffixes) {
    char label[zul::kMaxLabelLength + 1];
    if (zul::MakeLabel(container.c_str(), suffix, label) == 0) {
      report.Problem("the container name " + container + " is longer than 31 characters",
                     "shorten the container name in the configuration");
      return;
    }
    const bool signing = std::strcmp(suffix, zul::kSuffixSigningKey) == 0 ||
                         std::strcmp(suffix, zul::kSuffixSigningCert) == 0;
    const std::vector<CK_OBJECT_HANDLE> found = Find(s, label);
    if (found.empty()) {
      if (list) report.Line(std::string("        ") + label + ": none");
      continue;
    }
    for (CK_OBJECT_HANDLE h : found) {
      const CK_ULONG cls = Ulong(s, h, CKA_CLASS, ~0UL);
      std::string line = std::string("        ") + label + ": ";
      if (cls == CKO_CERTIFICATE) {
        const Bytes der = Attribute(s, h, CKA_VALUE);
        line += "certificate" + CertificateSummary(der);
        if (std::strcmp(suffix, zul::kSuffixSigningCert) == 0) {
          signing_objects.cert = der;
          ++signing_objects.certs;
        }
      } else if (cls == CKO_PUBLIC_KEY || cls == CKO_PRIVATE_KEY) {
        const bool is_private = cls == CKO_PRIVATE_KEY;
        Key key{Attribute(s, h, CKA_MODULUS), Attribute(s, h, CKA_PUBLIC_EXPONENT)};
        line += KeySummary(s, h, is_private, key);
        if (signing && !key.modulus.empty()) signing_objects.keys.push_back(key);
        if (signing && is_private) signing_objects.private_key_seen = true;
      } else {
        line += "object of class " + Hex32(cls);
      }
      if (list) report.Line(line);
    }
  }
  if (doctor) CheckSigningCertificate(&report, container, ti, signing_objects);
}

}  // namespace

void ReportObjects(Diagnosis* d, const Provider& p, CK_SLOT_ID slot, const CK_TOKEN_INFO& ti,
                   bool doctor) {
  Report& report = d->report;
  Session s{p.functions};
  CK_RV rv = s.f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s.h);
  if (rv != CKR_OK) {
    s.h = 0;
    report.Problem("C_OpenSession on slot " + std::to_string(slot) + " answers " + Rv(rv),
                   "close other programs that use the token, then try again");
    return;
  }
  if (d->o.pin != nullptr && (ti.flags & CKF_USER_PIN_LOCKED) == 0) {
    std::string pin = *d->o.pin;
    rv = s.f->C_Login(s.h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(&pin[0]),
                      static_cast<CK_ULONG>(pin.size()));
    WipeString(&pin);
    if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) {
      s.logged_in = rv == CKR_OK;
      std::printf("      logged in: private objects are shown\n");
    } else {
      report.Problem("login with the PIN given answers " + Rv(rv),
                     rv == CKR_PIN_INCORRECT ? "check the PIN: each wrong one counts "
                                               "towards locking it"
                                             : "check the PIN and the token");
    }
  } else {
    std::printf("      not logged in: private objects are not shown (--login shows them)\n");
  }
  // Each container once, though several entries may name it.
  std::vector<std::string> done;
  for (size_t i : p.entries) {
    const std::string& container = d->entries[i].container;
    bool seen = false;
    for (const std::string& c : done) seen = seen || c == container;
    if (seen) continue;
    done.push_back(container);
    Container(d, s, container, ti, doctor);
  }
}

}  // namespace zul_tool
