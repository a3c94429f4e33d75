// X.509 certificate parser: one pass over the DER, by fixed positions where
// the structure is fixed and by tags where it varies. Every read is bounded
// by the element that encloses it; anything that runs past is refused.
#include "encoding/certparse.h"

#include <cstring>
#include <memory>
#include <new>

#include "encoding/der.h"

namespace zul {

namespace {

constexpr uint32_t kOk = 0;
constexpr uint32_t kBad = kParseMissingTag;

constexpr uint32_t kMaxOidLength = 20;
constexpr uint32_t kMaxAttributeValue = 1023;
constexpr uint32_t kMaxLocationLength = 349;  // CRL distribution point and OCSP URIs
constexpr int kFirstSubjectOuSlot = 220;

// Slots of the distinguished-name attributes.
constexpr int kNoSlot = -1;
constexpr int kStoreOnly = -2;  // stored, but no slot answers it

constexpr uint8_t kOidEmail[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};
constexpr uint8_t kOidRsaPrefix[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01};
constexpr uint8_t kOidDsaPrefix[] = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04};
constexpr uint8_t kOidSm3WithSm2[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x75};
// 1.2.86.11.7.x
constexpr uint8_t kOidArc86Prefix[] = {0x2A, 0x56, 0x0B, 0x07};
// 1.2.156.10260.4.1.x
constexpr uint8_t kOidArc156Prefix[] = {0x2A, 0x81, 0x1C, 0xD0, 0x14, 0x04, 0x01};
// 1.3.6.1.5.5.7.1.1 authorityInfoAccess
constexpr uint8_t kOidAuthorityInfoAccess[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x01};
// 1.3.6.1.5.5.7.48.1 id-ad-ocsp
constexpr uint8_t kOidOcsp[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01};
// 2.16.840.1.113731.x
constexpr uint8_t kOidArc113731Prefix[] = {0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x43};
// 2.16.840.1.113730.1.1 netscape-cert-type
constexpr uint8_t kOidNetscapeCertType[] = {0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x42, 0x01, 0x01};
// 1.3.6.1.4.1.5315.100.x.y
constexpr uint8_t kOidArc5315Prefix[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0xA9, 0x43, 0x64};

template <size_t N>
bool HasPrefix(const uint8_t* oid, uint32_t length, const uint8_t (&prefix)[N]) {
  return length >= N && std::memcmp(oid, prefix, N) == 0;
}

// The bytes [p, end) of one enclosing element.
struct Range {
  const uint8_t* p;
  const uint8_t* end;
  size_t left() const { return static_cast<size_t>(end - p); }
  bool has(size_t n) const { return n <= left(); }
};

// One element read inside `outer`: tag, content and the position after it.
struct Element {
  uint8_t tag;
  const uint8_t* content;
  uint32_t length;
  const uint8_t* next;
  Range inside() const { return {content, content + length}; }
};

bool ReadElement(const uint8_t* at, const uint8_t* end, Element* e) {
  if (at >= end || end - at < 2) return false;
  uint32_t field_size, length;
  if (getLen(at + 1, static_cast<size_t>(end - at - 1), &field_size, &length) != 0) return false;
  const uint8_t* content = at + 1 + field_size;
  if (length > static_cast<size_t>(end - content)) return false;
  e->tag = at[0];
  e->content = content;
  e->length = length;
  e->next = content + length;
  return true;
}

// The running value area with its item table.
struct Store {
  ItemTable* items;
  ValueArea* values;
  uint32_t* end;

