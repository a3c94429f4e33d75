// Certificate items: a table of questions over real certificates from the
// shared test data and small certificates built here, the refusals, the
// string conversions, bounded reading of damaged input, and the export.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ROZEDORIVez.h"
#include "encoding/base64.h"
#include "encoding/certinfo.h"
#include "platform/platform.h"
#include "support.h"

namespace {

using zt::Bytes;
using zt::FromHex;

// --- a tiny DER builder ------------------------------------------------------

Bytes operator+(Bytes a, const Bytes& b) {
  // The left operand is taken by value and appended to, so the caller's bytes stay unchanged and
  // long chains such as version + serial + algorithm can be written in one expression.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Copies the characters without a terminator, so the length that Tlv writes counts the text alone.
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Writes the shortest length form, as DER demands: one byte below 0x80, 81 and one byte up to 255,
// otherwise 82 and two bytes. A 400-byte URI gets 82 01 90. Content must stay below 65536 bytes,
// since only the low 16 bits of the size are written.
Bytes Tlv(uint8_t tag, const Bytes& content) {
  const size_t n = content.size();
  Bytes out{tag};
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(n));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
  }
  return out + content;
}

Bytes Seq(const Bytes& content) { return Tlv(0x30, content); }
Bytes Oid(const char* hex) { return Tlv(0x06, FromHex(hex)); }

// One attribute (type, string tag, value) and an RDN of them.
Bytes Atv(const char* oid, uint8_t tag, const Bytes& value) {
  return Seq(Oid(oid) + Tlv(tag, value));
}
// The argument is one or more Atv results joined with +. The "multirdn" fixture uses this to put
// two attributes into a single RDN.
Bytes Rdn(const Bytes& atvs) { return Tlv(0x31, atvs); }
// One vector element per RDN, kept in the given order. The order matters to the expected answers:
// some items take the first value of a type, some the last, and the issuer's OUs are joined as
// they come.
Bytes Name(const std::vector<Bytes>& rdns) {
  Bytes all;
  for (const Bytes& r : rdns) all = all + r;
  return Seq(all);
}
// The value is wrapped in the OCTET STRING that every extension carries. The critical flag is
// written only when true, since DER leaves out a field that equals its default.
Bytes Ext(const char* oid, const Bytes& value, bool critical = false) {
  return Seq(Oid(oid) + (critical ? FromHex("0101FF") : Bytes{}) + Tlv(0x04, value));
}

constexpr const char* kC = "550406";
constexpr const char* kO = "55040A";
constexpr const char* kOu = "55040B";
constexpr const char* kCn = "550403";
constexpr const char* kEmail = "2A864886F70D010901";
constexpr uint8_t kPrintable = 0x13, kUtf8 = 0x0C, kIa5 = 0x16, kBmp = 0x1E, kTeletex = 0x14;

// A certificate in pieces: each field holds complete DER that a test may replace or break before
// Der() puts the pieces together. Lengths of the enclosing elements are computed at that point, so
// a change to one field leaves the outer framing correct. The signature is 64 fixed bytes, enough
// for a parser but not for verification.
struct TestCert {
  // An explicit [0] holding INTEGER 2, which means version 3; item 0 is expected to answer the
  // stored value plus one. With the field left empty the expected answer is 1.
  Bytes version = FromHex("A003020102");
  // The content 01 0A FF is 68351 as a number, so one serial serves the lower-case, upper-case,
  // raw and numeric answers.
  Bytes serial = FromHex("0203010AFF");
  Bytes algorithm = FromHex("300D06092A864886F70D0101050500");  // sha1WithRSAEncryption
  Bytes issuer = Name({Rdn(Atv(kC, kPrintable, Str("CN"))), Rdn(Atv(kCn, kUtf8, Str("Test CA")))});
  Bytes validity = Seq(Tlv(0x17, Str("240131120000Z")) + Tlv(0x17, Str("340131120000Z")));
  Bytes subject = Name({Rdn(Atv(kCn, kPrintable, Str("Holder")))});
  // The zero byte before the modulus keeps it positive, as 0xC5 has its top bit set. The whole key
  // is 74 bytes: 67 for the modulus element, 5 for the exponent and 2 for the header.
  Bytes key = Seq(Tlv(0x02, Bytes{0x00} + Bytes(64, 0xC5)) + Tlv(0x02, FromHex("010001")));
  Bytes spki;  // built from `key` when empty
  // Complete [1] and [2] elements, placed between the public key and the extensions.
  Bytes unique_ids;
  std::vector<Bytes> extensions;
  // Lets a test add a malformed extensions block, which `extensions` cannot produce because Tbs()
  // wraps it correctly.
  Bytes tail;  // raw bytes after everything else

  Bytes Tbs() const {
    // The zero in front of the key is the BIT STRING's count of unused bits. The public key items
    // are expected to answer without it.
    const Bytes info =
        !spki.empty() ? spki
                      : Seq(FromHex("300D06092A864886F70D0101010500") + Tlv(0x03, Bytes{0} + key));
    Bytes tbs = version + serial + algorithm + issuer + validity + subject + info + unique_ids;
    // Without extensions the [3] block is left out entirely; it is not written as an empty list.
    if (!extensions.empty()) {
      Bytes all;
      for (const Bytes& e : extensions) all = all + e;
      tbs = tbs + Tlv(0xA3, Seq(all));
    }
    return Seq(tbs + tail);
  }
  // The outer algorithm stays sha1WithRSAEncryption whatever `algorithm` says. Fixtures that
  // change the field therefore differ inside and outside, and the expected answers to item 2
  // follow the inner one.
  Bytes Der() const {
    return Seq(Tbs() + FromHex("300D06092A864886F70D0101050500") +
               Tlv(0x03, Bytes{0} + Bytes(64, 0x5A)));
  }
};

// --- fixtures ------------------------------------------------------------------

Bytes SharedCert(const char* name) {
  return zt::ReadFile(zt::TestData(std::string("certs/") + name));
}

