// The 64-byte block framing shared by MD5, SHA-1 and SHA-256: whole blocks
// are compressed straight from the input, only a partial block is buffered,
// and the final block carries 0x80, zeros and the 64-bit bit length.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/bytes.h"
#include "crypto/secure.h"

namespace zul {

// The buffer holds message bytes (key material, when a digest derives a
// key): wiped when the digest ends.
struct MdBlocks {
  uint32_t count_low = 0;   // message length in bytes, low word
  uint32_t count_high = 0;  // high word, incremented on carry
  size_t used = 0;          // bytes waiting in `buffer`
  uint8_t buffer[64];

  MdBlocks() = default;
  MdBlocks(const MdBlocks&) = delete;
  MdBlocks& operator=(const MdBlocks&) = delete;
  ~MdBlocks() { Wipe(this, sizeof *this); }
};

// `compress(block, count)` consumes `count` consecutive 64-byte blocks.
template <typename Compress>
void MdFeed(MdBlocks& b, const uint8_t* data, size_t length, Compress compress) {
  if (length == 0) return;
  const uint32_t before = b.count_low;
  b.count_low += static_cast<uint32_t>(length);
  if (b.count_low < before) ++b.count_high;
  // size_t may be 64 bits wide: carry its upper half as well.
  if (sizeof(size_t) > 4) b.count_high += static_cast<uint32_t>(uint64_t{length} >> 32);

  if (b.used != 0) {
    const size_t take = length < 64 - b.used ? length : 64 - b.used;
    std::memcpy(b.buffer + b.used, data, take);
    b.used += take;
    data += take;
    length -= take;
    if (b.used < 64) return;
    compress(b.buffer, 1);
    b.used = 0;
  }
  if (length >= 64) {
    compress(data, length / 64);
    data += length & ~size_t{63};
    length &= 63;
  }
  if (length != 0) {
    std::memcpy(b.buffer, data, length);
    b.used = length;
  }
}

template <typename Compress>
void MdFinish(MdBlocks& b, bool big_endian_length, Compress compress) {
  const uint32_t bits_low = b.count_low << 3;
  const uint32_t bits_high = (b.count_high << 3) | (b.count_low >> 29);
  b.buffer[b.used++] = 0x80;
  if (b.used > 56) {
    std::memset(b.buffer + b.used, 0, 64 - b.used);
    compress(b.buffer, 1);
    b.used = 0;
  }
  std::memset(b.buffer + b.used, 0, 56 - b.used);
  if (big_endian_length) {
    StoreBe32(b.buffer + 56, bits_high);
    StoreBe32(b.buffer + 60, bits_low);
  } else {
    StoreLe32(b.buffer + 56, bits_low);
    StoreLe32(b.buffer + 60, bits_high);
  }
  compress(b.buffer, 1);
}

// In the vector paths: the four 16-byte quarters of the 64-byte block at
// `block`, each reordered by the byte shuffle `order` (SSSE3).
#define ZUL_LOAD_BLOCK_QUARTERS(block, order, w0, w1, w2, w3)             \
  const __m128i* quarters_in = reinterpret_cast<const __m128i*>(block);   \
  __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(quarters_in), order);     \
  __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(quarters_in + 1), order); \
  __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(quarters_in + 2), order); \
  __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(quarters_in + 3), order)

}  // namespace zul
