// Inner pieces of the certificate parser, shared by its three files: the
// walk over the certificate (certparse.cpp), the extension readers
// (certparse_extensions.cpp) and the OID and slot tables
// (certparse_tables.cpp). Nothing here leaves the encoding layer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encoding/certparse.h"
#include "encoding/der.h"

namespace zul {
namespace certparse {

constexpr uint32_t kOk = 0;
constexpr uint32_t kBad = kParseMissingTag;

constexpr uint32_t kMaxOidLength = 20;
constexpr uint32_t kMaxAttributeValue = 1023;
constexpr uint32_t kMaxLocationLength = 349;  // CRL distribution point and OCSP URIs
constexpr int kFirstSubjectOuSlot = 220;

// Slots of the distinguished-name attributes.
constexpr int kNoSlot = -1;
constexpr int kStoreOnly = -2;  // stored, but no slot answers it

// --- OIDs the parser knows (value bytes)

inline constexpr uint8_t kOidEmail[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};
inline constexpr uint8_t kOidRsaPrefix[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01};
inline constexpr uint8_t kOidDsaPrefix[] = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04};
inline constexpr uint8_t kOidSm3WithSm2[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x75};
// 1.2.86.11.7.x
inline constexpr uint8_t kOidArc86Prefix[] = {0x2A, 0x56, 0x0B, 0x07};
// 1.2.156.10260.4.1.x
inline constexpr uint8_t kOidArc156Prefix[] = {0x2A, 0x81, 0x1C, 0xD0, 0x14, 0x04, 0x01};
// 1.3.6.1.5.5.7.1.1 authorityInfoAccess
inline constexpr uint8_t kOidAuthorityInfoAccess[] = {0x2B, 0x06, 0x01, 0x05,
                                                      0x05, 0x07, 0x01, 0x01};
// 1.3.6.1.5.5.7.48.1 id-ad-ocsp
inline constexpr uint8_t kOidOcsp[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01};
// 2.16.840.1.113731.x
inline constexpr uint8_t kOidArc113731Prefix[] = {0x60, 0x86, 0x48, 0x01, 0x86, 0xF8, 0x43};
// 2.16.840.1.113730.1.1 netscape-cert-type
inline constexpr uint8_t kOidNetscapeCertType[] = {0x60, 0x86, 0x48, 0x01, 0x86,
                                                   0xF8, 0x42, 0x01, 0x01};
// 1.3.6.1.4.1.5315.100.x.y
inline constexpr uint8_t kOidArc5315Prefix[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0xA9, 0x43, 0x64};

template <size_t N>
inline bool HasPrefix(const uint8_t* oid, uint32_t length, const uint8_t (&prefix)[N]) {
  return length >= N && std::memcmp(oid, prefix, N) == 0;
}

// --- bounded reading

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

inline bool ReadElement(const uint8_t* at, const uint8_t* end, Element* e) {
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

// --- tables (certparse_tables.cpp)

constexpr uint8_t kTypeOu = 11;
constexpr uint8_t kTypeEmail = 0;
constexpr int kNotAnAttribute = -1;

// The x of 2.5.4.x, kTypeEmail for emailAddress, or kNotAnAttribute.
int AttributeType(const uint8_t* oid, uint32_t length);
// The slot of an attribute type in the issuer or the subject; kNoSlot or kStoreOnly.
int SlotOf(int type, NameOf which);
// Slots of the string extensions, by the last arc(s) of their OID; kNoSlot
// for arcs without one.
int Slot5315(uint8_t arc, uint8_t x);  // 1.3.6.1.4.1.5315.100.arc.x
int Slot113731(uint8_t x);             // 2.16.840.1.113731.x
int Slot86(uint8_t x);                 // 1.2.86.11.7.x
int Slot156(uint8_t x);                // 1.2.156.10260.4.1.x

}  // namespace certparse
}  // namespace zul