  // Appends and returns the offset, or -1 when the area is full (never for
  // an area of ValueAreaSize bytes).
  int32_t Append(const uint8_t* data, uint32_t length) {
    if (length > values->capacity - *end) return -1;
    const int32_t offset = static_cast<int32_t>(*end);
    if (length != 0) std::memcpy(values->bytes + *end, data, length);
    *end += length;
    return offset;
  }
  bool Set(int slot, int32_t tag, const uint8_t* data, uint32_t length) {
    const int32_t offset = Append(data, length);
    if (offset < 0) return false;
    items->slots[slot] = {tag, offset, static_cast<int32_t>(length)};
    return true;
  }
  // Offset and length only: the slot keeps whatever tag it had.
  bool SetPlace(int slot, const uint8_t* data, uint32_t length) {
    const int32_t offset = Append(data, length);
    if (offset < 0) return false;
    items->slots[slot].offset = offset;
    items->slots[slot].length = static_cast<int32_t>(length);
    return true;
  }
  // Adds `separator` and `data` to a slot whose value ends the area.
  bool Join(int slot, const char* separator, const uint8_t* data, uint32_t length) {
    const uint32_t sep_length = static_cast<uint32_t>(std::strlen(separator));
    if (Append(reinterpret_cast<const uint8_t*>(separator), sep_length) < 0) return false;
    if (Append(data, length) < 0) return false;
    items->slots[slot].length += static_cast<int32_t>(sep_length + length);
    return true;
  }
};

// ---------------------------------------------------------------------------
// Names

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

constexpr uint8_t kTypeOu = 11;
constexpr uint8_t kTypeEmail = 0;
constexpr int kNotAnAttribute = -1;

int AttributeType(const uint8_t* oid, uint32_t length) {
  // A 3-byte OID is read as 2.5.4.x from its last byte alone.
  if (length == 3) return oid[2] == kTypeEmail ? kNotAnAttribute : oid[2];
  if (length == sizeof kOidEmail && std::memcmp(oid, kOidEmail, length) == 0) return kTypeEmail;
  return kNotAnAttribute;
}

int SlotOf(int type, NameOf which) {
  for (const AttributeSlots& a : kAttributeSlots) {
    if (a.type == type) return which == NameOf::kIssuer ? a.issuer : a.subject;
  }
  return kNoSlot;
}

// Which attributes a walk over a name stores: the issuer's OU values are
// joined in a second walk so that the joined value stays contiguous.
enum class NamePass { kAll, kAllButOu, kOuOnly };

uint32_t WalkName(Range name, Store* store, NameOf which, NamePass pass) {
  bool issuer_ou_seen = false;
  int subject_ou_count = 0;
  const uint8_t* p = name.p;
  while (p < name.end) {
    if (p[0] == 0x30) return kOk;  // the rest of a multi-valued RDN ends the name
    if (p[0] != 0x31) return kBad;
    Element set, attribute;
    if (!ReadElement(p, name.end, &set)) return kBad;
    if (set.length == 0 || set.content[0] != 0x30) return kBad;
    if (!ReadElement(set.content, set.next, &attribute)) return kBad;
    Range a = attribute.inside();
    if (!a.has(2) || a.p[0] != 0x06) return kBad;
    const uint32_t oid_length = a.p[1];
    if (oid_length > kMaxOidLength || !a.has(2 + size_t{oid_length})) return kBad;
    const uint8_t* oid = a.p + 2;
    Element value;
    if (!ReadElement(oid + oid_length, a.end, &value)) return kBad;
    if (value.length > kMaxAttributeValue) return kBad;
    p = value.next;

    const int type = AttributeType(oid, oid_length);
    const int slot = type == kNotAnAttribute ? kNoSlot : SlotOf(type, which);
    if (slot == kNoSlot) continue;
    const bool is_ou = type == kTypeOu;
    if (pass == NamePass::kAllButOu && is_ou) continue;
    if (pass == NamePass::kOuOnly && !is_ou) continue;

    if (is_ou && which == NameOf::kIssuer) {
      const bool ok = issuer_ou_seen ? store->Join(slot, "||", value.content, value.length)
                                     : store->Set(slot, value.tag, value.content, value.length);
      if (!ok) return kBad;
      issuer_ou_seen = true;
    } else if (is_ou) {
      // The first value answers slot 25; every value, the first again,
      // answers 220 + i.
      if (kFirstSubjectOuSlot + subject_ou_count >= kItemSlotCount) return kBad;
      if (subject_ou_count == 0 && !store->Set(slot, value.tag, value.content, value.length)) {
        return kBad;
      }
      if (!store->Set(kFirstSubjectOuSlot + subject_ou_count, value.tag, value.content,
                      value.length)) {
        return kBad;
      }
      ++subject_ou_count;
    } else if (slot == kStoreOnly) {
      if (store->Append(value.content, value.length) < 0) return kBad;
    } else if (!store->Set(slot, value.tag, value.content, value.length)) {
      return kBad;
    }
  }
  return kOk;
}

// ---------------------------------------------------------------------------
// Extensions

// A string extension: the one element the extension value holds, with its tag.
uint32_t StoreString(Range value, Store* store, int slot) {
  Element e;
  if (!ReadElement(value.p, value.end, &e)) return kBad;
  return store->Set(slot, e.tag, e.content, e.length) ? kOk : kBad;
}

// The content of the SEQUENCE an extension value holds (its tag is not tested).
bool SequenceContent(Range value, Range* content) {
  Element e;
  if (!ReadElement(value.p, value.end, &e)) return false;
  *content = e.inside();
  return true;
}

uint32_t KeyIdentifier(const Element& e, uint8_t (&id)[20], int32_t* id_length) {
  *id_length = static_cast<int32_t>(e.length);
  if (e.length <= sizeof id) std::memcpy(id, e.content, e.length);
  return kOk;
}

uint32_t SubjectKeyIdentifier(Range value, CertExtFields* ext) {
  Element e;
  if (!ReadElement(value.p, value.end, &e)) return kBad;
  return KeyIdentifier(e, ext->subject_key_id, &ext->subject_key_id_length);
}

uint32_t AuthorityKeyIdentifier(Range value, CertExtFields* ext) {
  if (value.left() < 1 || value.p[0] != 0x30) return kBad;
  Range seq;
  if (!SequenceContent(value, &seq)) return kBad;
  const uint8_t* p = seq.p;
  while (p < seq.end) {
    Element e;
    if (p[0] == 0x80) {
      if (!ReadElement(p, seq.end, &e)) return kBad;
      KeyIdentifier(e, ext->authority_key_id, &ext->authority_key_id_length);
      p = e.next;
    } else if (p[0] == 0x82) {
      // authorityCertSerialNumber: stepped over by its one-byte length.
      if (seq.end - p < 2 || static_cast<size_t>(seq.end - p) < 2u + p[1]) return kBad;
      p += 2 + p[1];
    } else if (p[0] == 0xA1) {
      if (!ReadElement(p, seq.end, &e)) return kBad;
      p = e.next;
    } else {
      break;
    }
  }
  return kOk;
}

// subjectAltName. dNSName values are joined in a second pass so that the
// joined value stays contiguous.
uint32_t SubjectAltName(Range value, Store* store, CertExtFields* ext, bool dns_pass) {
  Range seq;
  if (!SequenceContent(value, &seq)) return kBad;
  bool dns_seen = false;
  const uint8_t* p = seq.p;
  while (p < seq.end) {
    const uint8_t tag = p[0];
    if (tag != 0x81 && tag != 0x82 && tag != 0x86 && tag != 0x87 && tag != 0xA0) break;
    Element e;
    if (!ReadElement(p, seq.end, &e)) return kBad;
    p = e.next;
    if (tag == 0x82) {
      if (!dns_pass) continue;
      const bool ok = dns_seen ? store->Join(58, ";", e.content, e.length)
                               : store->Set(58, 0, e.content, e.length);
      if (!ok) return kBad;
      dns_seen = true;
      continue;
    }
    if (tag == 0xA0) {
      // otherName: type-id OID, then [0] EXPLICIT with the value element.
      Range o = e.inside();
      if (!o.has(2) || o.p[0] != 0x06) break;
      const uint32_t k = o.p[1];
      if (k != 9 && k != 10) break;
      if (!o.has(2 + size_t{k})) return kBad;
      Element explicit_value, inner;
      if (!ReadElement(o.p + 2 + k, o.end, &explicit_value)) return kBad;
      if (!ReadElement(explicit_value.content, explicit_value.next, &inner)) return kBad;
      if (dns_pass) continue;
      if (k == 10) {
        if (!store->Set(112, inner.tag, inner.content, inner.length)) return kBad;
      } else if (inner.length < 255) {
        std::memcpy(ext->other_name, inner.content, inner.length);
        ext->other_name_length = static_cast<int32_t>(inner.length);
      }
      continue;
    }
    if (dns_pass) continue;
    bool ok = true;
    if (tag == 0x81) ok = store->Set(43, 0, e.content, e.length);
    if (tag == 0x86) ok = store->SetPlace(112, e.content, e.length);
    if (tag == 0x87) ok = store->SetPlace(59, e.content, e.length);
    if (!ok) return kBad;
  }
  return kOk;
}

uint32_t IssuerAltName(Range value, Store* store) {
  Range seq;
  if (!SequenceContent(value, &seq)) return kBad;
  const uint8_t* p = seq.p;
  while (p < seq.end) {
    const uint8_t tag = p[0];
    if (tag != 0x81 && tag != 0x86) break;
    Element e;
    if (!ReadElement(p, seq.end, &e)) return kBad;
    p = e.next;
    const bool ok = tag == 0x81 ? store->Set(113, 0, e.content, e.length)
                                : store->SetPlace(114, e.content, e.length);
    if (!ok) return kBad;
  }
  return kOk;
}

uint32_t CutLength(uint32_t length) {
  return length > kMaxLocationLength ? kMaxLocationLength : length;
}

uint32_t CrlDistributionPoints(Range value, Store* store) {
  Range seq;
  if (!SequenceContent(value, &seq)) return kBad;
  bool first = true;
  const uint8_t* p = seq.p;
  // Each point: SEQUENCE { [0] distributionPoint { [0] fullName { name, ... } } }.
  // Only the first name of a point is read; the scan goes on where it ends.
  while (p < seq.end && p[0] == 0x30) {
    Element point, dist, full, name;
    if (!ReadElement(p, seq.end, &point)) return kBad;
    if (!ReadElement(point.content, point.next, &dist)) return kBad;
    if (!ReadElement(dist.content, dist.next, &full)) return kBad;
    if (!ReadElement(full.content, full.next, &name)) return kBad;
    if (!store->Set(first ? 45 : 79, 0, name.content, CutLength(name.length))) return kBad;
    first = false;
    p = name.next;
  }
  return kOk;
}

uint32_t AuthorityInfoAccess(Range value, Store* store) {
  Range seq;
  if (!SequenceContent(value, &seq)) return kBad;
  bool first = true;
  const uint8_t* p = seq.p;
  // Only OCSP entries are taken; the first other entry ends the scan.
  while (p < seq.end && p[0] == 0x30) {
    Element description, method, location;
    if (!ReadElement(p, seq.end, &description)) return kBad;
    Range d = description.inside();
    if (d.left() < 1 || d.p[0] != 0x06) break;
    if (!ReadElement(d.p, d.end, &method)) return kBad;
    if (method.length != sizeof kOidOcsp ||
        std::memcmp(method.content, kOidOcsp, sizeof kOidOcsp) != 0) {
      break;
    }
    if (method.next >= d.end || method.next[0] != 0x86) break;
    if (!ReadElement(method.next, d.end, &location)) return kBad;
    if (!store->Set(first ? 77 : 78, 0, location.content, CutLength(location.length))) {
      return kBad;
    }
    first = false;
    p = location.next;
  }
  return kOk;
}

// 1.2.156.10260.4.1.1: [type digit in the tag] { t2 n bytes }.
uint32_t TypedNumber(Range value, Store* store) {
  Element outer;
  if (!ReadElement(value.p, value.end, &outer)) return kBad;
  Range c = outer.inside();
  if (!c.has(2) || !c.has(2 + size_t{c.p[1]})) return kBad;
  const uint8_t t2 = c.p[0];
  const uint32_t n = c.p[1];
  const uint8_t* number = c.p + 2;
  static const char kHex[] = "0123456789abcdef";
  const uint8_t digit = static_cast<uint8_t>(kHex[outer.tag & 0x0F]);
  if (!store->Set(230, 0, &digit, 1)) return kBad;
  if (!store->Set(231, t2, number, n)) return kBad;
  if (!store->Set(141, t2, &digit, 1)) return kBad;
  if (store->Append(number, n) < 0) return kBad;
  store->items->slots[141].length = static_cast<int32_t>(n + 1);
  return kOk;
}

uint32_t PrivateNumber(Range value, CertExtFields* ext) {
  Element e;
  if (!ReadElement(value.p, value.end, &e)) return kBad;
  if (e.length == 2) {
    ext->private_number = (e.content[0] << 8) | e.content[1];
  } else if (e.length >= 1) {
    ext->private_number = e.content[0];
  }
  return kOk;
}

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
  static const uint8_t kArcs[] = {9, 10, 11, 14, 15, 16, 17, 22, 23, 24, 25, 29};
  for (size_t i = 0; i < sizeof kArcs; ++i) {
    if (kArcs[i] == x) return 100 + static_cast<int>(i);
  }
  return kNoSlot;
}

