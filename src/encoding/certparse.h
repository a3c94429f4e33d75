// The X.509 certificate parser behind the certificate items: one pass over
// the DER fills numbered item slots, the fixed fields and the extension
// fields. Everything belongs to one call; the caller owns all storage.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zul {

constexpr int kItemSlotCount = 512;

// One numbered value: its string tag (0 where none is recorded), where it
// starts in the value area, and its length (0: absent).
struct ItemSlot {
  int32_t tag;
  int32_t offset;
  int32_t length;
};

struct ItemTable {
  ItemSlot slots[kItemSlotCount];
};

// Appended values, at a running offset that only grows.
struct ValueArea {
  uint8_t* bytes;
  uint32_t capacity;
};

// Room the value area needs for a certificate of `cert_length` bytes: a few
// values are stored twice and joins add separators, never more than the
// certificate's own bytes again.
inline size_t ValueAreaSize(size_t cert_length) { return 2 * cert_length + 64; }

struct CertFields {
  int32_t version = 0;
  uint8_t serial[255] = {};
  int32_t serial_length = 0;
  int32_t signature_algorithm = 0;
  char not_before[255] = {};  // up to 254 characters and a zero
  int32_t not_before_length = 0;
  char not_after[255] = {};
  int32_t not_after_length = 0;
  uint8_t public_key[1024] = {};
  int32_t public_key_length = 0;
  uint8_t issuer_unique_id[254] = {};
  int32_t issuer_unique_id_length = 0;
  uint8_t subject_unique_id[254] = {};
  int32_t subject_unique_id_length = 0;
};

// Values taken from extensions, initialised to what a certificate without
// the extension answers.
struct CertExtFields {
  int32_t cert_type = 0;
  int32_t key_usage = -1;
  uint8_t authority_key_id[20] = {};
  int32_t authority_key_id_length = 20;
  int32_t is_ca = 0;
  uint8_t subject_key_id[20] = {};
  int32_t subject_key_id_length = 20;
  int32_t private_number = -1;
  uint8_t other_name[254] = {};
  int32_t other_name_length = 0;
};

enum class NameOf { kIssuer, kSubject };

// Parse statuses.
constexpr uint32_t kParseNoMemory = 10;
constexpr uint32_t kParseMissingTag = 11;  // also: element runs past its bounds, over a limit
constexpr uint32_t kParseBadExtension = 16 + kParseMissingTag;
constexpr uint32_t kParseBadName = 32 + kParseMissingTag;
constexpr uint32_t kParseBadOuter = 64 + kParseMissingTag;

// Parses one DER certificate. `items` must be zero, `fields` and
// `ext_fields` at their initial values, `*value_end` 0; `values` must hold
// ValueAreaSize(cert_length) bytes. 0 or a parse status.
uint32_t ParseCertificate(const uint8_t* cert, uint32_t cert_length, ItemTable* items,
                          ValueArea* values, uint32_t* value_end, CertFields* fields,
                          CertExtFields* ext_fields);

// Checks the outer SEQUENCE and copies the to-be-signed element (tag, length
// field and value) into `tbs` (room for `tbs_capacity` bytes). 0 or 11.
uint32_t SplitCertificate(const uint8_t* cert, uint32_t cert_length, uint8_t* tbs,
                          uint32_t tbs_capacity, uint32_t* tbs_length);

// Reads the value of a Name (the RDN sequence without its own header). 0 or 11.
uint32_t ParseName(const uint8_t* name, uint32_t name_length, ItemTable* items, ValueArea* values,
                   uint32_t* value_end, NameOf which);

// Reads the value of the extensions SEQUENCE. 0 or 11.
uint32_t ParseExtensions(const uint8_t* extensions, uint32_t extensions_length, ItemTable* items,
                         ValueArea* values, uint32_t* value_end, CertExtFields* ext_fields);

// Algorithm number of a signature algorithm OID (value bytes), -1 when unknown.
int32_t AlgorithmNumber(const uint8_t* oid, uint32_t oid_length);

// Name of an algorithm number ("" for numbers without one).
const char* AlgorithmName(int32_t number);

// Gives an empty slot of the pair 33 (subject emailAddress) / 43
// (subjectAltName rfc822Name) the other's value.
void PairEmailSlots(ItemTable* items);

}  // namespace zul
