// SHA-256 (FIPS 180-4): the processor's SHA instructions where it has them,
// else the portable rounds.
#include "crypto/digest.h"
#include "crypto/md_block.h"
#include "platform/cpu.h"

#if ZUL_X86
#include <immintrin.h>
#endif

namespace zul {
namespace {

// The count n must lie in 1 to 31, since n = 0 would shift by 32, which is undefined for a 32-bit
// value. The callers here pass constants from 2 to 25. For instance, Rotr32(1, 2) gives
// 0x40000000.
inline uint32_t Rotr32(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// These macros use their argument several times, so it must be a plain value without side effects.
// The big sigmas mix the working variables in each round.
#define BIG_S0(x) (Rotr32(x, 2) ^ Rotr32(x, 13) ^ Rotr32(x, 22))
#define BIG_S1(x) (Rotr32(x, 6) ^ Rotr32(x, 11) ^ Rotr32(x, 25))
// The small sigmas serve the message expansion. Their last term is a plain shift, not a rotation,
// so the bits that fall off the low end are dropped.
#define SMALL_S0(x) (Rotr32(x, 7) ^ Rotr32(x, 18) ^ ((x) >> 3))
#define SMALL_S1(x) (Rotr32(x, 17) ^ Rotr32(x, 19) ^ ((x) >> 10))
// Bitwise choice without a branch: where a bit of e is 1, the two g terms cancel and f remains;
// where it is 0, the mask clears the difference and g remains.
#define CH(e, f, g) ((g) ^ ((e) & ((f) ^ (g))))
// Each result bit is the value that at least two of the three inputs hold: bits 1, 0, 1 give 0 |
// (1 & 1) = 1.
#define MAJ(a, b, c) (((a) & (b)) | ((c) & ((a) | (b))))
// Message words: the first sixteen from the block, the rest expanded in a
// sixteen-word ring.
#define W0(i) (x[i] = LoadBe32(block + 4 * (i)))
// For round t, with j = t mod 16, slot j still holds W[t-16], and the offsets 14, 9 and 1 reach
// W[t-2], W[t-7] and W[t-15]. At t = 18, j is 2 and the first term reads x[0], which by then holds
// W[16]. Each use overwrites its slot, so the expansions must run once each and in round order.
#define WX(j) \
  (x[j] += SMALL_S1(x[((j) + 14) & 15]) + x[((j) + 9) & 15] + SMALL_S0(x[((j) + 1) & 15]))
// Instead of moving eight variables, a step changes two: d becomes the new e and h the new a. The
// next step passes the same names rotated by one place. The word argument w writes to the ring, so
// it is evaluated exactly once, in t1, before d and h change.
#define SHA256_STEP(a, b, c, d, e, f, g, h, k, w)                \
  do {                                                           \
    const uint32_t t1 = h + BIG_S1(e) + CH(e, f, g) + (k) + (w); \
    d += t1;                                                     \
    h = t1 + BIG_S0(a) + MAJ(a, b, c);                           \
  } while (0)

void Sha256Compress(uint32_t state[8], const uint8_t* block, size_t count) {
  // The message schedule, wiped at the end: it may be key material.
  uint32_t x[16];
  for (; count != 0; --count, block += 64) {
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
  Wipe(x, sizeof x);
}

#if ZUL_X86
alignas(16) const uint32_t kRound[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u,
    0xab1c5ed5u, 0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu,
    0x9bdc06a7u, 0xc19bf174u, 0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu,
    0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau, 0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
    0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u, 0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu,
    0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u, 0xa2bfe8a1u, 0xa81a664bu,
    0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u, 0x19a4c116u,
    0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u,
    0xc67178f2u};

// Four rounds on the message words `w` (rounds 4g .. 4g+3): the instruction
// does two rounds, taking their words from the low half.
#define SHA256_NI_ROUNDS(w, g)                                                                   \
  do {                                                                                           \
    __m128i wk = _mm_add_epi32(w, _mm_load_si128(reinterpret_cast<const __m128i*>(kRound) + g)); \
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);                                                \
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));                       \
  } while (0)
// Message words 4g .. 4g+3 from the sixteen before them, in place of the
// oldest four (w0): W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16].
#define SHA256_NI_SCHEDULE(w0, w1, w2, w3) \
  w0 = _mm_sha256msg2_epu32(               \
      _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4)), w3)