Bytes ExtensionsCert() {
  TestCert c;
  // 7 + 393 bytes, longer than the item can hold: the table expects the first 349 bytes as the
  // answer to item 45.
  const Bytes long_uri = Str("http://") + Bytes(393, 'u');  // 400 bytes
  // Lists of three show which entries an item takes: the first CRL and OCSP addresses answer 45
  // and 77, the third ones 79 and 78, and the middle ones neither. Key usage A0 is expected as
  // 0xA000, the first byte in the upper half. The element tagged A2 around "12345" answers 230
  // with its tag number "2", 231 with the text and 141 with both joined, "212345".
  c.extensions = {
      Ext("551D0E", Tlv(0x04, FromHex("00112233445566778899AABBCCDDEEFF01020304"))),
      Ext("551D23", Seq(Tlv(0x80, Bytes(32, 0x77)))),  // 32-byte authority key identifier
      Ext("551D0F", FromHex("030205A0"), true),
      Ext("551D13", Seq(FromHex("0101FF")), true),
      Ext("551D11",
          Seq(Tlv(0x82, Str("alpha")) + Tlv(0x81, Str("a@b.example")) + Tlv(0x82, Str("beta")) +
              Tlv(0x86, Str("http://uri.example")) + Tlv(0x87, FromHex("0A000001")) +
              Tlv(0xA0, Oid("2B0601040182371402") + Tlv(0xA0, Tlv(kUtf8, Str("upn")))) +
              Tlv(0x82, Str("gamma")))),
      Ext("551D12", Seq(Tlv(0x81, Str("ca@ca.example")) + Tlv(0x86, Str("http://ca.example")))),
      Ext("551D1F", Seq(Seq(Tlv(0xA0, Tlv(0xA0, Tlv(0x86, long_uri)))) +
                        Seq(Tlv(0xA0, Tlv(0xA0, Tlv(0x86, Str("http://two"))))) +
                        Seq(Tlv(0xA0, Tlv(0xA0, Tlv(0x86, Str("http://three"))))))),
      Ext("2B06010505070101",
          Seq(Seq(Oid("2B06010505073001") + Tlv(0x86, Str("http://ocsp.one"))) +
              Seq(Oid("2B06010505073001") + Tlv(0x86, Str("http://ocsp.two"))) +
              Seq(Oid("2B06010505073001") + Tlv(0x86, Str("http://ocsp.three"))))),
      Ext("6086480186F8420101", FromHex("03020780")),
      Ext("2A811CD014040101", Tlv(0xA2, Tlv(kPrintable, Str("12345")))),
      Ext("2A811CD014040102", Tlv(kPrintable, Str("v156.2"))),
      Ext("2A811CD014040105", Tlv(kUtf8, Str("v156.5"))),
      Ext("2B06010401A943640509", Tlv(kPrintable, Str("DEV0001"))),
      Ext("2B06010401A943640202", Tlv(0x02, FromHex("012C"))),
      Ext("2B06010401A943640201", Tlv(kIa5, Str("v2.1"))),
      Ext("2A560B0701", Tlv(kPrintable, Str("v86.1"))),
      Ext("2A560B070B", Tlv(kPrintable, Str("v86.11"))),
      Ext("6086480186F84309", Tlv(kPrintable, Str("v731.9"))),
      Ext("6086480186F8431D", Tlv(kPrintable, Str("v731.29"))),
      Ext("551D20", Seq(Bytes{})),        // certificatePolicies: not read
      Ext("2B0601040182", Seq(Bytes{})),  // a 6-byte OID: skipped
  };
  return c.Der();
}

// The issuer's OUs are separated by other attributes, so the expected "A||B||C" shows that joining
// does not depend on neighbours. In the subject, the OUs answer 220, 221 and 222 in order and 25
// takes the first, while the second commonName replaces the first.
Bytes NamesCert() {
  TestCert c;
  c.issuer = Name({Rdn(Atv(kOu, kPrintable, Str("A"))), Rdn(Atv(kCn, kPrintable, Str("X"))),
                   Rdn(Atv(kOu, kPrintable, Str("B"))), Rdn(Atv("550405", kPrintable, Str("S1"))),
                   Rdn(Atv(kOu, kPrintable, Str("C")))});
  c.subject = Name({
      Rdn(Atv(kC, kPrintable, Str("CN"))),
      Rdn(Atv(kO, kPrintable, Str("Org"))),
      Rdn(Atv(kOu, kPrintable, Str("A"))),
      Rdn(Atv(kOu, kPrintable, Str("B"))),
      Rdn(Atv("550408", kPrintable, Str("ST"))),
      Rdn(Atv("550407", kPrintable, Str("L"))),
      Rdn(Atv(kCn, kPrintable, Str("One"))),
      Rdn(Atv(kCn, kPrintable, Str("Two"))),
      Rdn(Atv("55040C", kPrintable, Str("Title"))),
      Rdn(Atv("550404", kPrintable, Str("Sur"))),
      Rdn(Atv("55042A", kPrintable, Str("Given"))),
      Rdn(Atv(kEmail, kIa5, Str("me@x.example"))),
      Rdn(Atv("550410", kPrintable, Str("Postal"))),
      Rdn(Atv("550412", kPrintable, Str("Box"))),
      Rdn(Atv("550411", kPrintable, Str("100000"))),
      Rdn(Atv("550414", kPrintable, Str("+86"))),
      Rdn(Atv("550415", kPrintable, Str("Telex"))),
      Rdn(Atv("550405", kPrintable, Str("SN1"))),
      Rdn(Atv("55040D", kPrintable, Str("Desc"))),
      Rdn(Atv("55042C", kPrintable, Str("Jr"))),
      Rdn(Atv("2A0304", kPrintable, Str("odd"))),  // unlisted 3-byte type: its last byte is 4
      Rdn(Atv("2B0601040182370101", kPrintable, Str("skipped"))),
      Rdn(Atv(kOu, kPrintable, Str("C"))),
  });
  return c.Der();
}

// The same two characters appear under two string tags, so both must give D6 D0 CE C4 in the code
// page and E4 B8 AD E6 96 87 in UTF-8.
Bytes StringsCert() {
  TestCert c;
  // "中文" as UTF-8, as UTF-16BE, and an ASCII TeletexString.
  c.subject =
      Name({Rdn(Atv(kCn, kUtf8, FromHex("E4B8ADE69687"))), Rdn(Atv(kO, kBmp, FromHex("4E2D6587"))),
            Rdn(Atv("550408", kTeletex, Str("Tianjin"))),
            Rdn(Atv("550407", kBmp, FromHex("4E2D65"))),  // odd last byte
            Rdn(Atv(kOu, kPrintable, Str("1234")))});
  return c.Der();
}

