// X.509 certificate parser: one pass over the DER, by fixed positions where
// the structure is fixed and by tags where it varies. Every read is bounded
// by the element that encloses it; anything that runs past is refused. The
// extension readers and the tables live in files of their own.
#include "encoding/certparse.h"

#include <cstring>
#include <memory>
#include <new>

#include "encoding/certparse_internal.h"
#include "encoding/der.h"

namespace zul {

using namespace certparse;

namespace {

// ---------------------------------------------------------------------------
// Names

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

}  // namespace

uint32_t ParseName(const uint8_t* name, uint32_t name_length, ItemTable* items, ValueArea* values,
                   uint32_t* value_end, NameOf which) {
  Store store{items, values, value_end};
  const Range r{name, name + name_length};
  if (which == NameOf::kSubject) return WalkName(r, &store, which, NamePass::kAll);
  const uint32_t s = WalkName(r, &store, which, NamePass::kAllButOu);
  return s != kOk ? s : WalkName(r, &store, which, NamePass::kOuOnly);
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

// The readers of the parts of TBSCertificate, in their order. Each starts at
// `w->p` and leaves it after its part.

// Version and serial number, at fixed places after A0 03 02 01 vv.
uint32_t ReadVersionAndSerial(Range* w, CertFields* fields) {
  const uint8_t* serial_length_at;
  if (w->has(1) && w->p[0] == 0x02) {
    fields->version = 0;
    serial_length_at = w->p + 1;
  } else if (w->has(1) && w->p[0] == 0xA0) {
    if (!w->has(7)) return kBad;
    fields->version = w->p[4];
    serial_length_at = w->p + 6;
  } else {
    return kBad;
  }
  w->p = serial_length_at;
  if (!w->has(1) || !w->has(1 + size_t{w->p[0]})) return kBad;
  uint32_t serial_length = w->p[0];
  const uint8_t* serial = w->p + 1;
  w->p = serial + serial_length;
  if (serial_length > 1 && serial[0] == 0x00) {
    ++serial;
    --serial_length;
  }
  std::memcpy(fields->serial, serial, serial_length);
  fields->serial_length = static_cast<int32_t>(serial_length);
  return kOk;
}

// Signature algorithm: 30 l 06 k <oid>.
uint32_t ReadSignatureAlgorithm(Range* w, CertFields* fields) {
  if (!w->has(2) || w->p[0] != 0x30) return kBad;
  const uint32_t algorithm_length = w->p[1];
  if (!w->has(2 + size_t{algorithm_length}) || algorithm_length < 2) return kBad;
  const uint32_t oid_length = w->p[3];
  if (4 + oid_length > 2 + algorithm_length) return kBad;
  fields->signature_algorithm = AlgorithmNumber(w->p + 4, oid_length);
  w->p += 2 + algorithm_length;
  return kOk;
}

// Validity: 30 v, tag m <notBefore>, tag t <notAfter>.
uint32_t ReadValidity(Range* w, CertFields* fields) {
  if (!w->has(2) || w->p[0] != 0x30) return kBad;
  const size_t validity_size = 2 + size_t{w->p[1]};
  if (!w->has(validity_size) || validity_size < 4) return kBad;
  const uint32_t m = w->p[3];
  if (m < 1 || 6 + size_t{m} > validity_size) return kBad;
  const uint32_t t_length = w->p[m + 5];
  if (t_length < 1 || 6 + size_t{m} + t_length > validity_size) return kBad;
  CopyTime(w->p + 4, m, fields->not_before, &fields->not_before_length);
  CopyTime(w->p + m + 6, t_length, fields->not_after, &fields->not_after_length);
  w->p += 6 + m + t_length;
  return kOk;
}

// Subject public key info: the BIT STRING's content less its unused-bits
// count and any zero bytes right after it.
uint32_t ReadPublicKey(Range* w, CertFields* fields) {
  Element info, key;
  if (w->left() < 1 || w->p[0] != 0x30 || !ReadElement(w->p, w->end, &info)) return kBad;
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
  w->p = key.next;
  return kOk;
}

// Up to two unique identifiers, [1] issuer and [2] subject, in either order.
uint32_t ReadUniqueIds(Range* w, CertFields* fields) {
  for (int i = 0; i < 2 && w->has(1) && (w->p[0] == 0x81 || w->p[0] == 0x82); ++i) {
    if (!w->has(2)) return kBad;
    const uint32_t u = w->p[1];
    if (u < 1 || !w->has(2 + size_t{u})) return kBad;
    const bool issuer = w->p[0] == 0x81;
    uint8_t* id = issuer ? fields->issuer_unique_id : fields->subject_unique_id;
    int32_t* id_length =
        issuer ? &fields->issuer_unique_id_length : &fields->subject_unique_id_length;
    std::memcpy(id, w->p + 3, u - 1);
    *id_length = static_cast<int32_t>(u - 1);
    w->p += 2 + u;
  }
  return kOk;
}

// Extensions: A3 { SEQUENCE { Extension ... } }; none is no failure.
uint32_t ReadExtensions(const Range& w, Store* store, CertExtFields* ext) {
  if (!w.has(1) || w.p[0] != 0xA3) return kOk;
  Element tagged, list;
  if (!ReadElement(w.p, w.end, &tagged)) return kBad;
  Range x = tagged.inside();
  if (x.left() < 1 || x.p[0] != 0x30 || !ReadElement(x.p, x.end, &list)) return kBad;
  const uint32_t s =
      ParseExtensions(list.content, list.length, store->items, store->values, store->end, ext);
  return s != kOk ? 16 + s : kOk;
}

uint32_t WalkToBeSigned(Range t, Store* store, CertFields* fields, CertExtFields* ext) {
  Element whole;
  if (!ReadElement(t.p, t.end, &whole) || whole.tag != 0x30) return kBad;
  Range w = whole.inside();
  uint32_t s;
  if ((s = ReadVersionAndSerial(&w, fields)) != kOk) return s;
  if ((s = ReadSignatureAlgorithm(&w, fields)) != kOk) return s;
  if ((s = ParseNameAt(&w, store, NameOf::kIssuer)) != kOk) return s;
  if ((s = ReadValidity(&w, fields)) != kOk) return s;
  if ((s = ParseNameAt(&w, store, NameOf::kSubject)) != kOk) return s;
  if ((s = ReadPublicKey(&w, fields)) != kOk) return s;
  if ((s = ReadUniqueIds(&w, fields)) != kOk) return s;
  return ReadExtensions(w, store, ext);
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
