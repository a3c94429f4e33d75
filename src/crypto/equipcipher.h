// The equipment-ID block cipher: a 16-byte block cipher of the system's own
// that protects the equipment-ID block in a token label. The library
// deciphers; the issuing side (tools, tests) enciphers to make a label.
// Keyed by the token serial number, which is XORed into round key 8. The
// round keys are a build setting, never in the source.
#pragma once
#include <cstddef>
#include <cstdint>

#include "log/errors.h"
#include "platform/cpu.h"

namespace zul {

constexpr size_t kEquipBlockLength = 16;
constexpr size_t kEquipIdBlockLength = 24;  // two overlapping blocks
constexpr size_t kEquipRoundKeyCount = 17;  // K0 .. K16
constexpr size_t kEquipRoundKeysLength = 272;

// The built-in tables: a permutation of 0..255, and the 16 x 16 binary mixing
// matrix, one 0-or-1 byte per entry, row by row (entry (j, i) at 16 * j + i).
extern const uint8_t kEquipSubstitution[256];
extern const uint8_t kEquipMixing[256];

// The enciphering's substitution step, in place on a whole block: in each
// half, every byte through the inverse table, then byte m rotated left by m
// bits (the inverse of the deciphering's step below).
void EquipSubstituteBlockInverse(uint8_t block[kEquipBlockLength]);

// The deciphering's processor paths: one block with K8 already keyed, and
// the substitution step on eight bytes (byte m rotated right by m bits, then
// through the table).
struct EquipKernels {
  void (*decipher)(const uint8_t* round_keys, const uint8_t* k8, uint8_t* block);
  void (*substitute)(const uint8_t* in, uint8_t* out);
};
extern const cpu::Paths<EquipKernels> kEquipCipherPaths;

// True when the build carries the round keys.
bool EquipIdCipherAvailable();

// One block with explicit round keys.
void EquipBlockDecipher(const uint8_t round_keys[kEquipRoundKeysLength], const uint8_t serial[16],
                        uint8_t block[kEquipBlockLength]);
void EquipBlockEncipher(const uint8_t round_keys[kEquipRoundKeysLength], const uint8_t serial[16],
                        uint8_t block[kEquipBlockLength]);

// The 24-byte equipment-ID block (bytes 0..15, then 8..23 of that result)
// with explicit round keys; `in` and `out` may be the same buffer.
void EquipIdDecipherWithKeys(const uint8_t round_keys[kEquipRoundKeysLength],
                             const uint8_t serial[16], const uint8_t in[kEquipIdBlockLength],
                             uint8_t out[kEquipIdBlockLength]);
void EquipIdEncipherWithKeys(const uint8_t round_keys[kEquipRoundKeysLength],
                             const uint8_t serial[16], const uint8_t in[kEquipIdBlockLength],
                             uint8_t out[kEquipIdBlockLength]);

// The same with the build's round keys: 0, or 0x3b0000 (not supported) when
// the build carries none.
Result EquipIdDecipher(const uint8_t serial[16], const uint8_t in[kEquipIdBlockLength],
                       uint8_t out[kEquipIdBlockLength]);
Result EquipIdEncipher(const uint8_t serial[16], const uint8_t in[kEquipIdBlockLength],
                       uint8_t out[kEquipIdBlockLength]);

}  // namespace zul
