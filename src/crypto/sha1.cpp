// SHA-1 (FIPS 180-4): the processor's SHA instructions where it has them,
// else the portable rounds.
#include "crypto/digest.h"
#include "crypto/md_block.h"
#include "platform/cpu.h"

#if ZUL_X86
#include <immintrin.h>
#endif

namespace zul {
namespace {

// Computes SHA-1 digests with four interchangeable block functions: one on the SHA instructions,
// one for pairs of blocks on AVX2, one on 128-bit vectors and one in plain C++.
// SoftWare_SHA1_Digest sets the five-word state, asks PickCompress for one of them through the
// kPaths table, and passes it to MdFeed and MdFinish, which hand it whole 64-byte blocks. The
// chained state is the one thing shared between blocks, so the blocks of a message must go through
// in order. Each block function takes any block count and adds its result into the state in place,
// so the four must agree bit for bit. The round macros rename the working variables instead of
// moving them, which makes the argument order at each call part of the algorithm.
#define SHA1_CH(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
// Serves rounds 20 to 39 and 60 to 79 alike; those two stretches differ only in the constant
// added.
#define SHA1_PARITY(b, c, d) ((b) ^ (c) ^ (d))
// A bitwise majority vote: with b = 1, c = 0, d = 1 the first term is 0 and d & (b | c) is 1, so
// the result is 1.
#define SHA1_MAJ(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
// Message words: the first sixteen from the block, the rest expanded in a
// sixteen-word ring.
#define W0(i) (x[i] = LoadBe32(block + 4 * (i)))
// Position j stands for W[t] with t mod 16 = j, and before the assignment it still holds W[t-16].
// Minus 3, 8 and 14 become plus 13, 8 and 2 modulo 16: for t = 16, WX(0) reads x[13], x[8], x[2]
// and x[0]. Each use overwrites the oldest word, so the uses must come in round order and each
// exactly once.
#define WX(j) (x[j] = Rotl32(x[((j) + 13) & 15] ^ x[((j) + 8) & 15] ^ x[((j) + 2) & 15] ^ x[j], 1))
// One round without shifting five variables: the new a is built up in e, and b is rotated where it
// stands, after the round function has read its old value. The next call therefore names the
// variables one place on (e, a, b, c, d), and after five calls the names are back where they
// began. `w` appears once in the body because W0 and WX store into the ring when evaluated.
#define SHA1_STEP(f, a, b, c, d, e, k, w)              \
  do {                                                 \
    e += Rotl32(a, 5) + SHA1_##f(b, c, d) + (k) + (w); \
    b = Rotl32(b, 30);                                 \
  } while (0)

void Sha1Compress(uint32_t state[5], const uint8_t* block, size_t count) {
  // The message schedule, wiped at the end: it may be key material.
  uint32_t x[16];
  for (; count != 0; --count, block += 64) {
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
  Wipe(x, sizeof x);
}

#if ZUL_X86
// Four rounds of function `f` on the message words `w`; the fifth working
// word comes from the A of four rounds before.
#define SHA1_NI_ROUNDS(f, w)                \
  do {                                      \
    e = _mm_sha1nexte_epu32(earlier, w);    \
    earlier = abcd;                         \
    abcd = _mm_sha1rnds4_epu32(abcd, e, f); \
  } while (0)
// Message words 4g .. 4g+3 in place of the oldest four (w0):
// W[t] = rotl1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]).
#define SHA1_NI_SCHEDULE(w0, w1, w2, w3) \
  w0 = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w0, w1), w2), w3)