int Slot86(uint8_t x) {
  if (x >= 1 && x <= 5) return 80 + x;
  if (x == 9) return 131;
  if (x == 11) return 132;
  return kNoSlot;
}

int Slot156(uint8_t x) {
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

uint32_t DispatchExtension(const uint8_t* oid, uint32_t oid_length, Range value, Store* store,
                           CertExtFields* ext) {
  const uint8_t last = oid_length > 0 ? oid[oid_length - 1] : 0;
  switch (oid_length) {
    case 3:
      if (oid[0] != 0x55 || oid[1] != 0x1D) return kOk;
      switch (last) {
        case 14:
          return SubjectKeyIdentifier(value, ext);
        case 15:
          if (value.left() == 4) ext->key_usage = value.p[3] << 8;
          if (value.left() == 5) ext->key_usage = (value.p[3] << 8) | value.p[4];
          return kOk;
        case 17: {
          const uint32_t s = SubjectAltName(value, store, ext, false);
          return s != kOk ? s : SubjectAltName(value, store, ext, true);
        }
        case 18:
          return IssuerAltName(value, store);
        case 19: {
          Element seq;
          if (!ReadElement(value.p, value.end, &seq)) return kBad;
          ext->is_ca = seq.length >= 3 && seq.content[0] == 0x01 && seq.content[1] == 0x01 &&
                               seq.content[2] == 0xFF
                           ? 1
                           : 0;
          return kOk;
        }
        case 31:
          return CrlDistributionPoints(value, store);
        case 35:
          return AuthorityKeyIdentifier(value, ext);
      }
      return kOk;
    case 5:
      if (HasPrefix(oid, oid_length, kOidArc86Prefix) && Slot86(last) != kNoSlot) {
        return StoreString(value, store, Slot86(last));
      }
      return kOk;
    case 8:
      if (HasPrefix(oid, oid_length, kOidArc156Prefix)) {
        if (last == 1) return TypedNumber(value, store);
        if (Slot156(last) != kNoSlot) return StoreString(value, store, Slot156(last));
        return kOk;
      }
      if (std::memcmp(oid, kOidAuthorityInfoAccess, 8) == 0) {
        return AuthorityInfoAccess(value, store);
      }
      if (HasPrefix(oid, oid_length, kOidArc113731Prefix) && Slot113731(last) != kNoSlot) {
        return StoreString(value, store, Slot113731(last));
      }
      return kOk;
    case 9:
      if (std::memcmp(oid, kOidNetscapeCertType, 9) == 0 && value.left() >= 4) {
        ext->cert_type = value.p[3] << 8;
      }
      return kOk;
    case 10:
      if (HasPrefix(oid, oid_length, kOidArc5315Prefix)) {
        const uint8_t arc = oid[8];
        if (arc == 2 && last == 2) return PrivateNumber(value, ext);
        const int slot = Slot5315(arc, last);
        if (slot != kNoSlot) return StoreString(value, store, slot);
      }
      return kOk;
  }
  return kOk;
}

}  // namespace

