// Certificate items against OpenSSL's X.509 reader, for every certificate of
// the shared test data.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "encoding/certinfo.h"
#include "support.h"

namespace {

using zt::Bytes;

struct Answer {
  uint32_t code;
  uint32_t number;
  std::string bytes;
};

Answer Item(const Bytes& cert, uint32_t item) {
  Answer a;
  uint8_t out[1024];
  uint32_t length = sizeof out;
  a.number = 0xDEADBEEF;
  a.code = zul::Crypt_GetCertInfo(cert.data(), static_cast<uint32_t>(cert.size()), item, &a.number,
                                  out, &length);
  if (a.code == 0) a.bytes.assign(reinterpret_cast<char*>(out), length);
  return a;
}

std::string Raw(const ASN1_STRING* s) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<size_t>(ASN1_STRING_length(s)));
}

// A name value in UTF-8 output form: BMPString converted, all else unchanged.
std::string Utf8Form(const ASN1_STRING* s) {
  if (ASN1_STRING_type(s) != V_ASN1_BMPSTRING) return Raw(s);
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, s);
  std::string out =
      n >= 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)) : "";
  OPENSSL_free(utf8);
  return out;
}

struct NameSlots {
  int nid;
  int issuer;   // -1: no slot
  int subject;  // -1: no slot
};

const NameSlots kNameSlots[] = {
    {NID_countryName, 5, 23},
    {NID_organizationName, 6, 24},
    {NID_organizationalUnitName, 7, 25},
    {NID_stateOrProvinceName, 8, 26},
    {NID_commonName, 9, 27},
    {NID_localityName, 10, 28},
    {NID_title, 11, 29},
    {NID_surname, 12, 30},
    {NID_givenName, 13, 31},
    {NID_pkcs9_emailAddress, 15, 33},
    {NID_postalAddress, 16, 34},
    {NID_postOfficeBox, 17, 35},
    {NID_postalCode, 18, 36},
    {NID_telephoneNumber, 19, 37},
    {NID_telexNumber, 20, 38},
    {NID_serialNumber, -1, 88},
    {NID_description, -1, 89},
    {NID_generationQualifier, 119, 118},
};

// The slots a name fills, read from OpenSSL's entries: a later value of a
// type replaces an earlier one, issuer OUs are joined by "||", subject OUs
// take 25 (first) and 220 + i, and the second attribute of a multi-valued RDN
// ends the name.
std::map<int, std::string> ExpectedNameSlots(const X509_NAME* name, bool issuer) {
  std::map<int, std::string> slots;
  int subject_ou = 0;
  bool issuer_ou = false;
  int last_set = -1;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    if (X509_NAME_ENTRY_set(e) == last_set) break;
    last_set = X509_NAME_ENTRY_set(e);
    const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(e));
    const std::string value = Utf8Form(X509_NAME_ENTRY_get_data(e));
    for (const NameSlots& s : kNameSlots) {
      if (s.nid != nid) continue;
      const int slot = issuer ? s.issuer : s.subject;
      if (slot < 0) break;
      if (nid == NID_organizationalUnitName && issuer) {
        slots[slot] = issuer_ou ? slots[slot] + "||" + value : value;
        issuer_ou = true;
      } else if (nid == NID_organizationalUnitName) {
        if (subject_ou == 0) slots[slot] = value;
        slots[220 + subject_ou++] = value;
      } else {
        slots[slot] = value;
      }
      break;
    }
  }
  return slots;
}

std::string Time14(const ASN1_TIME* t) {
  struct tm tm;
  if (ASN1_TIME_to_tm(t, &tm) != 1) return "?";
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm);
  return text;
}