// Builds the certificates once, on first use, and shares them read-only between tests. The keys
// are the names used in the tables, and at() throws for a name that is not here.
const std::map<std::string, Bytes>& Fixtures() {
  static const std::map<std::string, Bytes> fixtures = [] {
    std::map<std::string, Bytes> f;
    f["basic"] = TestCert().Der();
    TestCert v1;
    v1.version = {};
    // The leading zero keeps 8F positive. It is not part of the expected answer "8f", while the
    // single zero byte of the "dsa" serial still answers "00".
    v1.serial = FromHex("0202008F");
    v1.algorithm = FromHex("300D06092A864886F70D0101010500");  // rsaEncryption
    // The two sides of the two-digit year rule: 49 is read as 2049 and 50 as 1950. The end thus
    // lies before the start, and the certificate is still expected to be read.
    v1.validity = Seq(Tlv(0x17, Str("490101000000Z")) + Tlv(0x17, Str("500101000000Z")));
    f["v1"] = v1.Der();
    TestCert other;
    other.serial = FromHex("02021000");
    other.algorithm = FromHex("300D06092A864886F70D01010B0500");  // sha256WithRSAEncryption
    // Mixes the two time types: tag 18 has a four-digit year and is taken as it stands, while tag
    // 17 still gets its century from the two-digit rule.
    other.validity = Seq(Tlv(0x18, Str("20500101000000Z")) + Tlv(0x17, Str("491231235959Z")));
    f["other"] = other.Der();
    TestCert dsa;
    dsa.serial = FromHex("020100");
    dsa.algorithm = Seq(Oid("2A8648CE380403"));
    // The identifiers come in reverse order, [2] before [1], and each must still answer its own
    // item. Their first zero byte counts unused bits and is dropped: 41 gives EF and 42 gives
    // ABCD.
    dsa.unique_ids = Tlv(0x82, FromHex("00ABCD")) + Tlv(0x81, FromHex("00EF"));
    f["dsa"] = dsa.Der();
    // Two attributes in one RDN: the table expects the first one, and empty answers both for the
    // second and for the RDN that follows.
    TestCert multi;
    multi.subject =
        Name({Rdn(Atv(kCn, kPrintable, Str("First")) + Atv(kO, kPrintable, Str("Second"))),
              Rdn(Atv("550407", kPrintable, Str("After")))});
    f["multirdn"] = multi.Der();
    // With no address in the subject, the alternative name must answer both e-mail items, 33 and
    // 43. The next fixture tests the other direction, where the subject's address answers 43.
    TestCert rfc822;
    rfc822.extensions = {Ext("551D11", Seq(Tlv(0x81, Str("alt@x.example"))))};
    f["rfc822only"] = rfc822.Der();
    TestCert email;
    email.subject = Name({Rdn(Atv(kEmail, kIa5, Str("dn@x.example")))});
    f["emailonly"] = email.Der();
    // The OCSP address comes second here, behind an entry of another access method, and item 77 is
    // expected to stay empty.
    TestCert ca_first;
    ca_first.extensions = {
        Ext("2B06010505070101", Seq(Seq(Oid("2B06010505073002") + Tlv(0x86, Str("http://ca.crt"))) +
                                    Seq(Oid("2B06010505073001") + Tlv(0x86, Str("http://ocsp")))))};
    f["caissuersfirst"] = ca_first.Der();
    // A distribution point named only by its CRL issuer ends the scan there;
    // the extensions after it are still read.
    TestCert crl_issuer;
    crl_issuer.extensions = {
        Ext("551D1F", Seq(Seq(Tlv(0xA0, Tlv(0xA0, Tlv(0x86, Str("http://crl.one"))))) +
                          Seq(Tlv(0xA2, Tlv(0x86, Str("http://issuer")))) +
                          Seq(Tlv(0xA0, Tlv(0xA0, Tlv(0x86, Str("http://crl.after"))))))),
        Ext("551D11", Seq(Tlv(0x82, Str("host"))))};
    f["crlissuer"] = crl_issuer.Der();
    // An extension OID longer than any the reader knows is skipped.
    TestCert long_oid;
    long_oid.extensions = {Ext("2B0601040102030405060708091011121314151617", Seq({})),
                           Ext("551D11", Seq(Tlv(0x82, Str("host"))))};
    f["longoid"] = long_oid.Der();
    // The otherName type is one byte longer than in ExtensionsCert. Its text is expected in item
    // 112, where it takes the place of the URI read just before it, and not in 116.
    TestCert iplater;
    iplater.extensions = {
        Ext("2B06010401A943640505", Tlv(kPrintable, Str("v5.5"))),
        Ext("551D11", Seq(Tlv(0x87, FromHex("C0A80001")) + Tlv(0x86, Str("http://u")) +
                          Tlv(0xA0, Oid("2B060104018237140201") +
                                        Tlv(0xA0, Tlv(kUtf8, FromHex("E4B8AD"))))))};
    f["iplater"] = iplater.Der();
    f["exts"] = ExtensionsCert();
    f["names"] = NamesCert();
    f["strings"] = StringsCert();
    f["md5root"] = SharedCert("md5-root-email-dn-a.der");
    f["uids"] = SharedCert("v2-both-uids.der");
    f["md5ee"] = SharedCert("md5-ee-teletex-ou.der");
    f["caval"] = SharedCert("ca-org-name-lenient.der");
    f["md2"] = SharedCert("v1-md2-root.der");
    f["sm2ca"] = SharedCert("sm2-ca-chinese-names.der");
    return f;
  }();
  return fixtures;
}

// --- the runner ------------------------------------------------------------------

constexpr uint32_t kUntouched = 0xDEADBEEF;

struct Got {
  uint32_t code;
  uint32_t length;
  uint32_t number;
  Bytes buffer;
  // The length is clamped to the buffer, so a wrong length from the function shows up as a failed
  // comparison and not as a read past the vector.
  std::string Answer() const {
    return std::string(buffer.begin(), buffer.begin() + std::min<size_t>(length, buffer.size()));
  }
};

// Runs one question with every output preset: the buffer to 0xEE and the number to kUntouched. The
// tests can then tell bytes that were cleared, or a number that was set, from ones left alone.
Got Info(const Bytes& cert, uint32_t item, uint32_t capacity = 1024) {
  // An exact-size copy, so that the sanitizer build sees any read past the end.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[cert.size() + (cert.empty() ? 1 : 0)]);
  // An empty certificate still gets a one-byte allocation and a valid pointer, so its refusal
  // comes from the zero size.
  if (!cert.empty()) std::memcpy(exact.get(), cert.data(), cert.size());
  Got g;
  g.buffer.assign(capacity, 0xEE);
  g.length = capacity;
  g.number = kUntouched;
  g.code = zul::Crypt_GetCertInfo(exact.get(), static_cast<uint32_t>(cert.size()), item, &g.number,
                                  g.buffer.data(), &g.length);
  return g;
}

// Turns hexadecimal into a string that may contain zero bytes, as key identifiers and IP addresses
// do; a plain literal would stop at the first one.
std::string H(const char* hex) {
  const Bytes b = FromHex(hex);
  return std::string(b.begin(), b.end());
}

// Minus 2^32 lies outside the range of uint32_t, so it cannot collide with a real answer or with
// kUntouched. Cast to 32 bits it becomes 0, so it has to be tested for before the cast.
constexpr int64_t kAnyNumber = -0x100000000LL;

// One question and its expected answer. The number is 64 bits wide so that all 32-bit values,
// 0xFFFFFFFF included, remain usable next to the "any" marker.
struct ItemRow {
  const char* fixture;
  uint32_t item;
  std::string answer;
  int64_t number = kAnyNumber;  // kUntouched where the item leaves it alone
  uint32_t capacity = 1024;
};