int32_t AlgorithmNumber(const uint8_t* oid, uint32_t oid_length) {
  if (oid == nullptr) return -1;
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
  if (oid_length == sizeof kOidSm3WithSm2 &&
      std::memcmp(oid, kOidSm3WithSm2, sizeof kOidSm3WithSm2) == 0) {
    return 27;
  }
  return -1;
}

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

uint32_t ParseName(const uint8_t* name, uint32_t name_length, ItemTable* items, ValueArea* values,
                   uint32_t* value_end, NameOf which) {
  Store store{items, values, value_end};
  const Range r{name, name + name_length};
  if (which == NameOf::kSubject) return WalkName(r, &store, which, NamePass::kAll);
  const uint32_t s = WalkName(r, &store, which, NamePass::kAllButOu);
  return s != kOk ? s : WalkName(r, &store, which, NamePass::kOuOnly);
}

uint32_t ParseExtensions(const uint8_t* extensions, uint32_t extensions_length, ItemTable* items,
                         ValueArea* values, uint32_t* value_end, CertExtFields* ext_fields) {
  Store store{items, values, value_end};
  const uint8_t* p = extensions;
  const uint8_t* end = extensions + extensions_length;
  while (p < end) {
    if (p[0] != 0x30) return kBad;
    Element extension;
    if (!ReadElement(p, end, &extension)) return kBad;
    Range x = extension.inside();
    if (!x.has(2) || x.p[0] != 0x06) return kBad;
    const uint32_t oid_length = x.p[1];
    if (oid_length > kMaxOidLength || !x.has(2 + size_t{oid_length})) return kBad;
    const uint8_t* oid = x.p + 2;
    x.p = oid + oid_length;
    if (x.has(3) && x.p[0] == 0x01 && x.p[1] == 0x01) x.p += 3;  // critical flag
    Element value;
    if (!ReadElement(x.p, x.end, &value)) return kBad;
    p = value.next;
    const uint32_t s = DispatchExtension(oid, oid_length, value.inside(), &store, ext_fields);
    if (s != kOk) return s;
  }
  return kOk;
}

