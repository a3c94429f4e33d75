// One-byte-tag DER elements with the length forms the library's structures
// use: short form, 0x81, 0x82 and 0x84. The indefinite form 0x80 and the
// forms 0x83, 0x85..0xFF are refused.
#include "encoding/der.h"

#include <cstring>

namespace zul {

namespace {

constexpr uint32_t kTagInteger = 0x02;
constexpr uint32_t kTagBitString = 0x03;

// getTVL statuses.
constexpr uint32_t kStatusMalformed = 1;  // refused length form, or past `available`
constexpr uint32_t kStatusTooLarge = 2;   // value larger than the caller's capacity

}  // namespace

uint32_t getLenSize(const uint8_t* length_field, size_t available) {
  if (length_field == nullptr || available < 1) return 0;
  uint32_t size;
  const uint8_t first = length_field[0];
  if (first < 0x80) {
    size = 1;
  } else if (first == 0x81) {
    size = 2;
  } else if (first == 0x82) {
    size = 3;
  } else if (first == 0x84) {
    size = 5;
  } else {
    return 0;
  }
  return size <= available ? size : 0;
}

uint32_t getLen(const uint8_t* length_field, size_t available, uint32_t* field_size,
                uint32_t* length) {
  const uint32_t size = getLenSize(length_field, available);
  if (size == 0) return kStatusMalformed;
  uint32_t value = 0;
  if (size == 1) {
    value = length_field[0];
  } else {
    for (uint32_t i = 1; i < size; ++i) value = (value << 8) | length_field[i];
  }
  if (field_size != nullptr) *field_size = size;
  if (length != nullptr) *length = value;
  return 0;
}

uint32_t getTVLSize(const uint8_t* element, size_t available) {
  if (element == nullptr || available < 2) return 0;
  uint32_t field_size = 0, length = 0;
  if (getLen(element + 1, available - 1, &field_size, &length) != 0) return 0;
  const uint64_t total = 1u + static_cast<uint64_t>(field_size) + length;
  // The result is a 32-bit size: anything that does not fit is malformed anyway.
  if (total > available || total > 0xFFFFFFFFu) return 0;
  return static_cast<uint32_t>(total);
}

uint32_t getTVL(const uint8_t* element, size_t available, uint8_t* value, uint32_t* value_length,
                uint32_t* total_length) {
  if (value_length == nullptr || total_length == nullptr) return kStatusMalformed;
  const uint32_t total = getTVLSize(element, available);
  if (total == 0) return kStatusMalformed;
  uint32_t field_size = 0, length = 0;
  getLen(element + 1, available - 1, &field_size, &length);
  const uint8_t* content = element + 1 + field_size;

  // A leading zero byte of an INTEGER (its sign byte) or of a BIT STRING
  // (its unused-bits count) is not part of the value handed back.
  uint32_t skip = 0;
  if ((element[0] == kTagInteger || element[0] == kTagBitString) && length > 0 &&
      content[0] == 0x00) {
    skip = 1;
  }
  const uint32_t copy_length = length - skip;
  if (value != nullptr) {
    if (copy_length > *value_length) return kStatusTooLarge;
    if (copy_length != 0) std::memcpy(value, content + skip, copy_length);
  }
  *value_length = copy_length;
  *total_length = total;
  return 0;
}

}  // namespace zul