// The item word has three parts: the low bits choose the item, 0x400 asks for UTF-8 in place of
// the code page, and the top byte sets the form of the serial. For the serial 01 0A FF, form 1
// gives the raw bytes, form 2 upper-case digits, and the other forms listed lower-case digits.
std::vector<ItemRow> ItemRows() {
  // Built from a count because the zeros are the answer itself: a certificate without this key
  // identifier is expected to give 20 zero bytes, not an empty answer.
  const std::string zeros20(20, '\0');
  // 7 + 342 = 349 characters, the part of the 400-byte address in ExtensionsCert that item 45
  // returns.
  const std::string long_uri = "http://" + std::string(342, 'u');
  return {
      // Fixed fields.
      {"basic", 0, "", 3},
      {"v1", 0, "", 1},
      {"uids", 0, "", 2},
      {"basic", 1, "010aff", 68351},
      {"basic", 0x02000001, "010AFF", 68351},
      {"basic", 0x01000001, H("010AFF"), 68351},
      {"basic", 0x03000001, "010aff", 68351},
      {"basic", 0x7F000001, "010aff", 68351},
      {"v1", 1, "8f", 0x8F},
      {"other", 0x01000001, H("1000"), 0x1000},
      {"dsa", 1, "00", 0},
      {"md5ee", 1, "2e103703df46859d7a550da659618538", 0xE10D4F7E},
      {"basic", 2, "COID__sha1WithRSAEncryption", 4},
      {"basic", 3, "COID__sha1WithRSAEncryption", kUntouched},
      {"v1", 2, "RSAEncryption", 5},
      {"other", 2, "", kUntouched},
      {"dsa", 2, "COID__dsa_with_sha", 8},
      {"md5root", 2, "COID__md5WithRSAEncryption", 3},
      {"md2", 2, "COID__md2WithRSAEncryption", 2},
      {"sm2ca", 2, "COID__SM3WithSM2Encryption", 27},
      {"basic", 21, "20240131120000", kUntouched},
      {"basic", 22, "20340131120000", kUntouched},
      {"v1", 21, "20490101000000"},
      {"v1", 22, "19500101000000"},
      {"other", 21, "20500101000000"},
      {"other", 22, "20491231235959"},
      {"md5root", 21, "19960801000000"},
      {"md5root", 22, "20201231235959"},
      {"uids", 41, "kishkushih", kUntouched},
      {"uids", 42, "kishkushih"},
      {"dsa", 41, H("EF")},
      {"dsa", 42, H("ABCD")},
      {"basic", 41, ""},
      // Names: issuer joins, subject firsts and 220 + i, later values replace.
      {"names", 7, "A||B||C", 0},
      {"names", 9, "X"},
      {"names", 25, "A"},
      {"names", 220, "A"},
      {"names", 221, "B"},
      {"names", 222, "C"},
      {"names", 223, ""},
      {"names", 23, "CN"},
      {"names", 24, "Org"},
      {"names", 26, "ST"},
      {"names", 27, "Two"},
      {"names", 28, "L"},
      {"names", 29, "Title"},
      {"names", 30, "odd"},  // 2.5.4.4 read from the last byte of 2A 03 04
      {"names", 31, "Given"},
      {"names", 33, "me@x.example"},
      {"names", 43, "me@x.example"},
      {"names", 34, "Postal"},
      {"names", 35, "Box"},
      {"names", 36, "100000"},
      {"names", 37, "+86"},
      {"names", 38, "Telex"},
      {"names", 88, "SN1"},
      {"names", 89, "Desc"},
      {"names", 118, "Jr"},
      {"names", 14, ""},
      {"multirdn", 27, "First"},
      {"multirdn", 24, ""},
      {"multirdn", 28, ""},
      {"caval", 23, "US"},
      {"caval", 26, ""},
      {"caval", 6, "Mother Nature"},
      {"caval", 7, "Everything"},
      {"md5root", 27, "Thawte Server CA"},
      {"md5root", 33, "server-certs@thawte.com"},
      {"md5root", 43, "server-certs@thawte.com"},
      {"md5root", 7, "Certification Services Division"},
      {"md5ee", 7,
       "VeriSign Trust Network||www.verisign.com/repository/RPA Incorp. By Ref.,LIAB.LTD(c)98"},
      {"md5ee", 25, "VeriSign Trust Network"},
      {"md5ee", 223, "Digital ID Class 1 - Netscape"},
      {"md5ee", 33, "simon@josefsson.org"},
      {"md5ee", 45, "http://crl.verisign.com/class1.crl"},
      {"md5ee", 86, "", 0x8000},
      {"md5ee", 80, "", 0},
      {"md5root", 80, "", 1},
      {"md5root", 44, "", 0xFFFFFFFF},
      {"md5root", 73, "", 0xFFFFFFFF},
      {"md5root", 86, "", 0},
      {"md5root", 76, zeros20, kUntouched},
      {"md5root", 75, zeros20},
      {"caval", 75, H("010203")},
      {"caval", 76, H("04030201")},
      {"caval", 44, "", 0xA000},
      {"caval", 58, "*.gov.us;gov.us"},
      {"caval", 77, "http://theca.net/ocsp"},
      {"caval", 78, ""},
      // Extensions.
      {"exts", 76, H("00112233445566778899AABBCCDDEEFF01020304")},
      {"exts", 75, ""},  // 32 bytes: not answered
      {"exts", 44, "", 0xA000},
      {"exts", 80, "", 1},
      {"exts", 86, "", 0x8000},
      {"exts", 73, "", 300},
      {"exts", 58, "alpha;beta;gamma"},
      {"exts", 43, "a@b.example"},
      {"exts", 33, "a@b.example"},
      {"exts", 112, "http://uri.example"},
      {"exts", 59, H("0A000001")},
      {"exts", 113, "ca@ca.example"},
      {"exts", 114, "http://ca.example"},
      {"exts", 116, "upn"},
      {"exts", 45, long_uri},
      {"exts", 79, "http://three"},
      {"exts", 77, "http://ocsp.one"},
      {"exts", 78, "http://ocsp.three"},
      {"exts", 141, "212345"},
      {"exts", 230, "2"},
      {"exts", 231, "12345"},
      {"exts", 142, "v156.2"},
      {"exts", 145, "v156.5"},
      {"exts", 70, "DEV0001"},
      {"exts", 74, "v2.1"},
      {"exts", 81, "v86.1"},
      {"exts", 132, "v86.11"},
      {"exts", 100, "v731.9"},
      {"exts", 111, "v731.29"},
      {"exts", 131, ""},
      {"caissuersfirst", 77, ""},
      {"crlissuer", 45, "http://crl.one"},
      {"crlissuer", 79, ""},
      {"crlissuer", 58, "host"},
      {"longoid", 58, "host"},
      {"iplater", 59, H("C0A80001")},
      {"iplater", 112, H("D6D0")},  // the 10-byte otherName, with its UTF8String tag
      {"iplater", 0x400 | 112, H("E4B8AD")},
      {"rfc822only", 33, "alt@x.example"},
      {"rfc822only", 43, "alt@x.example"},
      {"emailonly", 43, "dn@x.example"},
      {"basic", 44, "", 0xFFFFFFFF},
      // Beyond the table and empty slots.
      {"exts", 300, "", 0},
      {"exts", 511, "", 0},
      {"exts", 512, "", 0},
      {"exts", 1023, "", 0},
      {"exts", 0x800 | 27, "Holder", 0},  // bits outside 0..10 are ignored
      // Strings: UTF8String and TeletexString to the code page, BMPString to
      // the code page or UTF-8, the rest unchanged.
      {"strings", 27, H("D6D0CEC4")},
      {"strings", 0x400 | 27, H("E4B8ADE69687")},
      {"strings", 24, H("D6D0CEC4")},
      {"strings", 0x400 | 24, H("E4B8ADE69687")},
      {"strings", 26, "Tianjin"},
      {"strings", 28, H("D6D0")},
      {"strings", 0x400 | 28, H("E4B8AD")},
      {"strings", 0x400 | 25, "1234"},
      {"sm2ca", 26, H("CCECBDF2CAD0")},  // 天津市
  };
}

