// SHA-256 (FIPS 180-4).
#include "crypto/digest.h"
#include "crypto/md_block.h"

namespace zul {
namespace {

inline uint32_t Rotr32(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

#define BIG_S0(x) (Rotr32(x, 2) ^ Rotr32(x, 13) ^ Rotr32(x, 22))
#define BIG_S1(x) (Rotr32(x, 6) ^ Rotr32(x, 11) ^ Rotr32(x, 25))
#define SMALL_S0(x) (Rotr32(x, 7) ^ Rotr32(x, 18) ^ ((x) >> 3))
#define SMALL_S1(x) (Rotr32(x, 17) ^ Rotr32(x, 19) ^ ((x) >> 10))
#define CH(e, f, g) ((g) ^ ((e) & ((f) ^ (g))))
#define MAJ(a, b, c) (((a) & (b)) | ((c) & ((a) | (b))))
// Message words: the first sixteen from the block, the rest expanded in a
// sixteen-word ring.
#define W0(i) (x[i] = LoadBe32(block + 4 * (i)))
#define WX(j) \
  (x[j] += SMALL_S1(x[((j) + 14) & 15]) + x[((j) + 9) & 15] + SMALL_S0(x[((j) + 1) & 15]))
#define SHA256_STEP(a, b, c, d, e, f, g, h, k, w)                \
  do {                                                           \
    const uint32_t t1 = h + BIG_S1(e) + CH(e, f, g) + (k) + (w); \
    d += t1;                                                     \
    h = t1 + BIG_S0(a) + MAJ(a, b, c);                           \
  } while (0)

void Sha256Compress(uint32_t state[8], const uint8_t* block, size_t count) {
  for (; count != 0; --count, block += 64) {
    uint32_t x[16];
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    SHA256_STEP(a, b, c, d, e, f, g, h, 0x428a2f98u, W0(0));
    SHA256_STEP(h, a, b, c, d, e, f, g, 0x71374491u, W0(1));
    SHA256_STEP(g, h, a, b, c, d, e, f, 0xb5c0fbcfu, W0(2));
    SHA256_STEP(f, g, h, a, b, c, d, e, 0xe9b5dba5u, W0(3));
    SHA256_STEP(e, f, g, h, a, b, c, d, 0x3956c25bu, W0(4));
    SHA256_STEP(d, e, f, g, h, a, b, c, 0x59f111f1u, W0(5));
    SHA256_STEP(c, d, e, f, g, h, a, b, 0x923f82a4u, W0(6));
    SHA256_STEP(b, c, d, e, f, g, h, a, 0xab1c5ed5u, W0(7));
    SHA256_STEP(a, b, c, d, e, f, g, h, 0xd807aa98u, W0(8));
    SHA256_STEP(h, a, b, c, d, e, f, g, 0x12835b01u, W0(9));
    SHA256_STEP(g, h, a, b, c, d, e, f, 0x243185beu, W0(10));
    SHA256_STEP(f, g, h, a, b, c, d, e, 0x550c7dc3u, W0(11));
    SHA256_STEP(e, f, g, h, a, b, c, d, 0x72be5d74u, W0(12));
    SHA256_STEP(d, e, f, g, h, a, b, c, 0x80deb1feu, W0(13));
    SHA256_STEP(c, d, e, f, g, h, a, b, 0x9bdc06a7u, W0(14));
    SHA256_STEP(b, c, d, e, f, g, h, a, 0xc19bf174u, W0(15));
    SHA256_STEP(a, b, c, d, e, f, g, h, 0xe49b69c1u, WX(0));
    SHA256_STEP(h, a, b, c, d, e, f, g, 0xefbe4786u, WX(1));
    SHA256_STEP(g, h, a, b, c, d, e, f, 0x0fc19dc6u, WX(2));
    SHA256_STEP(f, g, h, a, b, c, d, e, 0x240ca1ccu, WX(3));
    SHA256_STEP(e, f, g, h, a, b, c, d, 0x2de92c6fu, WX(4));
    SHA256_STEP(d, e, f, g, h, a, b, c, 0x4a7484aau, WX(5));
    SHA256_STEP(c, d, e, f, g, h, a, b, 0x5cb0a9dcu, WX(6));
    SHA256_STEP(b, c, d, e, f, g, h, a, 0x76f988dau, WX(7));
    SHA256_STEP(a, b, c, d, e, f, g, h, 0x983e5152u, WX(8));
    SHA256_STEP(h, a, b, c, d, e, f, g, 0xa831c66du, WX(9));
    SHA256_STEP(g, h, a, b, c, d, e, f, 0xb00327c8u, WX(10));
    SHA256_STEP(f, g, h, a, b, c, d, e, 0xbf597fc7u, WX(11));
    SHA256_STEP(e, f, g, h, a, b, c, d, 0xc6e00bf3u, WX(12));
    SHA256_STEP(d, e, f, g, h, a, b, c, 0xd5a79147u, WX(13));
    SHA256_STEP(c, d, e, f, g, h, a, b, 0x06ca6351u, WX(14));
    SHA256_STEP(b, c, d, e, f, g, h, a, 0x14292967u, WX(15));
    SHA256_STEP(a, b, c, d, e, f, g, h, 0x27b70a85u, WX(0));
    SHA256_STEP(h, a, b, c, d, e, f, g, 0x2e1b2138u, WX(1));
    SHA256_STEP(g, h, a, b, c, d, e, f, 0x4d2c6dfcu, WX(2));
    SHA256_STEP(f, g, h, a, b, c, d, e, 0x53380d13u, WX(3));
    SHA256_STEP(e, f, g, h, a, b, c, d, 0x650a7354u, WX(4));
    SHA256_STEP(d, e, f, g, h, a, b, c, 0x766a0abbu, WX(5));
    SHA256_STEP(c, d, e, f, g, h, a, b, 0x81c2c92eu, WX(6));
    SHA256_STEP(b, c, d, e, f, g, h, a, 0x92722c85u, WX(7));
    SHA256_STEP(a, b, c, d, e, f, g, h, 0xa2bfe8a1u, WX(8));
    SHA256_STEP(h, a, b, c, d, e, f, g, 0xa81a664bu, WX(9));
    SHA256_STEP(g, h, a, b, c, d, e, f, 0xc24b8b70u, WX(10));
    SHA256_STEP(f, g, h, a, b, c, d, e, 0xc76c51a3u, WX(11));
    SHA256_STEP(e, f, g, h, a, b, c, d, 0xd192e819u, WX(12));
    SHA256_STEP(d, e, f, g, h, a, b, c, 0xd6990624u, WX(13));
    SHA256_STEP(c, d, e, f, g, h, a, b, 0xf40e3585u, WX(14));
    SHA256_STEP(b, c, d, e, f, g, h, a, 0x106aa070u, WX(15));
    SHA256_STEP(a, b, c, d, e, f, g, h, 0x19a4c116u, WX(0));
    SHA256_STEP(h, a, b, c, d, e, f, g, 0x1e376c08u, WX(1));
    SHA256_STEP(g, h, a, b, c, d, e, f, 0x2748774cu, WX(2));
    SHA256_STEP(f, g, h, a, b, c, d, e, 0x34b0bcb5u, WX(3));
    SHA256_STEP(e, f, g, h, a, b, c, d, 0x391c0cb3u, WX(4));
    SHA256_STEP(d, e, f, g, h, a, b, c, 0x4ed8aa4au, WX(5));
    SHA256_STEP(c, d, e, f, g, h, a, b, 0x5b9cca4fu, WX(6));
    SHA256_STEP(b, c, d, e, f, g, h, a, 0x682e6ff3u, WX(7));
    SHA256_STEP(a, b, c, d, e, f, g, h, 0x748f82eeu, WX(8));
    SHA256_STEP(h, a, b, c, d, e, f, g, 0x78a5636fu, WX(9));
    SHA256_STEP(g, h, a, b, c, d, e, f, 0x84c87814u, WX(10));
    SHA256_STEP(f, g, h, a, b, c, d, e, 0x8cc70208u, WX(11));
    SHA256_STEP(e, f, g, h, a, b, c, d, 0x90befffau, WX(12));
    SHA256_STEP(d, e, f, g, h, a, b, c, 0xa4506cebu, WX(13));
    SHA256_STEP(c, d, e, f, g, h, a, b, 0xbef9a3f7u, WX(14));
    SHA256_STEP(b, c, d, e, f, g, h, a, 0xc67178f2u, WX(15));
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#undef SHA256_STEP
#undef WX
#undef W0
#undef MAJ
#undef CH
#undef SMALL_S1
#undef SMALL_S0
#undef BIG_S1
#undef BIG_S0

}  // namespace

void SoftWare_SHA256_Digest(const uint8_t* data, size_t data_length, uint8_t out[32]) {
  uint32_t state[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                       0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
  MdBlocks blocks;
  auto compress = [&state](const uint8_t* block, size_t count) {
    Sha256Compress(state, block, count);
  };
  MdFeed(blocks, data, data_length, compress);
  MdFinish(blocks, true, compress);
  for (int i = 0; i < 8; ++i) StoreBe32(out + 4 * i, state[i]);
}

}  // namespace zul