// The features named here must stay covered by the feature bits of this function's row in kPaths:
// on a processor without them the instructions fault. The function keeps the state in two
// registers across all blocks and writes it back once, after the loop.
ZUL_TARGET_BEGIN("sha,sse4.1,ssse3")
ZUL_SIMD_ENTRY void Sha1CompressNi(uint32_t state[5], const uint8_t* block, size_t count) {
  // Word 0 of the block in the top lane, as the instructions take it.
  const __m128i order = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  // 0x1B reverses the four lanes, since the SHA instructions want a in the top lane while state[0]
  // loads into the lowest.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  // The fifth word also belongs in the top lane; the zeros below it let a plain addition leave the
  // other three message words unchanged.
  __m128i e_in = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

  for (; count != 0; --count, block += 64) {
    // Kept for the addition at the end of the block, as the rounds overwrite `abcd`.
    const __m128i abcd_in = abcd;
    ZUL_LOAD_BLOCK_QUARTERS(block, order, w0, w1, w2, w3);
    // The first group adds the fifth word as it is. Later groups get it from _mm_sha1nexte_epu32,
    // which rotates the a of four rounds before by 30 and adds it to the top message word; here
    // there is no earlier group to take it from.
    __m128i e = _mm_add_epi32(e_in, w0);
    // Must be saved before the rounds change `abcd`: SHA1_NI_ROUNDS derives the next fifth word
    // from it.
    __m128i earlier = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
    // Rounds 4 to 15 use the words as loaded. The first macro argument selects both the round
    // function and its constant, so no constant is added by hand; it has to be an immediate from 0
    // to 3.
    SHA1_NI_ROUNDS(0, w1);
    SHA1_NI_ROUNDS(0, w2);
    SHA1_NI_ROUNDS(0, w3);
    // Makes words 16 to 19 over words 0 to 3. From here on each group is scheduled just before its
    // rounds, and the register names rotate so that the oldest four words come first.
    SHA1_NI_SCHEDULE(w0, w1, w2, w3);
    SHA1_NI_ROUNDS(0, w0);
    SHA1_NI_SCHEDULE(w1, w2, w3, w0);
    // Rounds 20 to 23. Five groups of four make up each stretch of 20 rounds, so the selector goes
    // up after every fifth group.
    SHA1_NI_ROUNDS(1, w1);
    SHA1_NI_SCHEDULE(w2, w3, w0, w1);
    SHA1_NI_ROUNDS(1, w2);
    SHA1_NI_SCHEDULE(w3, w0, w1, w2);
    SHA1_NI_ROUNDS(1, w3);
    SHA1_NI_SCHEDULE(w0, w1, w2, w3);
    SHA1_NI_ROUNDS(1, w0);
    SHA1_NI_SCHEDULE(w1, w2, w3, w0);
    SHA1_NI_ROUNDS(1, w1);
    SHA1_NI_SCHEDULE(w2, w3, w0, w1);
    // Rounds 40 to 43, the first with the majority function.
    SHA1_NI_ROUNDS(2, w2);
    SHA1_NI_SCHEDULE(w3, w0, w1, w2);
    SHA1_NI_ROUNDS(2, w3);
    SHA1_NI_SCHEDULE(w0, w1, w2, w3);
    SHA1_NI_ROUNDS(2, w0);
    SHA1_NI_SCHEDULE(w1, w2, w3, w0);
    SHA1_NI_ROUNDS(2, w1);
    SHA1_NI_SCHEDULE(w2, w3, w0, w1);
    SHA1_NI_ROUNDS(2, w2);
    SHA1_NI_SCHEDULE(w3, w0, w1, w2);
    // Rounds 60 to 63, parity again with the fourth constant.
    SHA1_NI_ROUNDS(3, w3);
    SHA1_NI_SCHEDULE(w0, w1, w2, w3);
    SHA1_NI_ROUNDS(3, w0);
    SHA1_NI_SCHEDULE(w1, w2, w3, w0);
    SHA1_NI_ROUNDS(3, w1);
    SHA1_NI_SCHEDULE(w2, w3, w0, w1);
    SHA1_NI_ROUNDS(3, w2);
    SHA1_NI_SCHEDULE(w3, w0, w1, w2);
    SHA1_NI_ROUNDS(3, w3);
    // `earlier` holds the state before the last four rounds, and its a rotated by 30 is the final
    // e. Passing the old `e_in` in place of message words adds the block's input value in the same
    // step, and the lower lanes stay zero for the next block.
    e_in = _mm_sha1nexte_epu32(earlier, e_in);
    abcd = _mm_add_epi32(abcd, abcd_in);
  }

  // Reverses the lanes again, so that a goes back to state[0].
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e_in, 3));
}
ZUL_TARGET_END

#undef SHA1_NI_SCHEDULE
#undef SHA1_NI_ROUNDS

