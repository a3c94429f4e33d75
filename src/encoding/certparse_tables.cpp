// The certificate parser's tables: which slot answers each name attribute
// and string extension, and the signature algorithm numbers and names.
#include <cstring>

#include "encoding/certparse_internal.h"

namespace zul {

namespace certparse {

namespace {

// One row gives the slots of an attribute for both names. A slot may also be kStoreOnly, which is
// negative and must not be used as an index.
struct AttributeSlots {
  uint8_t type;  // x of 2.5.4.x; 0 for emailAddress
  int issuer;
  int subject;
};

constexpr AttributeSlots kAttributeSlots[] = {
    {6, 5, 23},            // countryName
    {10, 6, 24},           // organizationName
    {11, 7, 25},           // organizationalUnitName (joined / first and 220 + i)
    {8, 8, 26},            // stateOrProvinceName
    {3, 9, 27},            // commonName
    {7, 10, 28},           // localityName
    {12, 11, 29},          // title
    {4, 12, 30},           // surname
    {42, 13, 31},          // givenName
    {0, 15, 33},           // emailAddress
    {16, 16, 34},          // postalAddress
    {18, 17, 35},          // postOfficeBox
    {17, 18, 36},          // postalCode
    {20, 19, 37},          // telephoneNumber
    {21, 20, 38},          // telexNumber
    {5, kStoreOnly, 88},   // serialNumber
    {13, kStoreOnly, 89},  // description
    {44, 119, 118},        // generationQualifier
};

}  // namespace

// The result for 55 04 03 is 3, commonName. A 3-byte OID ending in 0 is refused, because 0 already
// stands for emailAddress and would otherwise land in the email slots.
int AttributeType(const uint8_t* oid, uint32_t length) {
  // A 3-byte OID is read as 2.5.4.x from its last byte alone.
  if (length == 3) return oid[2] == kTypeEmail ? kNotAnAttribute : oid[2];
  if (length == sizeof kOidEmail && std::memcmp(oid, kOidEmail, length) == 0) return kTypeEmail;
  return kNotAnAttribute;
}

// Type 11 gives 7 for the issuer and 25 for the subject. Types without a row give kNoSlot, so
// callers must test for negative results before indexing.
int SlotOf(int type, NameOf which) {
  for (const AttributeSlots& a : kAttributeSlots) {
    if (a.type == type) return which == NameOf::kIssuer ? a.issuer : a.subject;
  }
  return kNoSlot;
}

// Arc 2 with x 2 has no slot here, since DispatchExtension hands it to PrivateNumber first.
int Slot5315(uint8_t arc, uint8_t x) {
  if (arc == 5) {
    switch (x) {
      case 1:
        return 52;
      case 2:
        return 53;
      case 3:
        return 54;
      case 5:
        return 59;
      case 6:
        return 60;
      case 8:
        return 69;
      case 9:
        return 70;
      case 11:
        return 71;
      case 12:
        return 72;
    }
  } else if (arc == 2) {
    switch (x) {
      case 1:
        return 74;
      case 3:
        return 55;
      case 4:
        return 57;
    }
  }
  return kNoSlot;
}

int Slot113731(uint8_t x) {
  // The position in this list decides the slot: 9 gives 100, 14 gives 103, 29 gives 111. Inserting
  // or reordering entries would shift the slots of those behind them, so new arcs belong at the
  // end.
  static const uint8_t kArcs[] = {9, 10, 11, 14, 15, 16, 17, 22, 23, 24, 25, 29};
  for (size_t i = 0; i < sizeof kArcs; ++i) {
    if (kArcs[i] == x) return 100 + static_cast<int>(i);
  }
  return kNoSlot;
}

int Slot86(uint8_t x) {
  // Arcs 1 to 5 map to slots 81 to 85 in order.
  if (x >= 1 && x <= 5) return 80 + x;
  if (x == 9) return 131;
  if (x == 11) return 132;
  return kNoSlot;
}

int Slot156(uint8_t x) {
  // The slots do not follow the arc order: arc 4 has 143 and arc 3 has 144. Arc 1 is absent
  // because TypedNumber reads it.
  switch (x) {
    case 2:
      return 142;
    case 4:
      return 143;
    case 3:
      return 144;
    case 5:
      return 145;
  }
  return kNoSlot;
}

}  // namespace certparse

using namespace certparse;

int32_t AlgorithmNumber(const uint8_t* oid, uint32_t oid_length) {
  if (oid == nullptr) return -1;
  // The exact length is tested along with the prefix, so oid[8] is the last byte. A final 5 gives
  // number 4, which AlgorithmName calls "COID__sha1WithRSAEncryption"; a final byte outside 1 to 5
  // gives -1.
  if (oid_length == 9 && HasPrefix(oid, oid_length, kOidRsaPrefix)) {
    switch (oid[8]) {
      case 1:
        return 5;
      case 2:
        return 2;
      case 3:
        return 6;
      case 4:
        return 3;
      case 5:
        return 4;
    }
    return -1;
  }
  if (oid_length == 7 && HasPrefix(oid, oid_length, kOidDsaPrefix)) {
    if (oid[6] == 1) return 7;
    if (oid[6] == 3) return 8;
    return -1;
  }
  // This OID is compared whole, as no family of last bytes is read from it.
  if (oid_length == sizeof kOidSm3WithSm2 &&
      std::memcmp(oid, kOidSm3WithSm2, sizeof kOidSm3WithSm2) == 0) {
    return 27;
  }
  return -1;
}

// Covers each number AlgorithmNumber can return except -1, which gets the empty string like any
// other unlisted number. The results are string literals, so the caller must not free them.
const char* AlgorithmName(int32_t number) {
  switch (number) {
    case 2:
      return "COID__md2WithRSAEncryption";
    case 3:
      return "COID__md5WithRSAEncryption";
    case 4:
      return "COID__sha1WithRSAEncryption";
    case 5:
      return "RSAEncryption";
    case 6:
      return "COID__md4WithRSAEncryption";
    case 7:
      return "COID__dsa";
    case 8:
      return "COID__dsa_with_sha";
    case 27:
      return "COID__SM3WithSM2Encryption";
  }
  return "";
}

}  // namespace zul
