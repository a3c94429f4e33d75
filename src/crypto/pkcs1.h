// EMSA-PKCS1-v1_5 signature blocks: the DigestInfo prefix of each digest
// type and the type-1 block built around it, shared by token signing and
// software verification so the two cannot differ.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zul {

struct Pkcs1Digest {
  uint32_t type;  // DigestType
  uint32_t digest_length;
  void (*digest)(const uint8_t* data, size_t data_length, uint8_t* out);
  uint8_t prefix[19];  // DER DigestInfo up to the digest bytes (RFC 8017, 9.2)
  uint32_t prefix_length;
};

// The entry of a DigestType, or null for a type without one.
const Pkcs1Digest* FindPkcs1Digest(uint32_t type);

// Writes the k-byte block 00 01 FF..FF 00 prefix value into `block`; the
// caller makes sure that prefix_length + value_length <= k - 3.
void Pkcs1SignatureBlock(uint32_t k, const uint8_t* prefix, uint32_t prefix_length,
                         const uint8_t* value, uint32_t value_length, uint8_t* block);

}  // namespace zul