uint32_t SplitCertificate(const uint8_t* cert, uint32_t cert_length, uint8_t* tbs,
                          uint32_t tbs_capacity, uint32_t* tbs_length) {
  if (cert == nullptr || cert_length < 2 || cert[0] != 0x30 || cert[1] > 0x84) return kBad;
  Element outer, to_be_signed;
  if (!ReadElement(cert, cert + cert_length, &outer)) return kBad;
  const uint8_t* p = outer.content;
  if (outer.length < 1 || p[0] != 0x30) return kBad;
  if (!ReadElement(p, outer.next, &to_be_signed)) return kBad;
  // The signature algorithm follows; it and the signature are not used.
  if (to_be_signed.next >= outer.next || to_be_signed.next[0] != 0x30) return kBad;
  const size_t size = static_cast<size_t>(to_be_signed.next - p);
  if (size > tbs_capacity) return kBad;
  std::memcpy(tbs, p, size);
  *tbs_length = static_cast<uint32_t>(size);
  return kOk;
}

namespace {

uint32_t ParseNameAt(Range* walk, Store* store, NameOf which) {
  Element name;
  if (walk->left() < 1 || walk->p[0] != 0x30) return kBad;
  if (!ReadElement(walk->p, walk->end, &name)) return kBad;
  const uint32_t s =
      ParseName(name.content, name.length, store->items, store->values, store->end, which);
  if (s != kOk) return 32 + s;
  walk->p = name.next;
  return kOk;
}

// Copies `length` - 1 characters of a time text (its "Z" dropped).
void CopyTime(const uint8_t* text, uint32_t length, char (&out)[255], int32_t* out_length) {
  std::memcpy(out, text, length - 1);
  out[length - 1] = '\0';
  *out_length = static_cast<int32_t>(length - 1);
}

uint32_t WalkToBeSigned(Range t, Store* store, CertFields* fields, CertExtFields* ext) {
  Element whole;
  if (!ReadElement(t.p, t.end, &whole) || whole.tag != 0x30) return kBad;
  Range w = whole.inside();

  // Version and serial number, at fixed places after A0 03 02 01 vv.
  const uint8_t* serial_length_at;
  if (w.has(1) && w.p[0] == 0x02) {
    fields->version = 0;
    serial_length_at = w.p + 1;
  } else if (w.has(1) && w.p[0] == 0xA0) {
    if (!w.has(7)) return kBad;
    fields->version = w.p[4];
    serial_length_at = w.p + 6;
  } else {
    return kBad;
  }
  w.p = serial_length_at;
  if (!w.has(1) || !w.has(1 + size_t{w.p[0]})) return kBad;
  uint32_t serial_length = w.p[0];
  const uint8_t* serial = w.p + 1;
  w.p = serial + serial_length;
  if (serial_length > 1 && serial[0] == 0x00) {
    ++serial;
    --serial_length;
  }
  std::memcpy(fields->serial, serial, serial_length);
  fields->serial_length = static_cast<int32_t>(serial_length);

  // Signature algorithm: 30 l 06 k <oid>.
  if (!w.has(2) || w.p[0] != 0x30) return kBad;
  const uint32_t algorithm_length = w.p[1];
  if (!w.has(2 + size_t{algorithm_length}) || algorithm_length < 2) return kBad;
  const uint32_t oid_length = w.p[3];
  if (4 + oid_length > 2 + algorithm_length) return kBad;
  fields->signature_algorithm = AlgorithmNumber(w.p + 4, oid_length);
  w.p += 2 + algorithm_length;

  uint32_t s = ParseNameAt(&w, store, NameOf::kIssuer);
  if (s != kOk) return s;

  // Validity: 30 v, tag m <notBefore>, tag t <notAfter>.
  if (!w.has(2) || w.p[0] != 0x30) return kBad;
  const size_t validity_size = 2 + size_t{w.p[1]};
  if (!w.has(validity_size) || validity_size < 4) return kBad;
  const uint32_t m = w.p[3];
  if (m < 1 || 6 + size_t{m} > validity_size) return kBad;
  const uint32_t t_length = w.p[m + 5];
  if (t_length < 1 || 6 + size_t{m} + t_length > validity_size) return kBad;
  CopyTime(w.p + 4, m, fields->not_before, &fields->not_before_length);
  CopyTime(w.p + m + 6, t_length, fields->not_after, &fields->not_after_length);
  w.p += 6 + m + t_length;

  s = ParseNameAt(&w, store, NameOf::kSubject);
  if (s != kOk) return s;

  // Subject public key info: the BIT STRING's content less its unused-bits
  // count and any zero bytes right after it.
  Element info, key;
  if (w.left() < 1 || w.p[0] != 0x30 || !ReadElement(w.p, w.end, &info)) return kBad;
  Range k = info.inside();
  if (k.left() < 1 || k.p[0] != 0x30) return kBad;
  const uint32_t algorithm_size = getTVLSize(k.p, k.left());
  if (algorithm_size == 0) return kBad;
  k.p += algorithm_size;
  if (k.left() < 1 || k.p[0] != 0x03 || !ReadElement(k.p, k.end, &key)) return kBad;
  const uint8_t* key_bytes = key.content;
  uint32_t key_length = key.length;
  if (key_length > 0 && key_bytes[0] == 0x00) {
    while (key_length > 0 && key_bytes[0] == 0x00) {
      ++key_bytes;
      --key_length;
    }
  }
  if (key_length > sizeof fields->public_key) return kBad;
  std::memcpy(fields->public_key, key_bytes, key_length);
  fields->public_key_length = static_cast<int32_t>(key_length);
  w.p = key.next;

  // Up to two unique identifiers, [1] issuer and [2] subject, in either order.
  for (int i = 0; i < 2 && w.has(1) && (w.p[0] == 0x81 || w.p[0] == 0x82); ++i) {
    if (!w.has(2)) return kBad;
    const uint32_t u = w.p[1];
    if (u < 1 || !w.has(2 + size_t{u})) return kBad;
    const bool issuer = w.p[0] == 0x81;
    uint8_t* id = issuer ? fields->issuer_unique_id : fields->subject_unique_id;
    int32_t* id_length =
        issuer ? &fields->issuer_unique_id_length : &fields->subject_unique_id_length;
    std::memcpy(id, w.p + 3, u - 1);
    *id_length = static_cast<int32_t>(u - 1);
    w.p += 2 + u;
  }

  // Extensions: A3 { SEQUENCE { Extension ... } }.
  if (!w.has(1) || w.p[0] != 0xA3) return kOk;
  Element tagged, list;
  if (!ReadElement(w.p, w.end, &tagged)) return kBad;
  Range x = tagged.inside();
  if (x.left() < 1 || x.p[0] != 0x30 || !ReadElement(x.p, x.end, &list)) return kBad;
  s = ParseExtensions(list.content, list.length, store->items, store->values, store->end, ext);
  return s != kOk ? 16 + s : kOk;
}

}  // namespace

uint32_t ParseCertificate(const uint8_t* cert, uint32_t cert_length, ItemTable* items,
                          ValueArea* values, uint32_t* value_end, CertFields* fields,
                          CertExtFields* ext_fields) {
  if (cert == nullptr || items == nullptr || values == nullptr || value_end == nullptr ||
      fields == nullptr || ext_fields == nullptr) {
    return kParseBadOuter;
  }
  const size_t copy_size = size_t{cert_length} + 32;
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[copy_size]);
  if (!copy) return kParseNoMemory;
  uint32_t tbs_length = 0;
  const uint32_t s = SplitCertificate(cert, cert_length, copy.get(),
                                      static_cast<uint32_t>(copy_size), &tbs_length);
  if (s != kOk) return 64 + s;
  Store store{items, values, value_end};
  return WalkToBeSigned({copy.get(), copy.get() + tbs_length}, &store, fields, ext_fields);
}

void PairEmailSlots(ItemTable* items) {
  ItemSlot& email = items->slots[33];
  ItemSlot& rfc822 = items->slots[43];
  if (email.length == 0 && rfc822.length != 0) {
    email = rfc822;
  } else if (rfc822.length == 0 && email.length != 0) {
    rfc822 = email;
  }
}

}  // namespace zul