// The instruction sets named here match the feature mask of this function's row in kPaths. Using
// an instruction from a further set means extending both, or the function could be chosen on a
// processor that cannot run it.
ZUL_TARGET_BEGIN("sha,sse4.1,ssse3")
ZUL_SIMD_ENTRY void Sha256CompressNi(uint32_t state[8], const uint8_t* block, size_t count) {
  // As a byte-shuffle index this reverses the bytes within each 32-bit lane: result bytes 0 to 3
  // come from source bytes 3 to 0. The message words are big-endian and the lanes little-endian.
  const __m128i order = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // The instructions keep the state as {A, B, E, F} and {C, D, G, H}, A and
  // C in the top lanes.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  // Unaligned loads, since state is promised no more than the alignment of uint32_t. Vector names
  // list lanes from the top down, so hgfe has state[4] in its lowest lane.
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  // Swapping neighbours in one half of the state and reversing the other puts each needed pair in
  // a 64-bit half. The align then joins the low half of cdab (A, B) to the high half of efgh (E,
  // F), and the blend joins C, D to G, H. This regrouping is done once per call, not once per
  // block.
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; count != 0; --count, block += 64) {
    // Kept for the addition after the rounds, which needs the state as it was before this block.
    const __m128i abef_in = abef, cdgh_in = cdgh;
    ZUL_LOAD_BLOCK_QUARTERS(block, order, w0, w1, w2, w3);
    // Two rounds turn the old {A, B, E, F} into the new {C, D, G, H}, so the macro writes the
    // first result into cdgh and the second into abef. After four rounds both names are right
    // again and no move is needed. The shuffle by 0x0E brings the upper two words down for the
    // second instruction.
    SHA256_NI_ROUNDS(w0, 0);
    SHA256_NI_ROUNDS(w1, 1);
    SHA256_NI_ROUNDS(w2, 2);
    SHA256_NI_ROUNDS(w3, 3);
    // Three passes of four groups follow the four groups above: 4 + 12 = 16 groups, or 64 rounds.
    for (int g = 4; g < 16; g += 4) {
      // Each group must be expanded before its rounds use it. On the first pass w0 turns from
      // W[0..3] into W[16..19].
      SHA256_NI_SCHEDULE(w0, w1, w2, w3);
      SHA256_NI_ROUNDS(w0, g);
      // The roles rotate: w1 is now the oldest group and the w0 just made is the newest. The last
      // expansion of a pass leaves w0 to w3 in age order for the next.
      SHA256_NI_SCHEDULE(w1, w2, w3, w0);
      SHA256_NI_ROUNDS(w1, g + 1);
      SHA256_NI_SCHEDULE(w2, w3, w0, w1);
      SHA256_NI_ROUNDS(w2, g + 2);
      SHA256_NI_SCHEDULE(w3, w0, w1, w2);
      SHA256_NI_ROUNDS(w3, g + 3);
    }
    abef = _mm_add_epi32(abef, abef_in);
    cdgh = _mm_add_epi32(cdgh, cdgh_in);
  }

  // Undoes the regrouping at the top: the reversal and the pair swap place A, B and C, D so that
  // the blend yields state[0..3], and the align yields state[4..7].
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}
ZUL_TARGET_END

#undef SHA256_NI_SCHEDULE
#undef SHA256_NI_ROUNDS

// Message words 4g .. 4g+3 with vector instructions in place of the oldest
// four (w0), for the rounds that follow in general-purpose registers. The
// small sigma of the two words before needs the words of the same group for
// its upper half.
#define SHA256_VEC_SIGMA0(x)                                                               \
  _mm_xor_si128(_mm_xor_si128(_mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25)),   \
                              _mm_or_si128(_mm_srli_epi32(x, 18), _mm_slli_epi32(x, 14))), \
                _mm_srli_epi32(x, 3))
