// Word loads, stores and rotations shared by the software ciphers and digests.
#pragma once
#include <cstdint>

namespace zul {

// Bytes someone else owns, with their length.
struct ByteSpan {
  const uint8_t* data;
  uint32_t length;
};

// n must be 1 to 31, since n = 0 would shift right by 32, which is undefined. Rotl32(0x80000001,
// 4) gives 0x18.
inline uint32_t Rotl32(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadBe16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
inline uint32_t LoadBe32(const uint8_t* p) {
  // Widening comes before the shift: a bare uint8_t promotes to int, where 0x80 << 24 reaches the
  // sign bit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint32_t LoadLe32(const uint8_t* p) {
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}
inline uint64_t LoadLe64(const uint8_t* p) {
  // Built from single bytes, so p needs no alignment and the host's byte order does not matter.
  return (uint64_t{LoadLe32(p + 4)} << 32) | LoadLe32(p);
}
inline void StoreBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void StoreLe64(uint8_t* p, uint64_t v) {
  // Low half first, so p[m] holds bits 8m to 8m + 7, as LoadLe64 expects.
  StoreLe32(p, static_cast<uint32_t>(v));
  StoreLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace zul