TEST(CertInfo, ItemTable) {
  for (const ItemRow& row : ItemRows()) {
    SCOPED_TRACE(std::string(row.fixture) + " item " + std::to_string(row.item));
    const Got g = Info(Fixtures().at(row.fixture), row.item, row.capacity);
    ASSERT_EQ(g.code, 0u);
    EXPECT_EQ(g.length, row.answer.size());
    // Compared as hexadecimal so that a failure prints readable digits for code-page text and raw
    // bytes.
    EXPECT_EQ(zt::ToHex(Str(g.Answer())), zt::ToHex(Str(row.answer)));
    // The rest of the buffer is zero: a text's terminator, a byte answer's fill.
    for (size_t i = g.length; i < g.buffer.size(); ++i) {
      // Info filled the buffer with 0xEE, so a zero here shows that the function cleared the whole
      // capacity and not just the byte after the answer.
      ASSERT_EQ(g.buffer[i], 0) << "byte " << i;
    }
    if (row.number != kAnyNumber) {
      EXPECT_EQ(g.number, static_cast<uint32_t>(row.number));
    }
  }
}

TEST(CertInfo, NumberOnlyItemsTakeANullBuffer) {
  const Bytes cert = Fixtures().at("exts");
  // The five items whose answer is a number alone. The length starts at 77 and has to come back as
  // 0, and the number must have been written.
  for (uint32_t item : {0u, 44u, 73u, 80u, 86u}) {
    uint32_t number = kUntouched, length = 77;
    EXPECT_EQ(zul::Crypt_GetCertInfo(cert.data(), static_cast<uint32_t>(cert.size()), item, &number,
                                     nullptr, &length),
              0u);
    EXPECT_EQ(length, 0u);
    EXPECT_NE(number, kUntouched);
  }
  // A null buffer holds nothing: a text item does not fit.
  uint32_t number, length = 100;
  // The length claims 100 bytes, yet the null pointer makes the capacity count as none.
  EXPECT_EQ(zul::Crypt_GetCertInfo(cert.data(), static_cast<uint32_t>(cert.size()), 27, &number,
                                   nullptr, &length),
            0x20002u);
}

TEST(CertInfo, AnswersMustFitTheCapacity) {
  // Pairs on either side of each limit. The test is strict, so an answer needs a capacity of at
  // least one byte more than its length: "COID__sha1WithRSAEncryption" has 27 characters, is
  // refused at 27 and fits at 28. Text that has to be converted reports its own codes, 0x20082
  // towards the code page and 0x20092 towards UTF-8.
  const struct {
    const char* fixture;
    uint32_t item;
    uint32_t capacity;
    uint32_t code;
    uint32_t length;  // when code is 0
  } kCases[] = {
      {"basic", 27, 6, 0x20002, 0},  // "Holder" and its terminator need 7
      {"basic", 27, 7, 0, 6},
      {"strings", 27, 4, 0x20082, 0},  // four code-page bytes and a terminator
      {"strings", 27, 5, 0, 4},
      {"strings", 24, 4, 0x20002, 0},  // a BMPString needs its own length below the capacity
      {"strings", 24, 5, 0, 4},
      {"strings", 0x400 | 24, 6, 0x20092, 0},
      {"strings", 0x400 | 24, 7, 0, 6},
      {"basic", 1, 6, 0x20002, 0},  // fixed answers compare with the capacity too
      {"basic", 1, 7, 0, 6},
      {"basic", 0x01000001, 3, 0x20002, 0},
      {"basic", 0x01000001, 4, 0, 3},
      {"basic", 2, 27, 0x20002, 0},
      {"basic", 2, 28, 0, 27},
      {"basic", 21, 14, 0x20002, 0},
      {"basic", 39, 70, 0x20002, 0},
      {"exts", 76, 19, 0x20002, 0},
      {"exts", 76, 21, 0, 20},
      // An answer as long as the capacity leaves the length at the capacity,
      // which reads as no answer.
      {"exts", 76, 20, 0, 0},
      {"basic", 14, 1, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.fixture) + " item " + std::to_string(c.item) + " capacity " +
                 std::to_string(c.capacity));
    const Got g = Info(Fixtures().at(c.fixture), c.item, c.capacity);
    EXPECT_EQ(g.code, c.code);
    // The length is compared only on success; the zeros in the refused rows are placeholders.
    if (c.code == 0) {
      EXPECT_EQ(g.length, c.length);
    }
  }
}

TEST(CertInfo, PublicKeyIsTheBitStringContent) {
  TestCert c;
  const Got g = Info(c.Der(), 39);
  ASSERT_EQ(g.code, 0u);
  EXPECT_EQ(g.Answer(), std::string(c.key.begin(), c.key.end()));
  EXPECT_EQ(g.number, c.key.size());
  // Items 39 and 40 give the same key bytes.
  EXPECT_EQ(Info(c.Der(), 40).Answer(), g.Answer());

  // 1024 bytes is the largest key; it answers in full only with room to spare.
  c.key = Seq(Tlv(0x02, Bytes(1016, 0x11)));
  // 1016 content bytes plus a four-byte header for the INTEGER and another four for the SEQUENCE
  // make exactly 1024. One byte more is refused below even though the buffer has room.
  ASSERT_EQ(c.key.size(), 1024u);
  EXPECT_EQ(Info(c.Der(), 39, 1025).length, 1024u);
  // An answer as long as the capacity leaves the length at its starting value, which reads as
  // empty.
  EXPECT_EQ(Info(c.Der(), 39, 1024).length, 0u);
  c.key = Seq(Tlv(0x02, Bytes(1017, 0x11)));
  EXPECT_EQ(Info(c.Der(), 39, 2000).code, 0x2000Bu);
}

