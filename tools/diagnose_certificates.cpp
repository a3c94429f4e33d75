// Certificates in the report: the one-line summary of any certificate, and
// doctor's checks of a container's signing certificate (present once, in
// its validity period, carrying the public key of the token's key pair).
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "ROZEDORIVez.h"
#include "diagnosis.h"
#include "encoding/certinfo.h"
#include "encoding/der.h"
#include "token/objects.h"

namespace zul_tool {
namespace {

// One certificate item as text (UTF-8 for names); empty when absent.
std::string Item(const Bytes& der, uint32_t item) {
  if (der.empty() || der.size() > 0xFFFFFF) return std::string();
  uint8_t out[1024];
  uint32_t length = sizeof out;
  uint32_t number = 0;
  if (zul::Crypt_GetCertInfo(der.data(), static_cast<uint32_t>(der.size()), item, &number, out,
                             &length) != 0 ||
      length >= sizeof out) {
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(out), length);
}

// "YYYYMMDDHHMMSS" as "YYYY-MM-DD HH:MM:SS".
std::string Time(const std::string& t) {
  if (t.size() != 14) return t;
  return t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2) + " " + t.substr(8, 2) + ":" +
         t.substr(10, 2) + ":" + t.substr(12, 2);
}

// The modulus and exponent of the certificate's RSA public key.
bool CertificateKey(const Bytes& der, Key* key) {
  const std::string spki = Item(der, zul::kItemPublicKey);
  if (spki.empty()) return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(spki.data());
  uint8_t sequence[1100];
  uint32_t sequence_length = sizeof sequence, total = 0;
  if (zul::getTVL(p, spki.size(), sequence, &sequence_length, &total) != 0) return false;
  uint8_t value[600];
  uint32_t value_length = sizeof value, used = 0;
  if (zul::getTVL(sequence, sequence_length, value, &value_length, &used) != 0) return false;
  key->modulus.assign(value, value + value_length);
  uint32_t exponent_length = sizeof value, rest = 0;
  if (zul::getTVL(sequence + used, sequence_length - used, value, &exponent_length, &rest) != 0) {
    return false;
  }
  key->exponent.assign(value, value + exponent_length);
  return true;
}

std::string NowUtc() {
  const std::time_t t = std::time(nullptr);
  const std::tm* u = std::gmtime(&t);
  char text[32] = {};
  if (u != nullptr) std::strftime(text, sizeof text, "%Y%m%d%H%M%S", u);
  return text;
}

}  // namespace

Bytes Stripped(const Bytes& v) {
  size_t i = 0;
  while (i < v.size() && v[i] == 0) ++i;
  return Bytes(v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
}

std::string CertificateSummary(const Bytes& der) {
  static const struct {
    uint32_t item;
    const char* name;
  } kSubject[] = {{ZUL_ITEM_SUBJECT_C, "C"},   {ZUL_ITEM_SUBJECT_ST, "ST"},
                  {ZUL_ITEM_SUBJECT_L, "L"},   {ZUL_ITEM_SUBJECT_O, "O"},
                  {ZUL_ITEM_SUBJECT_OU, "OU"}, {ZUL_ITEM_SUBJECT_CN, "CN"}};
  if (der.empty()) return ", value not readable";
  std::string subject;
  for (const auto& a : kSubject) {
    const std::string v = Item(der, a.item | ZUL_ITEM_UTF8);
    if (!v.empty()) subject += (subject.empty() ? "" : ", ") + std::string(a.name) + "=" + v;
  }
  const std::string from = Item(der, ZUL_ITEM_NOT_BEFORE), to = Item(der, ZUL_ITEM_NOT_AFTER);
  if (from.empty() && to.empty()) return ", not readable as X.509";
  return "; subject " + subject + "; valid " + Time(from) + " to " + Time(to) + " UTC";
}

void CheckSigningCertificate(Report* report, const std::string& container, const CK_TOKEN_INFO& ti,
                             const SigningObjects& found) {
  char label[zul::kMaxLabelLength + 1];
  zul::MakeLabel(container.c_str(), zul::kSuffixSigningCert, label);
  const std::string token = "the token \"" + Field(ti.label, sizeof ti.label) + "\"";
  const Bytes& cert = found.cert;
  if (found.certs == 0) {
    report->Problem(token + " holds no signing certificate " + label,
                    "issue the card (zul issue), or correct the container name in the "
                    "configuration (zul tokens --objects shows what the token holds)");
    return;
  }
  if (found.certs > 1) {
    report->Problem(token + " holds " + std::to_string(found.certs) + " objects labelled " + label +
                        " (the library answers " +
                        Hex32(ZUL_ERR_OBJECT_COUNT + static_cast<unsigned long>(found.certs)) + ")",
                    "issue the card again: issuing clears the old objects first");
  }
  const std::string from = Item(cert, ZUL_ITEM_NOT_BEFORE), to = Item(cert, ZUL_ITEM_NOT_AFTER);
  if (from.empty() || to.empty()) {
    report->Problem(std::string("the signing certificate ") + label + " cannot be read",
                    "issue the card again with a sound certificate");
    return;
  }
  const std::string now = NowUtc();
  std::string state = "valid";
  if (now < from) {
    state = "not yet valid";
    report->Problem(std::string("the signing certificate ") + label + " is not valid before " +
                        Time(from) + " UTC",
                    "check the computer's clock; otherwise wait, or have the certificate "
                    "issued again");
  } else if (now > to) {
    state = "expired";
    report->Problem(
        std::string("the signing certificate ") + label + " expired on " + Time(to) + " UTC",
        "have a new signing certificate issued and write it to the card "
        "(zul issue)");
  }
  report->Line("      signing certificate " + std::string(label) + ": " + state + " (" +
               Time(from) + " to " + Time(to) + " UTC)");
  Key mine;
  if (!CertificateKey(cert, &mine)) {
    report->Problem(std::string("the signing certificate ") + label + " carries no RSA public key",
                    "issue the card with an RSA signing certificate");
    return;
  }
  char key_label[zul::kMaxLabelLength + 1];
  zul::MakeLabel(container.c_str(), zul::kSuffixSigningKey, key_label);
  if (found.keys.empty()) {
    std::string advice = "generate the signing key pair on the token under " +
                         std::string(key_label) + " before issuing";
    if (!found.logged_in && !found.private_key_seen) {
      advice += " (with the PIN, --login, the private key is looked for as well)";
    }
    report->Problem(std::string("no signing key with a readable modulus under ") + key_label,
                    advice);
    return;
  }
  bool all_match = true;
  for (const Key& k : found.keys) {
    all_match = all_match && Stripped(k.modulus) == Stripped(mine.modulus) &&
                (k.exponent.empty() || Stripped(k.exponent) == Stripped(mine.exponent));
  }
  if (all_match) {
    report->Line("      its key matches the token's key pair " + std::string(key_label));
  } else {
    report->Problem(std::string("the signing certificate ") + label +
                        " does not belong to the token's key pair " + key_label,
                    "write the certificate issued for this token's key (zul issue); a "
                    "login would fail its signature check");
  }
}

}  // namespace zul_tool