// Without the SHA instructions: the message schedule in vector registers,
// each group of four words made sixteen rounds ahead of its use, beside the
// rounds. Word 3 of a group needs word 0 of the same group: it gets
// rotl1(word 0's input) rotated once more.
#define SHA1_VEC_ROTL(x, n) _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - (n)))
#define SHA1_VEC_SCHEDULE(w0, w1, w2, w3)                                             \
  do {                                                                                \
    const __m128i t = _mm_xor_si128(_mm_xor_si128(w0, _mm_alignr_epi8(w1, w0, 8)),    \
                                    _mm_xor_si128(w2, _mm_srli_si128(w3, 4)));        \
    w0 = _mm_xor_si128(SHA1_VEC_ROTL(t, 1), SHA1_VEC_ROTL(_mm_slli_si128(t, 12), 2)); \
  } while (0)
// The rounds read the words back from memory: the barrier keeps the
// compiler from taking them out of the vector registers one at a time.
#define SHA1_VEC_STORE(w, g)                                                                      \
  do {                                                                                            \
    _mm_store_si128(reinterpret_cast<__m128i*>(wk) + (g),                                         \
                    _mm_add_epi32(w, _mm_set1_epi32(static_cast<int>(kRoundConstant[(g) / 5])))); \
    __asm__ volatile("" : : : "memory");                                                          \
  } while (0)

// Rounds on words and constants added beforehand. The rotated a comes
// from the round just before, so it is added last; Ch's two terms have no
// bit in common and are added one by one, and so are Maj's b & c and
// d & (b ^ c).
#define SHA1_VEC_CH(a, b, c, d, e, w) \
  do {                                \
    e += (w) + ((d) & ~(b));          \
    e += (b) & (c);                   \
    e += Rotl32(a, 5);                \
    b = Rotl32(b, 30);                \
  } while (0)
#define SHA1_VEC_PARITY(a, b, c, d, e, w) \
  do {                                    \
    e += (w) + ((b) ^ (c) ^ (d));         \
    e += Rotl32(a, 5);                    \
    b = Rotl32(b, 30);                    \
  } while (0)
#define SHA1_VEC_MAJ(a, b, c, d, e, w) \
  do {                                 \
    e += (w) + ((d) & ((b) ^ (c)));    \
    e += (b) & (c);                    \
    e += Rotl32(a, 5);                 \
    b = Rotl32(b, 30);                 \
  } while (0)

// Four rounds of function `f` on the words of group g.
#define SHA1_VEC_FOUR(f, a, b, c, d, e, g)        \
  do {                                            \
    SHA1_VEC_##f(a, b, c, d, e, wk[4 * (g)]);     \
    SHA1_VEC_##f(e, a, b, c, d, wk[4 * (g) + 1]); \
    SHA1_VEC_##f(d, e, a, b, c, wk[4 * (g) + 2]); \
    SHA1_VEC_##f(c, d, e, a, b, wk[4 * (g) + 3]); \
  } while (0)

const uint32_t kRoundConstant[4] = {0x5a827999u, 0x6ed9eba1u, 0x8f1bbcdcu, 0xca62c1d6u};