TEST(CertInfo, RefusedCertificates) {
  const Bytes good = TestCert().Der();
  // Applies one change to a fresh certificate, so each case carries a single defect and cannot be
  // refused for a leftover of another.
  auto with = [](auto change) {
    TestCert c;
    change(c);
    return c.Der();
  };
  // The certificate without its outer header. With a length byte of 82 the header is 2 + 2 = 4
  // bytes; a short length would make it 2.
  const Bytes body(good.begin() + (good[1] < 0x80 ? 2 : 2 + (good[1] & 0x7F)), good.end());
  // 21 bytes, one more than the reader holds. As an attribute type it is refused, whereas the
  // "longoid" fixture shows the same OID being skipped as an extension.
  const char* kOid21 = "2B0601040102030405060708091011121314151617";
  // The code tells which stage refused: 0x20005 for unusable arguments, 0x2004B for the outer
  // frame, 0x2000B for the fixed fields and the framing of the extensions block, 0x2002B for the
  // contents of names and 0x2001B for a single extension.
  const struct {
    const char* what;
    Bytes cert;
    uint32_t code;
  } kCases[] = {
      {"empty", {}, 0x20005},
      {"not a SEQUENCE", Bytes{0x31} + Bytes(good.begin() + 1, good.end()), 0x2004B},
      {"outer length past the input", Bytes(good.begin(), good.end() - 1), 0x2004B},
      {"indefinite outer length", FromHex("3080") + body, 0x2004B},
      {"no signature algorithm after the to-be-signed part", Seq(TestCert().Tbs()), 0x2004B},
      {"version tag", with([](TestCert& c) { c.version = FromHex("A103020102"); }), 0x2000B},
      {"algorithm tag", with([](TestCert& c) { c.algorithm[0] = 0x31; }), 0x2000B},
      {"validity tag", with([](TestCert& c) { c.validity[0] = 0x31; }), 0x2000B},
      {"empty notBefore",
       with([](TestCert& c) { c.validity = Seq(FromHex("1700170D") + Str("340131120000Z")); }),
       0x2000B},
      {"issuer tag", with([](TestCert& c) { c.issuer[0] = 0x31; }), 0x2000B},
      {"issuer RDN tag", with([](TestCert& c) { c.issuer[2] = 0x32; }), 0x2002B},
      {"subject attribute without OID",
       with([](TestCert& c) { c.subject = Name({Rdn(Seq(Tlv(0x13, Str("x"))))}); }), 0x2002B},
      {"attribute OID of 21 bytes",
       with([&](TestCert& c) { c.subject = Name({Rdn(Atv(kOid21, kPrintable, Str("x")))}); }),
       0x2002B},
      {"attribute value of 1024 bytes",
       with([](TestCert& c) { c.subject = Name({Rdn(Atv(kCn, kPrintable, Bytes(1024, 'a')))}); }),
       0x2002B},
      {"attribute value past its RDN", with([](TestCert& c) {
         // The string claims five bytes and three follow. The RDN ends after 12 bytes, while the
         // claimed text would run to 14.
         c.subject = Name({Tlv(0x31, FromHex("3007 0603550403 1305") + Str("abc"))});
       }),
       0x2002B},
      {"293 subject OUs", with([](TestCert& c) {
         // Item 220 + i answers the i-th OU and the table ends at 511, which leaves 511 - 220 + 1
         // = 292 slots. This is one too many.
         std::vector<Bytes> rdns(293, Rdn(Atv(kOu, kPrintable, Str("u"))));
         c.subject = Name(rdns);
       }),
       0x2002B},
      {"unique identifier of length 0", with([](TestCert& c) { c.unique_ids = FromHex("8100"); }),
       0x2000B},
      {"public key info tag", with([](TestCert& c) { c.spki = Tlv(0x31, Bytes{}); }), 0x2000B},
      {"public key without BIT STRING",
       with([](TestCert& c) { c.spki = Seq(Seq(Oid("2A864886F70D010101")) + Tlv(0x04, Bytes{})); }),
       0x2000B},
      {"public key past its info",
       with([](TestCert& c) { c.spki = Seq(Seq(Oid("2A864886F70D010101")) + FromHex("0305 00")); }),
       0x2000B},
      {"extension without SEQUENCE",
       with([](TestCert& c) { c.extensions = {Tlv(0x31, Oid("551D13") + Tlv(0x04, Seq({})))}; }),
       0x2001B},
      {"extension OID tag", with([](TestCert& c) {
         c.extensions = {Seq(Tlv(0x05, FromHex("551D13")) + Tlv(0x04, Seq({})))};
       }),
       0x2001B},
      {"authority key identifier not a SEQUENCE",
       with([](TestCert& c) { c.extensions = {Ext("551D23", Tlv(0x04, Bytes(20, 1)))}; }), 0x2001B},
      {"string extension past its value", with([](TestCert& c) {
         c.extensions = {Ext("2B06010401A943640509", FromHex("1305414243"))};
       }),
       0x2001B},
      {"subjectAltName entry past its SEQUENCE",
       with([](TestCert& c) { c.extensions = {Ext("551D11", FromHex("3004 8205616263"))}; }),
       0x2001B},
      {"OCSP URI past its description", with([](TestCert& c) {
         // The description's 12 bytes end right after the URI's header, so the URI's five claimed
         // bytes lie outside it, although two more bytes follow within the enclosing SEQUENCE.
         c.extensions = {
             Ext("2B06010505070101", Seq(FromHex("300C 06082B06010505073001 8605") + Str("ab")))};
       }),
       0x2001B},
      {"extensions block without SEQUENCE",
       with([](TestCert& c) { c.tail = Tlv(0xA3, Tlv(0x31, Bytes{})); }), 0x2000B},
      {"extensions past their block",
       with([](TestCert& c) { c.tail = Tlv(0xA3, FromHex("3005 3003")); }), 0x2000B},
      {"20-byte OIDs are read", with([](TestCert& c) {
         // The longest OID accepted, tried both as an extension and as an attribute type.
         c.extensions = {Ext("2B06010401020304050607080910111213141516", Seq({}))};
         c.issuer =
             Name({Rdn(Atv("2B06010401020304050607080910111213141516", kPrintable, Str("x")))});
       }),
       0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // The question is the subject's commonName in every case, even where the defect lies in a
    // later extension: the whole certificate has to parse before any item is answered.
    EXPECT_EQ(Info(c.cert, 27).code, c.code);
  }
  // 292 subject OUs are the most there are slots for: the last one answers item 511.
  TestCert most;
  std::vector<Bytes> rdns;
  // Each OU holds its own index, so the answer shows which slot was read: number 0 goes to item
  // 220 and number 291 to item 511.
  for (int i = 0; i < 292; ++i) rdns.push_back(Rdn(Atv(kOu, kPrintable, Str(std::to_string(i)))));
  most.subject = Name(rdns);
  EXPECT_EQ(Info(most.Der(), 511).Answer(), "291");
  // A 1023-byte value is the longest.
  TestCert longest;
  longest.subject = Name({Rdn(Atv(kCn, kPrintable, Bytes(1023, 'a')))});
  EXPECT_EQ(Info(longest.Der(), 27, 1024).length, 1023u);
  // The same value in a 1023-byte buffer does not fit its terminator.
  EXPECT_EQ(Info(longest.Der(), 27, 1023).code, 0x20002u);
}

TEST(CertInfo, BadArguments) {
  const Bytes cert = TestCert().Der();
  uint32_t number, length = 0;
  uint8_t out[16];
  EXPECT_EQ(zul::Crypt_GetCertInfo(cert.data(), static_cast<uint32_t>(cert.size()), 27, &number,
                                   out, &length),
            0x20005u);
  // The capacity is usable from here on, so the calls below test a zero size, a null certificate,
  // a null number and a null length in turn.
  length = sizeof out;
  EXPECT_EQ(zul::Crypt_GetCertInfo(cert.data(), 0, 27, &number, out, &length), 0x20005u);
  EXPECT_EQ(zul::Crypt_GetCertInfo(nullptr, 10, 27, &number, out, &length), 0x20005u);
  EXPECT_EQ(zul::Crypt_GetCertInfo(cert.data(), static_cast<uint32_t>(cert.size()), 27, nullptr,
                                   out, &length),
            0x20005u);
  EXPECT_EQ(zul::Crypt_GetCertInfo(cert.data(), static_cast<uint32_t>(cert.size()), 27, &number,
                                   out, nullptr),
            0x20005u);
}

std::vector<std::string> SharedCertNames() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(zt::TestData("certs"))) {
    if (e.path().extension() == ".der") names.push_back(e.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting makes failures appear in the same place on
  // each run.
  std::sort(names.begin(), names.end());
  return names;
}

// Every prefix of a certificate is refused (its outer element runs past the
// input) without a read outside it; the sanitizer build makes any such read a
// failure.
TEST(CertInfo, EveryTruncationIsRefusedInsideTheInput) {
  for (const std::string& name : SharedCertNames()) {
    const Bytes cert = SharedCert(name.c_str());
    // Starts at 1 because an empty input is refused earlier, with 0x20005 and not the framing code
    // expected here.
    for (size_t n = 1; n < cert.size(); ++n) {
      const Got g = Info(Bytes(cert.begin(), cert.begin() + static_cast<long>(n)), 27);
      ASSERT_EQ(g.code, 0x2004Bu) << name << " cut at " << n;
    }
  }
}

// Damaged lengths and tags inside the certificate: each byte replaced by a
// few telling values. Every answer is a status, and nothing is read outside.
TEST(CertInfo, DamagedBytesNeverReadOutsideTheInput) {
  const char* kNames[] = {"md5-ee-teletex-ou.der", "utf8-dnsname.der", "sm2-ca-chinese-names.der"};
  // Values that change meaning as a length byte: zero, the largest short form 7F, the indefinite
  // form 80, and long forms announcing 1, 2, 4 and 127 length bytes.
  const uint8_t kValues[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0x82, 0x84, 0xFF};
  std::vector<Bytes> inputs;
  for (const char* name : kNames) {
    const Bytes cert = SharedCert(name);
    for (size_t i = 0; i < cert.size(); ++i) {
      for (uint8_t v : kValues) {
        Bytes damaged = cert;
        damaged[i] = v;
        inputs.push_back(damaged);
      }
    }
  }
  // Two intact certificates join the damaged ones, as they carry many more extensions and
  // attributes than the shared files need to.
  inputs.push_back(ExtensionsCert());
  inputs.push_back(NamesCert());
  size_t refused = 0;
  for (const Bytes& in : inputs) {
    // The items reach different code: the serial, joined issuer values, plain text, the key,
    // joined DNS names and conversion to UTF-8.
    for (uint32_t item : {1u, 7u, 27u, 39u, 58u, 0x400u | 24u}) {
      const Got g = Info(in, item, 300);
      if (g.code != 0) {
        ++refused;
        // Whatever the defect, the upper half of the code must name the certificate reader, and
        // only the lower half may vary.
        EXPECT_EQ(g.code & 0xFFFF0000u, 0x20000u);
      } else {
        EXPECT_LE(g.length, 300u);
      }
    }
  }
  // Shows that the damage had an effect; without a refusal the loop would have tested little.
  EXPECT_GT(refused, 0u);
}

// --- the export ------------------------------------------------------------------

std::string ToBase64(const Bytes& der) {
  // Twice the size plus 8 is more than the 4 characters per started group of 3 that the encoder
  // needs: 74 bytes take 100 characters and get 156.
  std::string text(der.size() * 2 + 8, '\0');
  uint32_t length = static_cast<uint32_t>(text.size());
  EXPECT_EQ(
      zul::Crypt_EncodePEMBlock(der.data(), static_cast<uint32_t>(der.size()), &text[0], &length),
      0u);
  text.resize(length);
  return text;
}

struct Exported {
  uint32_t code;
  uint32_t length;
  Bytes out;
  // Cuts the buffer at the reported length, so it is meant for use after a successful export.
  std::string Text() const { return std::string(out.begin(), out.begin() + length); }
};

// Takes the certificate as Base64 text and the item with an output mode in bits 16 and 17: 1 gives
// Base64, 2 hexadecimal, 0 and 3 the raw answer. The 0xEE fill shows which bytes the call left
// alone.
Exported Export(const std::string& text, uint32_t item, uint32_t capacity = 2048) {
  Exported e;
  e.out.assign(capacity, 0xEE);
  e.length = capacity;
  e.code = ZUL_GetCertInfo(text.data(), static_cast<uint32_t>(text.size()), item, e.out.data(),
                           &e.length);
  return e;
}

TEST(CertInfoExport, OutputModes) {
  TestCert c;
  const std::string text = ToBase64(c.Der());
  Exported e = Export(text, 27);
  ASSERT_EQ(e.code, 0u);
  EXPECT_EQ(e.Text(), "Holder");
  EXPECT_EQ(e.out[6], 0xEE) << "raw answers are not terminated";
  EXPECT_EQ(Export(text, 0x030000 | 27).Text(), "Holder");

  const std::string key(c.key.begin(), c.key.end());
  e = Export(text, 0x010000 | 39);
  ASSERT_EQ(e.code, 0u);
  EXPECT_EQ(e.Text(), ToBase64(c.key));
  e = Export(text, 0x020000 | 39);
  ASSERT_EQ(e.code, 0u);
  EXPECT_EQ(e.Text(), zt::ToHex(c.key));
  // Hexadecimal output is terminated, unlike the raw answer above, and the terminator is not
  // counted in the length.
  EXPECT_EQ(e.out[e.length], 0);

  // The serial's own hexadecimal text, hex-encoded once more.
  EXPECT_EQ(Export(text, 0x020000 | 1).Text(), "303130616666");
  // Items answered by a number alone are empty here, in every mode.
  for (uint32_t mode : {0u, 1u, 2u, 3u}) {
    // Four bytes of room are enough in each mode because there is nothing to write, not even for
    // the hexadecimal and Base64 forms.
    e = Export(text, (mode << 16) | 0, 4);
    EXPECT_EQ(e.code, 0u);
    EXPECT_EQ(e.length, 0u);
  }
  // The UTF-8 bit and the serial form pass through; bits 12, 13, 15.. do not.
  EXPECT_EQ(Export(ToBase64(Fixtures().at("strings")), 0x400 | 27).Text(), H("E4B8ADE69687"));
  // 0x02000001 sets the serial form in the top byte, whereas 0x020001 would choose hexadecimal
  // output. The two are easily confused.
  EXPECT_EQ(Export(text, 0x02000001).Text(), "010AFF");
}

TEST(CertInfoExport, Capacities) {
  TestCert c;
  const std::string text = ToBase64(c.Der());
  // 74 for the default key, so the limits tried below are 149 bytes for hexadecimal, 74 for raw
  // and 100 for Base64.
  const uint32_t n = static_cast<uint32_t>(c.key.size());
  // Hexadecimal needs 2n digits and a terminator; a short buffer is left alone.
  Exported e = Export(text, 0x020000 | 39, 2 * n);
  EXPECT_EQ(e.code, 0x290000u);
  EXPECT_EQ(e.out, Bytes(2 * n, 0xEE));
  EXPECT_EQ(Export(text, 0x020000 | 39, 2 * n + 1).code, 0u);
  // Raw answers are compared with the capacity too.
  EXPECT_EQ(Export(text, 39, n - 1).code, 0x290000u);
  // A raw answer may fill the buffer completely here. Crypt_GetCertInfo called directly reports
  // length 0 in that situation.
  EXPECT_EQ(Export(text, 39, n).length, n);
  // Base64 needs 4 ceil(n / 3).
  const uint32_t b64 = (n + 2) / 3 * 4;
  EXPECT_EQ(Export(text, 0x010000 | 39, b64 - 1).code, 0x50002u);
  EXPECT_EQ(Export(text, 0x010000 | 39, b64).length, b64);
}

TEST(CertInfoExport, RefusalsAndTheirLogLines) {
  zt::TempDir dir;
  // The log has to be open before the first refusal, as its lines are read back and counted at the
  // end.
  ASSERT_EQ(ZUL_InitLogFile(dir.path().c_str()), 1u);
  const std::string text = ToBase64(TestCert().Der());

  std::string wrapped = text.substr(0, 64) + "\r\n" + text.substr(64);
  EXPECT_EQ(Export(wrapped, 27).code, 0x4000Cu);
  // 8004 characters decode to more than 6000 bytes.
  EXPECT_EQ(Export(std::string(8004, 'A'), 27).code, 0x40002u);
  // Valid Base64 of something that is not a SEQUENCE: decoding succeeds, so the refusal and its
  // log line come from the certificate reader.
  const std::string not_a_cert = ToBase64(Bytes{0x31, 0x00, 0x00});
  EXPECT_EQ(Export(not_a_cert, 27).code, 0x2004Bu);
  EXPECT_EQ(Export(text, 0x010000 | 39, 4).code, 0x50002u);
  EXPECT_EQ(Export(text, 0x020000 | 39, 4).code, 0x290000u);  // not logged

  uint32_t length = 10;
  uint8_t out[10];
  // Null arguments are refused with their own code. These three calls add no log line either, as
  // the count at the end confirms.
  EXPECT_EQ(ZUL_GetCertInfo(nullptr, 4, 27, out, &length), 0x270000u);
  EXPECT_EQ(ZUL_GetCertInfo(text.data(), 4, 27, nullptr, &length), 0x270000u);
  EXPECT_EQ(ZUL_GetCertInfo(text.data(), 4, 27, out, nullptr), 0x270000u);

  const std::string log = zt::LogText(dir.path());
  const char* kLines[] = {
      "ZUL_GetCertInfo：  Crypt_DecodePEMBlock   证书PEM解码失败   -0004000c- ",
      "ZUL_GetCertInfo：  Crypt_DecodePEMBlock   证书PEM解码失败   -00040002- ",
      "ZUL_GetCertInfo：  Crypt_GetCertInfo   取证书信息失败   -0002004b- ",
      "ZUL_GetCertInfo：  Crypt_EncodePEMBlock   证书信息PEM编码失败   -00050002- ",
  };
  size_t at = 0;
  for (const char* line : kLines) {
    // Each search starts behind the previous match, so the lines must appear in the order of the
    // calls above.
    const size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line;
    at = found + std::strlen(line);
  }
  // Exactly those four lines.
  size_t lines = 0;
  // Counts line ends, stepping over both characters of each, so an extra log line from the
  // unlogged refusals would raise the total and fail.
  for (size_t p = log.find("\r\n"); p != std::string::npos; p = log.find("\r\n", p + 2)) ++lines;
  EXPECT_EQ(lines, 4u);
}

TEST(CertInfoExport, SharedCertificatesFromTheirPemText) {
  // The MD5-signed root: subject commonName and the serial in hexadecimal.
  const Bytes der = SharedCert("md5-root-email-dn-a.der");
  const std::string text = ToBase64(der);
  EXPECT_EQ(Export(text, 27).Text(), "Thawte Server CA");
  // The serial is 1, its text is "01", and the output mode then encodes the characters: '0' is 30
  // and '1' is 31.
  EXPECT_EQ(Export(text, 0x020000 | 1).Text(), "3031");

  // A 2048-bit RSA key: 270 bytes, 540 digits, a capacity of 541.
  const std::string x3 = ToBase64(SharedCert("intermediate-2048-aia-crldp.der"));
  EXPECT_EQ(Export(x3, 0x020000 | 39, 540).code, 0x290000u);
  const Exported hex = Export(x3, 0x020000 | 39, 541);
  ASSERT_EQ(hex.code, 0u);
  EXPECT_EQ(hex.length, 540u);
  // A SEQUENCE of 0x10A = 266 bytes, which with its four-byte header makes the 270. It opens with
  // an INTEGER of 257 bytes: a zero for the sign and the 256 bytes of the modulus.
  EXPECT_EQ(hex.Text().substr(0, 18), "3082010a0282010100");
  // Its lines of 64 characters are refused as they stand.
  std::string pem_body = zt::ReadText(zt::TestData("certs/intermediate-2048-aia-crldp.pem"));
  // Removes the header line and then everything from the footer on. The line breaks in between
  // stay, and they are what the decoder refuses.
  pem_body = pem_body.substr(pem_body.find('\n') + 1);
  pem_body = pem_body.substr(0, pem_body.find("-----"));
  EXPECT_EQ(Export(pem_body, 27).code, 0x4000Cu);
}

// The export parses without zero-filling its answer buffer: its raw answer
// is still Crypt_GetCertInfo's, code and bytes, for every item of every
// shared certificate, in either text form.
TEST(CertInfoExport, RawAnswersAreThoseOfTheDerReader) {
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(zt::TestData("certs"))) {
    if (entry.path().extension() != ".der") continue;
    const Bytes der = zt::ReadFile(entry.path().string());
    // The export has room for 6000 decoded bytes, so a larger certificate would fail in decoding
    // and could not be compared.
    if (der.size() > 6000) continue;
    const std::string text = ToBase64(der);
    // Goes past 220 to take in the first OU slots as well as items 230 and 231.
    for (uint32_t item = 0; item < 240; ++item) {
      for (uint32_t form : {0u, 0x400u}) {
        Bytes expected(1024, 0);
        uint32_t length = 1024, number = 0;
        const uint32_t code =
            zul::Crypt_GetCertInfo(der.data(), static_cast<uint32_t>(der.size()), item | form,
                                   &number, expected.data(), &length);
        const Exported e = Export(text, item | form);
        ASSERT_EQ(e.code, code) << entry.path() << " item " << (item | form);
        // Once the codes agree on a refusal there is no answer to compare, and the item is not
        // counted.
        if (code != 0) continue;
        ASSERT_EQ(e.length, length) << entry.path() << " item " << (item | form);
        ASSERT_EQ(Bytes(e.out.begin(), e.out.begin() + e.length),
                  Bytes(expected.begin(), expected.begin() + length))
            << entry.path() << " item " << (item | form);
        ++checked;
      }
    }
  }
  // A certificate gives at most 240 * 2 = 480 answers, so passing 10000 takes at least 21
  // certificates.
  EXPECT_GT(checked, 10000);
}

}  // namespace