std::string ToHexText(const std::string& bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

const char* AlgorithmNameOf(int nid) {
  switch (nid) {
    case NID_md2WithRSAEncryption:
      return "COID__md2WithRSAEncryption";
    case NID_md4WithRSAEncryption:
      return "COID__md4WithRSAEncryption";
    case NID_md5WithRSAEncryption:
      return "COID__md5WithRSAEncryption";
    case NID_sha1WithRSAEncryption:
      return "COID__sha1WithRSAEncryption";
    case NID_rsaEncryption:
      return "RSAEncryption";
    case NID_dsa:
      return "COID__dsa";
    case NID_dsaWithSHA1:
      return "COID__dsa_with_sha";
    case NID_SM2_with_SM3:
      return "COID__SM3WithSM2Encryption";
  }
  return "";
}

// Certificates OpenSSL reads that the library refuses, with the reason.
const std::map<std::string, uint32_t> kRefused = {
    // An 8192-bit key does not fit the 1024 bytes of the public-key field.
    {"rsa-8192-md5.der", 0x2000B},
};

struct Checked {
  int compared = 0;
  std::vector<std::string> refused;
  std::vector<std::string> partly;
};

void CompareOne(const std::string& file, const Bytes& der, Checked* checked) {
  SCOPED_TRACE(file);
  const unsigned char* p = der.data();
  std::unique_ptr<X509, decltype(&X509_free)> x(
      d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
  const Answer version = Item(der, 0);
  if (!x) {
    // OpenSSL refuses it: the library may read it or not, but never crashes.
    checked->refused.push_back(file + " (OpenSSL refuses; library code " +
                               std::to_string(version.code) + ")");
    return;
  }
  if (version.code != 0) {
    const auto known = kRefused.find(file);
    EXPECT_TRUE(known != kRefused.end()) << "refused with " << std::hex << version.code;
    if (known != kRefused.end()) {
      EXPECT_EQ(version.code, known->second);
    }
    checked->refused.push_back(file);
    return;
  }
  ++checked->compared;

  EXPECT_EQ(version.number, static_cast<uint32_t>(X509_get_version(x.get()) + 1));

  // Serial: the INTEGER's content bytes less one leading zero.
  const ASN1_INTEGER* serial = X509_get0_serialNumber(x.get());
  unsigned char* serial_der = nullptr;
  const int serial_der_length = i2d_ASN1_INTEGER(serial, &serial_der);
  ASSERT_GT(serial_der_length, 2);
  std::string content(reinterpret_cast<char*>(serial_der) + 2,
                      static_cast<size_t>(serial_der_length - 2));
  OPENSSL_free(serial_der);
  if (content.size() > 1 && content[0] == '\0') content.erase(0, 1);
  EXPECT_EQ(Item(der, 0x01000001).bytes, content);
  EXPECT_EQ(Item(der, 0x02000001).bytes, ToHexText(content, true));
  EXPECT_EQ(Item(der, 1).bytes, ToHexText(content, false));
  if (content.size() <= 4 && ASN1_STRING_type(serial) == V_ASN1_INTEGER) {
    EXPECT_EQ(Item(der, 1).number, static_cast<uint32_t>(ASN1_INTEGER_get(serial)));
  }

  // Signature algorithm of the to-be-signed part.
  const X509_ALGOR* algorithm = X509_get0_tbs_sigalg(x.get());
  const ASN1_OBJECT* algorithm_oid;
  X509_ALGOR_get0(&algorithm_oid, nullptr, nullptr, algorithm);
  EXPECT_EQ(Item(der, 2).bytes, AlgorithmNameOf(OBJ_obj2nid(algorithm_oid)));

  // Every issuer and subject slot of the tables, and no others.
  for (bool issuer : {true, false}) {
    const X509_NAME* name = issuer ? X509_get_issuer_name(x.get()) : X509_get_subject_name(x.get());
    const std::map<int, std::string> want = ExpectedNameSlots(name, issuer);
    std::set<int> slots = {5,  6,  7,  8,  9,  10, 11, 12, 13, 15, 16, 17, 18, 19, 20, 119, 23,
                           24, 25, 26, 27, 28, 29, 30, 31, 34, 35, 36, 37, 38, 88, 89, 118};
    for (int i = 220; i < 240; ++i) slots.insert(i);
    for (int slot : slots) {
      const bool mine = issuer ? (slot < 23 || slot == 119) : !(slot < 23 || slot == 119);
      if (!mine) continue;
      const auto w = want.find(slot);
      EXPECT_EQ(Item(der, 0x400 | static_cast<uint32_t>(slot)).bytes,
                w == want.end() ? "" : w->second)
          << (issuer ? "issuer" : "subject") << " slot " << slot;
    }
  }

  EXPECT_EQ(Item(der, 21).bytes, Time14(X509_get0_notBefore(x.get())));
  EXPECT_EQ(Item(der, 22).bytes, Time14(X509_get0_notAfter(x.get())));

  // Public key: the BIT STRING content without its unused-bits byte and the
  // zero bytes after it.
  const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(x.get());
  std::string key_bytes = Raw(key);
  const bool no_unused_bits =
      (key->flags & ASN1_STRING_FLAG_BITS_LEFT) == 0 || (key->flags & 7) == 0;
  if (no_unused_bits) {
    while (!key_bytes.empty() && key_bytes[0] == '\0') key_bytes.erase(0, 1);
  }
  if (no_unused_bits) {
    EXPECT_EQ(Item(der, 39).bytes, key_bytes);
  }

  // Key identifiers (20 zero bytes without the extension).
  const ASN1_OCTET_STRING* skid = X509_get0_subject_key_id(x.get());
  const ASN1_OCTET_STRING* akid = X509_get0_authority_key_id(x.get());
  auto id_answer = [](const ASN1_OCTET_STRING* id) {
    if (id == nullptr) return std::string(20, '\0');
    const std::string raw = Raw(id);
    return raw.size() >= 1 && raw.size() <= 20 ? raw : std::string();
  };
  // OpenSSL takes no value from a duplicated extension and marks the whole
  // certificate invalid; the library lets the later one win. Those are left out.
  const bool invalid = (X509_get_extension_flags(x.get()) & EXFLAG_INVALID) != 0;
  if (!invalid) {
    EXPECT_EQ(Item(der, 76).bytes, id_answer(skid));
    if (X509_get_ext_by_NID(x.get(), NID_authority_key_identifier, -1) < 0 || akid != nullptr) {
      EXPECT_EQ(Item(der, 75).bytes, id_answer(akid));
    }
    // keyUsage: OpenSSL keeps the first bits byte low, the library high.
    const uint32_t usage = X509_get_key_usage(x.get());
    const uint32_t want_usage =
        usage == UINT32_MAX ? 0xFFFFFFFF : ((usage & 0xFF) << 8) | (usage >> 8);
    EXPECT_EQ(Item(der, 44).number, want_usage);
  } else {
    checked->partly.push_back(
        file + " (OpenSSL marks it invalid: key identifiers and usage not compared)");
  }

  // basicConstraints cA.
  BASIC_CONSTRAINTS* bc = static_cast<BASIC_CONSTRAINTS*>(
      X509_get_ext_d2i(x.get(), NID_basic_constraints, nullptr, nullptr));
  if (bc != nullptr || X509_get_ext_by_NID(x.get(), NID_basic_constraints, -1) < 0) {
    EXPECT_EQ(Item(der, 80).number, bc != nullptr && bc->ca ? 1u : 0u);
  }
  BASIC_CONSTRAINTS_free(bc);

  // subjectAltName, read up to the first kind the library does not take.
  GENERAL_NAMES* san = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(x.get(), NID_subject_alt_name, nullptr, nullptr));
  if (san != nullptr) {
    std::string dns, email, uri, ip;
    bool dns_seen = false;
    for (int i = 0; i < sk_GENERAL_NAME_num(san); ++i) {
      const GENERAL_NAME* g = sk_GENERAL_NAME_value(san, i);
      if (g->type == GEN_DNS) {
        dns += (dns_seen ? ";" : "") + Raw(g->d.dNSName);
        dns_seen = true;
      } else if (g->type == GEN_EMAIL) {
        email = Raw(g->d.rfc822Name);
      } else if (g->type == GEN_URI) {
        uri = Raw(g->d.uniformResourceIdentifier);
      } else if (g->type == GEN_IPADD) {
        ip = Raw(g->d.iPAddress);
      } else {
        break;  // otherName and the rest end the comparison here
      }
    }
    // The joined names must fit the 1024-byte answer with its terminator.
    const Answer joined = Item(der, 58);
    if (dns.size() < 1024) {
      EXPECT_EQ(joined.bytes, dns);
    } else {
      EXPECT_EQ(joined.code, 0x20002u);
      checked->partly.push_back(file + " (" + std::to_string(dns.size()) +
                                " bytes of joined dNSNames exceed the answer buffer)");
    }
    if (!email.empty()) {
      EXPECT_EQ(Item(der, 43).bytes, email);
    }
    if (!uri.empty()) {
      EXPECT_EQ(Item(der, 112).bytes, uri);
    }
    if (!ip.empty()) {
      EXPECT_EQ(Item(der, 59).bytes, ip);
    }
    GENERAL_NAMES_free(san);
  }

  // First CRL distribution point, when its first full name is a URI.
  CRL_DIST_POINTS* crldp = static_cast<CRL_DIST_POINTS*>(
      X509_get_ext_d2i(x.get(), NID_crl_distribution_points, nullptr, nullptr));
  if (crldp != nullptr && sk_DIST_POINT_num(crldp) > 0) {
    const DIST_POINT* dp = sk_DIST_POINT_value(crldp, 0);
    if (dp->distpoint != nullptr && dp->distpoint->type == 0 &&
        sk_GENERAL_NAME_num(dp->distpoint->name.fullname) > 0) {
      const GENERAL_NAME* g = sk_GENERAL_NAME_value(dp->distpoint->name.fullname, 0);
      if (g->type == GEN_URI) {
        EXPECT_EQ(Item(der, 45).bytes, Raw(g->d.uniformResourceIdentifier).substr(0, 349));
      }
    }
  }
  CRL_DIST_POINTS_free(crldp);

  // First OCSP URI: only when the access list starts with OCSP entries.
  AUTHORITY_INFO_ACCESS* aia = static_cast<AUTHORITY_INFO_ACCESS*>(
      X509_get_ext_d2i(x.get(), NID_info_access, nullptr, nullptr));
  if (aia != nullptr) {
    std::string first;
    if (sk_ACCESS_DESCRIPTION_num(aia) > 0) {
      const ACCESS_DESCRIPTION* d = sk_ACCESS_DESCRIPTION_value(aia, 0);
      if (OBJ_obj2nid(d->method) == NID_ad_OCSP && d->location->type == GEN_URI) {
        first = Raw(d->location->d.uniformResourceIdentifier).substr(0, 349);
      }
    }
    EXPECT_EQ(Item(der, 77).bytes, first);
    AUTHORITY_INFO_ACCESS_free(aia);
  }
}

TEST(CertInfoNative, EveryCertificateAgreesWithOpenSsl) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(zt::TestData("certs"))) {
    if (e.path().extension() == ".der") files.push_back(e.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  Checked checked;
  for (const std::string& file : files) {
    CompareOne(file, zt::ReadFile(zt::TestData("certs/" + file)), &checked);
  }
  std::string refused;
  for (const std::string& r : checked.refused) refused += "\n  " + r;
  std::string partly;
  for (const std::string& r : checked.partly) partly += "\n  " + r;
  std::printf("compared %d of %zu certificates; not compared:%s\npartly compared:%s\n",
              checked.compared, files.size(), refused.c_str(), partly.c_str());
  EXPECT_GE(checked.compared, 70);
}

}  // namespace