// sigma1 of lanes 0 and 2 of the doubled words `d` (each word in both halves
// of a 64-bit lane), given as [s(lane 0), s(lane 2), s(lane 0), s(lane 2)].
#define SHA256_VEC_SIGMA1(d)                                                                   \
  _mm_shuffle_epi32(_mm_xor_si128(_mm_xor_si128(_mm_srli_epi64(d, 17), _mm_srli_epi64(d, 19)), \
                                  _mm_srli_epi32(d, 10)),                                      \
                    0x88)
#define SHA256_VEC_SCHEDULE(w0, w1, w2, w3)                                                     \
  do {                                                                                          \
    __m128i t = _mm_add_epi32(_mm_add_epi32(w0, SHA256_VEC_SIGMA0(_mm_alignr_epi8(w1, w0, 4))), \
                              _mm_alignr_epi8(w3, w2, 4));                                      \
    t = _mm_add_epi32(t, _mm_move_epi64(SHA256_VEC_SIGMA1(_mm_shuffle_epi32(w3, 0xFA))));       \
    w0 = _mm_add_epi32(t, _mm_slli_si128(SHA256_VEC_SIGMA1(_mm_shuffle_epi32(t, 0x50)), 8));    \
  } while (0)
#define SHA256_VEC_STORE(w, g)              \
  _mm_store_si128(                          \
      reinterpret_cast<__m128i*>(wk) + (g), \
      _mm_add_epi32(w, _mm_load_si128(reinterpret_cast<const __m128i*>(kRound) + (g))))

// Rounds i .. i+3 on words and constants added beforehand. Maj(a, b, c) is
// b ^ ((a ^ b) & (b ^ c)), and b ^ c is the a ^ b of the round before
// (kept in `ab`).
#define SHA256_VEC_STEP(a, b, c, d, e, f, g, h, w)       \
  do {                                                   \
    const uint32_t hw = h + (w);                         \
    const uint32_t ch = CH(e, f, g);                     \
    const uint32_t s1 = BIG_S1(e);                       \
    const uint32_t next_ab = a ^ b;                      \
    h = hw + ch + s1 + BIG_S0(a) + (b ^ (next_ab & ab)); \
    d = (d + hw + ch) + s1;                              \
    ab = next_ab;                                        \
  } while (0)
#define SHA256_FOUR(a, b, c, d, e, f, g, h, i)            \
  do {                                                    \
    SHA256_VEC_STEP(a, b, c, d, e, f, g, h, wk[i]);       \
    SHA256_VEC_STEP(h, a, b, c, d, e, f, g, wk[(i) + 1]); \
    SHA256_VEC_STEP(g, h, a, b, c, d, e, f, wk[(i) + 2]); \
    SHA256_VEC_STEP(f, g, h, a, b, c, d, e, wk[(i) + 3]); \
  } while (0)