// The byte shuffles and _mm_alignr_epi8 need SSSE3, and the kPaths row has to cover every feature
// named here. Only the message schedule is vectorised: the rounds run on ordinary integers and
// take word plus constant from `wk`.
ZUL_TARGET_BEGIN("ssse3,bmi,bmi2")
ZUL_SIMD_ENTRY void Sha1CompressVector(uint32_t state[5], const uint8_t* block, size_t count) {
  // Reverses the bytes inside each 32-bit word but leaves word 0 in the lowest lane, unlike the
  // order for the SHA instructions. A stored register thus puts its words in memory in round
  // order.
  const __m128i order = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // One entry per round, message word plus constant, with group g at wk[4g]. The aligned stores
  // need the 16-byte alignment.
  alignas(16) uint32_t wk[80];
  for (; count != 0; --count, block += 64) {
    ZUL_LOAD_BLOCK_QUARTERS(block, order, w0, w1, w2, w3);
    // The constant is picked by g / 5, as five groups share one: group 7, rounds 28 to 31, gets
    // entry 1, 0x6ed9eba1. The first four groups must be stored before the schedule overwrites w0
    // to w3.
    SHA1_VEC_STORE(w0, 0);
    SHA1_VEC_STORE(w1, 1);
    SHA1_VEC_STORE(w2, 2);
    SHA1_VEC_STORE(w3, 3);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // Makes words 16 to 19. The shifted w3 supplies words 13, 14 and 15 and a zero where word 16
    // is still unknown. Word 19 needs rotl1 of word 16, and word 16 is rotl1(t0), so rotl2(t0) is
    // XORed into the top lane.
    SHA1_VEC_SCHEDULE(w0, w1, w2, w3);
    // Four rounds move the names four places round the cycle of five, which is one place the other
    // way. So the next group starts at b, the one after at c, and group 5 at a again.
    SHA1_VEC_FOUR(CH, a, b, c, d, e, 0);
    // Each group has to be stored before its own rounds read it, and before the same register is
    // scheduled again four groups later.
    SHA1_VEC_STORE(w0, 4);
    SHA1_VEC_SCHEDULE(w1, w2, w3, w0);
    SHA1_VEC_FOUR(CH, b, c, d, e, a, 1);
    SHA1_VEC_STORE(w1, 5);
    SHA1_VEC_SCHEDULE(w2, w3, w0, w1);
    SHA1_VEC_FOUR(CH, c, d, e, a, b, 2);
    SHA1_VEC_STORE(w2, 6);
    SHA1_VEC_SCHEDULE(w3, w0, w1, w2);
    SHA1_VEC_FOUR(CH, d, e, a, b, c, 3);
    SHA1_VEC_STORE(w3, 7);
    SHA1_VEC_SCHEDULE(w0, w1, w2, w3);
    SHA1_VEC_FOUR(CH, e, a, b, c, d, 4);
    SHA1_VEC_STORE(w0, 8);
    SHA1_VEC_SCHEDULE(w1, w2, w3, w0);
    // Group 5 begins round 20, where parity takes over; the matching constant is already in `wk`.
    SHA1_VEC_FOUR(PARITY, a, b, c, d, e, 5);
    SHA1_VEC_STORE(w1, 9);
    SHA1_VEC_SCHEDULE(w2, w3, w0, w1);
    SHA1_VEC_FOUR(PARITY, b, c, d, e, a, 6);
    SHA1_VEC_STORE(w2, 10);
    SHA1_VEC_SCHEDULE(w3, w0, w1, w2);
    SHA1_VEC_FOUR(PARITY, c, d, e, a, b, 7);
    SHA1_VEC_STORE(w3, 11);
    SHA1_VEC_SCHEDULE(w0, w1, w2, w3);
    SHA1_VEC_FOUR(PARITY, d, e, a, b, c, 8);
    SHA1_VEC_STORE(w0, 12);
    SHA1_VEC_SCHEDULE(w1, w2, w3, w0);
    SHA1_VEC_FOUR(PARITY, e, a, b, c, d, 9);
    SHA1_VEC_STORE(w1, 13);
    SHA1_VEC_SCHEDULE(w2, w3, w0, w1);
    // Group 10 begins round 40.
    SHA1_VEC_FOUR(MAJ, a, b, c, d, e, 10);
    SHA1_VEC_STORE(w2, 14);
    SHA1_VEC_SCHEDULE(w3, w0, w1, w2);
    SHA1_VEC_FOUR(MAJ, b, c, d, e, a, 11);
    SHA1_VEC_STORE(w3, 15);
    SHA1_VEC_SCHEDULE(w0, w1, w2, w3);
    SHA1_VEC_FOUR(MAJ, c, d, e, a, b, 12);
    SHA1_VEC_STORE(w0, 16);
    SHA1_VEC_SCHEDULE(w1, w2, w3, w0);
    SHA1_VEC_FOUR(MAJ, d, e, a, b, c, 13);
    SHA1_VEC_STORE(w1, 17);
    SHA1_VEC_SCHEDULE(w2, w3, w0, w1);
    SHA1_VEC_FOUR(MAJ, e, a, b, c, d, 14);
    SHA1_VEC_STORE(w2, 18);
    // The last schedule step, for words 76 to 79. The groups after this one run rounds only, as no
    // further words are needed.
    SHA1_VEC_SCHEDULE(w3, w0, w1, w2);
    SHA1_VEC_FOUR(PARITY, a, b, c, d, e, 15);
    SHA1_VEC_STORE(w3, 19);
    SHA1_VEC_FOUR(PARITY, b, c, d, e, a, 16);
    SHA1_VEC_FOUR(PARITY, c, d, e, a, b, 17);
    SHA1_VEC_FOUR(PARITY, d, e, a, b, c, 18);
    SHA1_VEC_FOUR(PARITY, e, a, b, c, d, 19);
    // The names are home after twenty groups. The next block reads its start values from `state`,
    // so these sums must be complete before the loop goes round.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}
ZUL_TARGET_END

// With AVX2 two blocks share the schedule, one in each half of the 256-bit
// registers; the first block's rounds run beside it, the second's after.
// Group g of both blocks lies at wk2 + 8g: four words of the first block,
// then four of the second.
#define SHA1_AVX2_ROTL(x, n) \
  _mm256_or_si256(_mm256_slli_epi32(x, n), _mm256_srli_epi32(x, 32 - (n)))
#define SHA1_AVX2_SCHEDULE(w0, w1, w2, w3)                                                      \
  do {                                                                                          \
    const __m256i t = _mm256_xor_si256(_mm256_xor_si256(w0, _mm256_alignr_epi8(w1, w0, 8)),     \
                                       _mm256_xor_si256(w2, _mm256_bsrli_epi128(w3, 4)));       \
    w0 = _mm256_xor_si256(SHA1_AVX2_ROTL(t, 1), SHA1_AVX2_ROTL(_mm256_bslli_epi128(t, 12), 2)); \
  } while (0)
#define SHA1_AVX2_STORE(w, g)                                                               \
  do {                                                                                      \
    _mm256_store_si256(                                                                     \
        reinterpret_cast<__m256i*>(wk2) + (g),                                              \
        _mm256_add_epi32(w, _mm256_set1_epi32(static_cast<int>(kRoundConstant[(g) / 5])))); \
    __asm__ volatile("" : : : "memory");                                                    \
  } while (0)

// Four rounds of function `f` on one block's words of group g, round
// constants already added.
#define SHA1_AVX2_FOUR(f, a, b, c, d, e, g)          \
  do {                                               \
    SHA1_STEP(f, a, b, c, d, e, 0, wk[8 * (g)]);     \
    SHA1_STEP(f, e, a, b, c, d, 0, wk[8 * (g) + 1]); \
    SHA1_STEP(f, d, e, a, b, c, 0, wk[8 * (g) + 2]); \
    SHA1_STEP(f, c, d, e, a, b, 0, wk[8 * (g) + 3]); \
  } while (0)

ZUL_TARGET_BEGIN("avx2,bmi,bmi2")
ZUL_SIMD_ENTRY void Sha1CompressAvx2(uint32_t state[5], const uint8_t* block, size_t count) {
  // 80 words for each of two blocks, with 32-byte alignment for the aligned 256-bit stores.
  alignas(32) uint32_t wk2[160];
  // Takes blocks in pairs: a count of 5 gives two passes and leaves one block for the call after
  // the loop.
  for (; count >= 2; count -= 2, block += 128) {
    // Inside the loop: a single block touches no 256-bit register.
    const __m256i order =
        _mm256_broadcastsi128_si256(_mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL));
    // Counts in 16-byte quarters, so in + 4 is the start of the second block, 64 bytes on.
    const __m128i* in = reinterpret_cast<const __m128i*>(block);
    // The low half gets the first quarter of the first block and the high half that of the second.
    // The shuffle, shifts and alignr work within each half, so the two schedules never mix.
    __m256i w0 =
        _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(in)),
                                                    _mm_loadu_si128(in + 4), 1),
                            order);
    __m256i w1 =
        _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(in + 1)),
                                                    _mm_loadu_si128(in + 5), 1),
                            order);
    __m256i w2 =
        _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(in + 2)),
                                                    _mm_loadu_si128(in + 6), 1),
                            order);
    __m256i w3 =
        _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(in + 3)),
                                                    _mm_loadu_si128(in + 7), 1),
                            order);
    SHA1_AVX2_STORE(w0, 0);
    SHA1_AVX2_STORE(w1, 1);
    SHA1_AVX2_STORE(w2, 2);
    SHA1_AVX2_STORE(w3, 3);
    {
      // SHA1_AVX2_FOUR refers to `wk` by name and steps 8 words per group, so this pointer decides
      // which block's words the rounds use.
      const uint32_t* wk = wk2;
      uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
      // Every schedule step in this scope serves both blocks, although only the first block's
      // rounds run here.
      SHA1_AVX2_SCHEDULE(w0, w1, w2, w3);
      // The stored words already contain the round constant, so the macro passes 0 as the constant
      // to SHA1_STEP.
      SHA1_AVX2_FOUR(CH, a, b, c, d, e, 0);
      SHA1_AVX2_STORE(w0, 4);
      SHA1_AVX2_SCHEDULE(w1, w2, w3, w0);
      SHA1_AVX2_FOUR(CH, b, c, d, e, a, 1);
      SHA1_AVX2_STORE(w1, 5);
      SHA1_AVX2_SCHEDULE(w2, w3, w0, w1);
      SHA1_AVX2_FOUR(CH, c, d, e, a, b, 2);
      SHA1_AVX2_STORE(w2, 6);
      SHA1_AVX2_SCHEDULE(w3, w0, w1, w2);
      SHA1_AVX2_FOUR(CH, d, e, a, b, c, 3);
      SHA1_AVX2_STORE(w3, 7);
      SHA1_AVX2_SCHEDULE(w0, w1, w2, w3);
      SHA1_AVX2_FOUR(CH, e, a, b, c, d, 4);
      SHA1_AVX2_STORE(w0, 8);
      SHA1_AVX2_SCHEDULE(w1, w2, w3, w0);
      SHA1_AVX2_FOUR(PARITY, a, b, c, d, e, 5);
      SHA1_AVX2_STORE(w1, 9);
      SHA1_AVX2_SCHEDULE(w2, w3, w0, w1);
      SHA1_AVX2_FOUR(PARITY, b, c, d, e, a, 6);
      SHA1_AVX2_STORE(w2, 10);
      SHA1_AVX2_SCHEDULE(w3, w0, w1, w2);
      SHA1_AVX2_FOUR(PARITY, c, d, e, a, b, 7);
      SHA1_AVX2_STORE(w3, 11);
      SHA1_AVX2_SCHEDULE(w0, w1, w2, w3);
      SHA1_AVX2_FOUR(PARITY, d, e, a, b, c, 8);
      SHA1_AVX2_STORE(w0, 12);
      SHA1_AVX2_SCHEDULE(w1, w2, w3, w0);
      SHA1_AVX2_FOUR(PARITY, e, a, b, c, d, 9);
      SHA1_AVX2_STORE(w1, 13);
      SHA1_AVX2_SCHEDULE(w2, w3, w0, w1);
      SHA1_AVX2_FOUR(MAJ, a, b, c, d, e, 10);
      SHA1_AVX2_STORE(w2, 14);
      SHA1_AVX2_SCHEDULE(w3, w0, w1, w2);
      SHA1_AVX2_FOUR(MAJ, b, c, d, e, a, 11);
      SHA1_AVX2_STORE(w3, 15);
      SHA1_AVX2_SCHEDULE(w0, w1, w2, w3);
      SHA1_AVX2_FOUR(MAJ, c, d, e, a, b, 12);
      SHA1_AVX2_STORE(w0, 16);
      SHA1_AVX2_SCHEDULE(w1, w2, w3, w0);
      SHA1_AVX2_FOUR(MAJ, d, e, a, b, c, 13);
      SHA1_AVX2_STORE(w1, 17);
      SHA1_AVX2_SCHEDULE(w2, w3, w0, w1);
      SHA1_AVX2_FOUR(MAJ, e, a, b, c, d, 14);
      SHA1_AVX2_STORE(w2, 18);
      SHA1_AVX2_SCHEDULE(w3, w0, w1, w2);
      SHA1_AVX2_FOUR(PARITY, a, b, c, d, e, 15);
      // After this store all twenty groups of both blocks are in `wk2`, which is what the second
      // scope relies on.
      SHA1_AVX2_STORE(w3, 19);
      SHA1_AVX2_FOUR(PARITY, b, c, d, e, a, 16);
      SHA1_AVX2_FOUR(PARITY, c, d, e, a, b, 17);
      SHA1_AVX2_FOUR(PARITY, d, e, a, b, c, 18);
      SHA1_AVX2_FOUR(PARITY, e, a, b, c, d, 19);
      // Has to be done before the second block starts, because its rounds begin from this result.
      // That dependency is why only the schedules can be shared and the rounds run one block after
      // the other.
      state[0] += a;
      state[1] += b;
      state[2] += c;
      state[3] += d;
      state[4] += e;
    }
    {
      // Four words on is the second block's half of each group: its group 3 starts at wk2[28],
      // beside the first block's at wk2[24].
      const uint32_t* wk = wk2 + 4;
      uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
      // Same order of functions and names as above, with no schedule steps in between.
      SHA1_AVX2_FOUR(CH, a, b, c, d, e, 0);
      SHA1_AVX2_FOUR(CH, b, c, d, e, a, 1);
      SHA1_AVX2_FOUR(CH, c, d, e, a, b, 2);
      SHA1_AVX2_FOUR(CH, d, e, a, b, c, 3);
      SHA1_AVX2_FOUR(CH, e, a, b, c, d, 4);
      SHA1_AVX2_FOUR(PARITY, a, b, c, d, e, 5);
      SHA1_AVX2_FOUR(PARITY, b, c, d, e, a, 6);
      SHA1_AVX2_FOUR(PARITY, c, d, e, a, b, 7);
      SHA1_AVX2_FOUR(PARITY, d, e, a, b, c, 8);
      SHA1_AVX2_FOUR(PARITY, e, a, b, c, d, 9);
      SHA1_AVX2_FOUR(MAJ, a, b, c, d, e, 10);
      SHA1_AVX2_FOUR(MAJ, b, c, d, e, a, 11);
      SHA1_AVX2_FOUR(MAJ, c, d, e, a, b, 12);
      SHA1_AVX2_FOUR(MAJ, d, e, a, b, c, 13);
      SHA1_AVX2_FOUR(MAJ, e, a, b, c, d, 14);
      SHA1_AVX2_FOUR(PARITY, a, b, c, d, e, 15);
      SHA1_AVX2_FOUR(PARITY, b, c, d, e, a, 16);
      SHA1_AVX2_FOUR(PARITY, c, d, e, a, b, 17);
      SHA1_AVX2_FOUR(PARITY, d, e, a, b, c, 18);
      SHA1_AVX2_FOUR(PARITY, e, a, b, c, d, 19);
      state[0] += a;
      state[1] += b;
      state[2] += c;
      state[3] += d;
      state[4] += e;
    }
  }
  // At most one block is left. It goes to the 128-bit function, whose SSSE3, BMI1 and BMI2 needs
  // are therefore part of the AVX2 row in kPaths too. A call with a single block comes straight
  // here.
  if (count != 0) Sha1CompressVector(state, block, count);
}
ZUL_TARGET_END

