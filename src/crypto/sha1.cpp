// SHA-1 (FIPS 180-4).
#include "crypto/digest.h"
#include "crypto/md_block.h"

namespace zul {
namespace {

#define SHA1_CH(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_PARITY(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_MAJ(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
// Message words: the first sixteen from the block, the rest expanded in a
// sixteen-word ring.
#define W0(i) (x[i] = LoadBe32(block + 4 * (i)))
#define WX(j) (x[j] = Rotl32(x[((j) + 13) & 15] ^ x[((j) + 8) & 15] ^ x[((j) + 2) & 15] ^ x[j], 1))
#define SHA1_STEP(f, a, b, c, d, e, k, w)              \
  do {                                                 \
    e += Rotl32(a, 5) + SHA1_##f(b, c, d) + (k) + (w); \
    b = Rotl32(b, 30);                                 \
  } while (0)

void Sha1Compress(uint32_t state[5], const uint8_t* block, size_t count) {
  for (; count != 0; --count, block += 64) {
    uint32_t x[16];
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    SHA1_STEP(CH, a, b, c, d, e, 0x5a827999u, W0(0));
    SHA1_STEP(CH, e, a, b, c, d, 0x5a827999u, W0(1));
    SHA1_STEP(CH, d, e, a, b, c, 0x5a827999u, W0(2));
    SHA1_STEP(CH, c, d, e, a, b, 0x5a827999u, W0(3));
    SHA1_STEP(CH, b, c, d, e, a, 0x5a827999u, W0(4));
    SHA1_STEP(CH, a, b, c, d, e, 0x5a827999u, W0(5));
    SHA1_STEP(CH, e, a, b, c, d, 0x5a827999u, W0(6));
    SHA1_STEP(CH, d, e, a, b, c, 0x5a827999u, W0(7));
    SHA1_STEP(CH, c, d, e, a, b, 0x5a827999u, W0(8));
    SHA1_STEP(CH, b, c, d, e, a, 0x5a827999u, W0(9));
    SHA1_STEP(CH, a, b, c, d, e, 0x5a827999u, W0(10));
    SHA1_STEP(CH, e, a, b, c, d, 0x5a827999u, W0(11));
    SHA1_STEP(CH, d, e, a, b, c, 0x5a827999u, W0(12));
    SHA1_STEP(CH, c, d, e, a, b, 0x5a827999u, W0(13));
    SHA1_STEP(CH, b, c, d, e, a, 0x5a827999u, W0(14));
    SHA1_STEP(CH, a, b, c, d, e, 0x5a827999u, W0(15));
    SHA1_STEP(CH, e, a, b, c, d, 0x5a827999u, WX(0));
    SHA1_STEP(CH, d, e, a, b, c, 0x5a827999u, WX(1));
    SHA1_STEP(CH, c, d, e, a, b, 0x5a827999u, WX(2));
    SHA1_STEP(CH, b, c, d, e, a, 0x5a827999u, WX(3));
    SHA1_STEP(PARITY, a, b, c, d, e, 0x6ed9eba1u, WX(4));
    SHA1_STEP(PARITY, e, a, b, c, d, 0x6ed9eba1u, WX(5));
    SHA1_STEP(PARITY, d, e, a, b, c, 0x6ed9eba1u, WX(6));
    SHA1_STEP(PARITY, c, d, e, a, b, 0x6ed9eba1u, WX(7));
    SHA1_STEP(PARITY, b, c, d, e, a, 0x6ed9eba1u, WX(8));
    SHA1_STEP(PARITY, a, b, c, d, e, 0x6ed9eba1u, WX(9));
    SHA1_STEP(PARITY, e, a, b, c, d, 0x6ed9eba1u, WX(10));
    SHA1_STEP(PARITY, d, e, a, b, c, 0x6ed9eba1u, WX(11));
    SHA1_STEP(PARITY, c, d, e, a, b, 0x6ed9eba1u, WX(12));
    SHA1_STEP(PARITY, b, c, d, e, a, 0x6ed9eba1u, WX(13));
    SHA1_STEP(PARITY, a, b, c, d, e, 0x6ed9eba1u, WX(14));
    SHA1_STEP(PARITY, e, a, b, c, d, 0x6ed9eba1u, WX(15));
    SHA1_STEP(PARITY, d, e, a, b, c, 0x6ed9eba1u, WX(0));
    SHA1_STEP(PARITY, c, d, e, a, b, 0x6ed9eba1u, WX(1));
    SHA1_STEP(PARITY, b, c, d, e, a, 0x6ed9eba1u, WX(2));
    SHA1_STEP(PARITY, a, b, c, d, e, 0x6ed9eba1u, WX(3));
    SHA1_STEP(PARITY, e, a, b, c, d, 0x6ed9eba1u, WX(4));
    SHA1_STEP(PARITY, d, e, a, b, c, 0x6ed9eba1u, WX(5));
    SHA1_STEP(PARITY, c, d, e, a, b, 0x6ed9eba1u, WX(6));
    SHA1_STEP(PARITY, b, c, d, e, a, 0x6ed9eba1u, WX(7));
    SHA1_STEP(MAJ, a, b, c, d, e, 0x8f1bbcdcu, WX(8));
    SHA1_STEP(MAJ, e, a, b, c, d, 0x8f1bbcdcu, WX(9));
    SHA1_STEP(MAJ, d, e, a, b, c, 0x8f1bbcdcu, WX(10));
    SHA1_STEP(MAJ, c, d, e, a, b, 0x8f1bbcdcu, WX(11));
    SHA1_STEP(MAJ, b, c, d, e, a, 0x8f1bbcdcu, WX(12));
    SHA1_STEP(MAJ, a, b, c, d, e, 0x8f1bbcdcu, WX(13));
    SHA1_STEP(MAJ, e, a, b, c, d, 0x8f1bbcdcu, WX(14));
    SHA1_STEP(MAJ, d, e, a, b, c, 0x8f1bbcdcu, WX(15));
    SHA1_STEP(MAJ, c, d, e, a, b, 0x8f1bbcdcu, WX(0));
    SHA1_STEP(MAJ, b, c, d, e, a, 0x8f1bbcdcu, WX(1));
    SHA1_STEP(MAJ, a, b, c, d, e, 0x8f1bbcdcu, WX(2));
    SHA1_STEP(MAJ, e, a, b, c, d, 0x8f1bbcdcu, WX(3));
    SHA1_STEP(MAJ, d, e, a, b, c, 0x8f1bbcdcu, WX(4));
    SHA1_STEP(MAJ, c, d, e, a, b, 0x8f1bbcdcu, WX(5));
    SHA1_STEP(MAJ, b, c, d, e, a, 0x8f1bbcdcu, WX(6));
    SHA1_STEP(MAJ, a, b, c, d, e, 0x8f1bbcdcu, WX(7));
    SHA1_STEP(MAJ, e, a, b, c, d, 0x8f1bbcdcu, WX(8));
    SHA1_STEP(MAJ, d, e, a, b, c, 0x8f1bbcdcu, WX(9));
    SHA1_STEP(MAJ, c, d, e, a, b, 0x8f1bbcdcu, WX(10));
    SHA1_STEP(MAJ, b, c, d, e, a, 0x8f1bbcdcu, WX(11));
    SHA1_STEP(PARITY, a, b, c, d, e, 0xca62c1d6u, WX(12));
    SHA1_STEP(PARITY, e, a, b, c, d, 0xca62c1d6u, WX(13));
    SHA1_STEP(PARITY, d, e, a, b, c, 0xca62c1d6u, WX(14));
    SHA1_STEP(PARITY, c, d, e, a, b, 0xca62c1d6u, WX(15));
    SHA1_STEP(PARITY, b, c, d, e, a, 0xca62c1d6u, WX(0));
    SHA1_STEP(PARITY, a, b, c, d, e, 0xca62c1d6u, WX(1));
    SHA1_STEP(PARITY, e, a, b, c, d, 0xca62c1d6u, WX(2));
    SHA1_STEP(PARITY, d, e, a, b, c, 0xca62c1d6u, WX(3));
    SHA1_STEP(PARITY, c, d, e, a, b, 0xca62c1d6u, WX(4));
    SHA1_STEP(PARITY, b, c, d, e, a, 0xca62c1d6u, WX(5));
    SHA1_STEP(PARITY, a, b, c, d, e, 0xca62c1d6u, WX(6));
    SHA1_STEP(PARITY, e, a, b, c, d, 0xca62c1d6u, WX(7));
    SHA1_STEP(PARITY, d, e, a, b, c, 0xca62c1d6u, WX(8));
    SHA1_STEP(PARITY, c, d, e, a, b, 0xca62c1d6u, WX(9));
    SHA1_STEP(PARITY, b, c, d, e, a, 0xca62c1d6u, WX(10));
    SHA1_STEP(PARITY, a, b, c, d, e, 0xca62c1d6u, WX(11));
    SHA1_STEP(PARITY, e, a, b, c, d, 0xca62c1d6u, WX(12));
    SHA1_STEP(PARITY, d, e, a, b, c, 0xca62c1d6u, WX(13));
    SHA1_STEP(PARITY, c, d, e, a, b, 0xca62c1d6u, WX(14));
    SHA1_STEP(PARITY, b, c, d, e, a, 0xca62c1d6u, WX(15));
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

#undef SHA1_STEP
#undef WX
#undef W0
#undef SHA1_MAJ
#undef SHA1_PARITY
#undef SHA1_CH

}  // namespace

void SoftWare_SHA1_Digest(const uint8_t* data, size_t data_length, uint8_t out[20]) {
  uint32_t state[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};
  MdBlocks blocks;
  auto compress = [&state](const uint8_t* block, size_t count) {
    Sha1Compress(state, block, count);
  };
  MdFeed(blocks, data, data_length, compress);
  MdFinish(blocks, true, compress);
  for (int i = 0; i < 5; ++i) StoreBe32(out + 4 * i, state[i]);
}

}  // namespace zul