// Without the SHA instructions: the message schedule in vector registers,
// the rounds with three-operand rotates.
ZUL_TARGET_BEGIN("ssse3,bmi,bmi2")
ZUL_SIMD_ENTRY void Sha256CompressVector(uint32_t state[8], const uint8_t* block, size_t count) {
  const __m128i order = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // Holds each message word with its round constant already added, so a round needs one memory
  // operand. The aligned vector stores depend on the alignment, and every block rewrites all 64
  // entries.
  alignas(16) uint32_t wk[64];
  for (; count != 0; --count, block += 64) {
    ZUL_LOAD_BLOCK_QUARTERS(block, order, w0, w1, w2, w3);
    // The first sixteen sums must be in memory before the loop, whose first pass runs rounds 0 to
    // 15 on them.
    SHA256_VEC_STORE(w0, 0);
    SHA256_VEC_STORE(w1, 1);
    SHA256_VEC_STORE(w2, 2);
    SHA256_VEC_STORE(w3, 3);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    // Seeds the saved value for the majority trick. Round 0 has no round before it, so b ^ c is
    // computed directly; afterwards each step's a ^ b becomes the next step's b ^ c, because the
    // names shift by one.
    uint32_t ab = b ^ c;
    // Each group of words is made sixteen rounds ahead of its use, beside
    // the rounds, so that the two run side by side.
    for (int i = 0; i < 48; i += 16) {
      // With i = 0 this makes W[16..19] while the rounds below consume wk[0..3]. The macro
      // finishes the lower two words first, because the upper two depend on them through sigma1.
      SHA256_VEC_SCHEDULE(w0, w1, w2, w3);
      SHA256_FOUR(a, b, c, d, e, f, g, h, i);
      // The index counts groups of four: i = 0 stores group 4, wk[16..19], and i = 32 ends with
      // group 15, wk[60..63], at the bottom of the loop.
      SHA256_VEC_STORE(w0, i / 4 + 4);
      SHA256_VEC_SCHEDULE(w1, w2, w3, w0);
      // Four steps rotate the roles by half a turn, so the variable e now plays a. The next group
      // of four turns them back.
      SHA256_FOUR(e, f, g, h, a, b, c, d, i + 4);
      SHA256_VEC_STORE(w1, i / 4 + 5);
      SHA256_VEC_SCHEDULE(w2, w3, w0, w1);
      SHA256_FOUR(a, b, c, d, e, f, g, h, i + 8);
      SHA256_VEC_STORE(w2, i / 4 + 6);
      SHA256_VEC_SCHEDULE(w3, w0, w1, w2);
      SHA256_FOUR(e, f, g, h, a, b, c, d, i + 12);
      SHA256_VEC_STORE(w3, i / 4 + 7);
    }
    // All 64 sums are ready by now, so the last sixteen rounds run without expansion, eight per
    // pass to bring the names back into place.
    for (int i = 48; i < 64; i += 8) {
      SHA256_FOUR(a, b, c, d, e, f, g, h, i);
      SHA256_FOUR(e, f, g, h, a, b, c, d, i + 4);
    }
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
ZUL_TARGET_END

#undef SHA256_FOUR
#undef SHA256_VEC_STEP
#undef SHA256_VEC_STORE
#undef SHA256_VEC_SCHEDULE
#undef SHA256_VEC_SIGMA1
#undef SHA256_VEC_SIGMA0
#endif

#undef SHA256_STEP
#undef WX
#undef W0
#undef MAJ
#undef CH
#undef SMALL_S1
#undef SMALL_S0
#undef BIG_S1
#undef BIG_S0

constexpr cpu::Path<CompressFn> kPaths[] = {
#if ZUL_X86
    {"sha-ni", cpu::kSha | cpu::kSse41 | cpu::kSsse3, Sha256CompressNi},
    {"vector-schedule", cpu::kSsse3 | cpu::kBmi1 | cpu::kBmi2, Sha256CompressVector},
#endif
    {"portable", 0, Sha256Compress},
};

// The paths compute the same function, so the choice affects speed and not the digest. The
// portable row asks for no processor feature.
CompressFn PickCompress() { return kSha256Paths.Choose().fn; }

}  // namespace

// PickCompress uses this object above its definition, so it depends on an earlier declaration and
// cannot become a purely local constant.
constexpr cpu::Paths<CompressFn> kSha256Paths = cpu::PathsOf(kPaths);

void SoftWare_SHA256_Digest(const uint8_t* data, size_t data_length, uint8_t out[32]) {
  uint32_t state[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                       0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
  MdBlocks blocks;
  const CompressFn fn = PickCompress();
  auto compress = [&state, fn](const uint8_t* block, size_t count) { fn(state, block, count); };
  MdFeed(blocks, data, data_length, compress);
  MdFinish(blocks, true, compress);
  for (int i = 0; i < 8; ++i) StoreBe32(out + 4 * i, state[i]);
  Wipe(state, sizeof state);
}

}  // namespace zul
