// src/encoding: readers and writers of outside bytes (DER, certificates and
// their items, Base64, hexadecimal). Uses log and platform only.
//
// The DER element reader. Every reader is told where its input ends
// (`available` bytes from `element`); nothing outside it is read.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zul {

// Reads one element: copies its value into `value` (null: lengths only),
// sets `value_length` (capacity on entry) and `total_length` (tag, length
// field and value). Non-zero status when the element is malformed, runs past
// `available`, or the value does not fit.
uint32_t getTVL(const uint8_t* element, size_t available, uint8_t* value, uint32_t* value_length,
                uint32_t* total_length);
// Size of the length field at `length_field` (1, 2, 3 or 5); 0 for a refused form.
uint32_t getLenSize(const uint8_t* length_field, size_t available);
uint32_t getLen(const uint8_t* length_field, size_t available, uint32_t* field_size,
                uint32_t* length);
// Whole size of the element at `element`; 0 when it is malformed or runs past `available`.
uint32_t getTVLSize(const uint8_t* element, size_t available);

}  // namespace zul