#undef SHA1_AVX2_FOUR
#undef SHA1_AVX2_STORE
#undef SHA1_AVX2_SCHEDULE
#undef SHA1_AVX2_ROTL

#undef SHA1_VEC_FOUR
#undef SHA1_VEC_MAJ
#undef SHA1_VEC_PARITY
#undef SHA1_VEC_CH
#undef SHA1_VEC_STORE
#undef SHA1_VEC_SCHEDULE
#undef SHA1_VEC_ROTL
#endif

#undef SHA1_STEP
#undef WX
#undef W0
#undef SHA1_MAJ
#undef SHA1_PARITY
#undef SHA1_CH

constexpr cpu::Path<CompressFn> kPaths[] = {
#if ZUL_X86
    {"sha-ni", cpu::kSha | cpu::kSse41 | cpu::kSsse3, Sha1CompressNi},
    {"avx2-schedule", cpu::kAvx2 | cpu::kSsse3 | cpu::kBmi1 | cpu::kBmi2, Sha1CompressAvx2},
    {"vector-schedule", cpu::kSsse3 | cpu::kBmi1 | cpu::kBmi2, Sha1CompressVector},
#endif
    {"portable", 0, Sha1Compress},
};

// Takes the function from the table built out of kPaths. The functions share one signature and
// give the same state, so callers need not know which one they got. kSha1Paths is defined only
// further down, so this relies on a declaration from an included header.
CompressFn PickCompress() { return kSha1Paths.Choose().fn; }

}  // namespace

// Placed outside the unnamed namespace so that it is the same kSha1Paths PickCompress refers to.
// Being constexpr, it is ready before any code runs, so a digest taken during static
// initialisation finds it filled.
constexpr cpu::Paths<CompressFn> kSha1Paths = cpu::PathsOf(kPaths);

void SoftWare_SHA1_Digest(const uint8_t* data, size_t data_length, uint8_t out[20]) {
  uint32_t state[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};
  MdBlocks blocks;
  const CompressFn fn = PickCompress();
  auto compress = [&state, fn](const uint8_t* block, size_t count) { fn(state, block, count); };
  MdFeed(blocks, data, data_length, compress);
  MdFinish(blocks, true, compress);
  for (int i = 0; i < 5; ++i) StoreBe32(out + 4 * i, state[i]);
  Wipe(state, sizeof state);
}

}  // namespace zul
