// The certificate parser's extension readers: one reader per extension it
// knows, chosen by the extension's OID; every other extension is skipped.
#include <cstring>

#include "encoding/certparse_internal.h"

namespace zul {

using namespace certparse;

namespace {

// ---------------------------------------------------------------------------
// Extensions

// A string extension: the one element the extension value holds, with its tag.
uint32_t StoreString(Range value, Store* store, int slot) {
  // Only the first element of the value is stored, and bytes after it are ignored. Its tag goes
  // into the slot with the content, so a reader of the slot can tell which string type was used.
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

// The stored length replaces the initial 20, which is the answer for a certificate without the
// extension. An 8-byte identifier fills the first 8 bytes and sets the length to 8.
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
  // The tag is tested here because SequenceContent accepts any. The length test comes first, so an
  // empty value fails before its first byte is read.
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
      // Any other tag ends the scan without an error, and what was read before it is kept.
      break;
    }
  }
  return kOk;
}

// subjectAltName. dNSName values are joined in a second pass so that the
// joined value stays contiguous.
uint32_t SubjectAltName(Range value, Store* store, CertExtFields* ext, bool dns_pass) {
  Range seq;
  // Both passes walk the same elements with the same checks. The first stores everything but
  // dNSName values, the second stores only those. Join extends the value that ends the area, so
  // nothing else may be appended between two dNSName values.
  if (!SequenceContent(value, &seq)) return kBad;
  bool dns_seen = false;
  const uint8_t* p = seq.p;
  while (p < seq.end) {
    const uint8_t tag = p[0];
    // A name of any other type ends the scan with kOk, and the names after it are not read.
    if (tag != 0x81 && tag != 0x82 && tag != 0x86 && tag != 0x87 && tag != 0xA0) break;
    Element e;
    if (!ReadElement(p, seq.end, &e)) return kBad;
    // The position moves on before the tag is handled, so each `continue` below starts at the next
    // name.
    p = e.next;
    if (tag == 0x82) {
      if (!dns_pass) continue;
      // The first dNSName starts slot 58 afresh and later ones are joined to it: "a.com" and
      // "b.com" give "a.com;b.com", length 11.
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
      // The OID is 9 or 10 bytes long at this point, so its length byte is the whole length field.
      // This check keeps the read at o.p + 2 + k from starting beyond the otherName.
      if (!o.has(2 + size_t{k})) return kBad;
      Element explicit_value, inner;
      if (!ReadElement(o.p + 2 + k, o.end, &explicit_value)) return kBad;
      if (!ReadElement(explicit_value.content, explicit_value.next, &inner)) return kBad;
      if (dns_pass) continue;
      // The OID length alone decides the destination: 10 bytes go to slot 112 with the inner tag,
      // 9 bytes to other_name. A 9-byte case whose value is longer than the 254 bytes of
      // other_name is left out without failing the parse.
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
    // SetPlace leaves the slot's tag alone. Slot 112 is also written by the otherName branch
    // above, and slot 59 by the string extension that Slot5315 maps to it; the later write decides
    // offset and length.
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
    // A repeated name replaces the slot's offset and length, so the last one answers. The earlier
    // bytes stay in the value area, which only grows.
    const bool ok = tag == 0x81 ? store->Set(113, 0, e.content, e.length)
                                : store->SetPlace(114, e.content, e.length);
    if (!ok) return kBad;
  }
  return kOk;
}

// Longer locations are cut, not refused: 400 bytes become 349, while 349 stay 349.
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
  // A point of any other form (reasons or a CRL issuer alone, a name
  // relative to the issuer) ends the scan, as in authorityInfoAccess.
  while (p < seq.end && p[0] == 0x30) {
    Element point, dist, full, name;
    if (!ReadElement(p, seq.end, &point)) return kBad;
    if (!ReadElement(point.content, point.next, &dist) || dist.tag != 0xA0) break;
    if (!ReadElement(dist.content, dist.next, &full) || full.tag != 0xA0) break;
    if (!ReadElement(full.content, full.next, &name)) break;
    // The first point goes to slot 45 and every later one to slot 79, so with three points slot 79
    // ends up with the third.
    if (!store->Set(first ? 45 : 79, 0, name.content, CutLength(name.length))) return kBad;
    first = false;
    // When the point holds one name and nothing more, name.next is also the end of the point, and
    // the next point's 0x30 follows.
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
    // The length is compared first so that memcmp reads no further than the method's own content.
    if (method.length != sizeof kOidOcsp ||
        std::memcmp(method.content, kOidOcsp, sizeof kOidOcsp) != 0) {
      break;
    }
    if (method.next >= d.end || method.next[0] != 0x86) break;
    if (!ReadElement(method.next, d.end, &location)) return kBad;
    // As with distribution points, the first location has its own slot, 77, and each later one
    // overwrites slot 78.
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
  // Example: outer tag 0xA1 around 13 03 "ABC" gives digit '1'. Slot 230 gets "1", slot 231 gets
  // "ABC" with tag 0x13, and slot 141 gets "1ABC" with tag 0x13.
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
  // This append must directly follow the Set of slot 141, so that digit and number lie side by
  // side. The slot's length, 1 until then, is widened to n + 1 to cover both.
  if (store->Append(number, n) < 0) return kBad;
  store->items->slots[141].length = static_cast<int32_t>(n + 1);
  return kOk;
}

uint32_t PrivateNumber(Range value, CertExtFields* ext) {
  Element e;
  if (!ReadElement(value.p, value.end, &e)) return kBad;
  // Two bytes are read high byte first: 01 2C gives 300. An empty element leaves private_number as
  // it was.
  if (e.length == 2) {
    ext->private_number = (e.content[0] << 8) | e.content[1];
  } else if (e.length >= 1) {
    ext->private_number = e.content[0];
  }
  return kOk;
}

uint32_t DispatchExtension(const uint8_t* oid, uint32_t oid_length, Range value, Store* store,
                           CertExtFields* ext) {
  const uint8_t last = oid_length > 0 ? oid[oid_length - 1] : 0;
  switch (oid_length) {
    case 3:
      // 55 1D is 2.5.29, so the cases below are the last arc of the standard extensions.
      if (oid[0] != 0x55 || oid[1] != 0x1D) return kOk;
      switch (last) {
        case 14:
          return SubjectKeyIdentifier(value, ext);
        case 15:
          // The value is a BIT STRING: tag, length, count of unused bits, then the bits. The first
          // bits byte always lands in the high byte: 03 02 05 A0 gives 0xA000, and 03 03 07 80 80
          // gives 0x8080. Values of other sizes leave key_usage unchanged.
          if (value.left() == 4) ext->key_usage = value.p[3] << 8;
          if (value.left() == 5) ext->key_usage = (value.p[3] << 8) | value.p[4];
          return kOk;
        case 17: {
          // The order matters: the dNSName pass runs second and only if the first succeeded.
          const uint32_t s = SubjectAltName(value, store, ext, false);
          return s != kOk ? s : SubjectAltName(value, store, ext, true);
        }
        case 18:
          return IssuerAltName(value, store);
        case 19: {
          Element seq;
          if (!ReadElement(value.p, value.end, &seq)) return kBad;
          // Only a SEQUENCE that starts with BOOLEAN TRUE (01 01 FF) marks a CA. An empty
          // SEQUENCE, where the flag takes its default, gives 0.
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
        // Arc 1 has a structured value and its own reader; Slot156 has no slot for it.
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
        // The same layout as key usage: the first bits byte goes into the high byte, so 0x80 gives
        // 0x8000.
        ext->cert_type = value.p[3] << 8;
      }
      return kOk;
    case 10:
      if (HasPrefix(oid, oid_length, kOidArc5315Prefix)) {
        const uint8_t arc = oid[8];
        // Arc 2.2 holds a number, not a string, so it is taken out before the slot table is asked.
        if (arc == 2 && last == 2) return PrivateNumber(value, ext);
        const int slot = Slot5315(arc, last);
        if (slot != kNoSlot) return StoreString(value, store, slot);
      }
      return kOk;
  }
  return kOk;
}

}  // namespace

uint32_t ParseExtensions(const uint8_t* extensions, uint32_t extensions_length, ItemTable* items,
                         ValueArea* values, uint32_t* value_end, CertExtFields* ext_fields) {
  // The store writes through value_end, so new values follow those already in the area and the
  // caller sees the advanced offset.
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
    if (!x.has(2 + size_t{oid_length})) return kBad;
    if (oid_length > kMaxOidLength) {  // longer than any OID read here: skipped
      p = extension.next;
      continue;
    }
    const uint8_t* oid = x.p + 2;
    x.p = oid + oid_length;
    // The flag is optional. It is stepped over without its value being looked at, so critical and
    // non-critical extensions are treated alike.
    if (x.has(3) && x.p[0] == 0x01 && x.p[1] == 0x01) x.p += 3;  // critical flag
    Element value;
    // This is the OCTET STRING around the extension value. Its tag is not tested, and the readers
    // get only its content.
    if (!ReadElement(x.p, x.end, &value)) return kBad;
    p = value.next;
    const uint32_t s = DispatchExtension(oid, oid_length, value.inside(), &store, ext_fields);
    // The first failing reader ends the parse; slots and fields filled before it keep their
    // values.
    if (s != kOk) return s;
  }
  return kOk;
}

}  // namespace zul
