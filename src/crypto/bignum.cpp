// Modular exponentiation with Montgomery arithmetic on fixed-size numbers
// (the large work areas of secret exponents allocated per call). Limbs are the widest word whose
// double-width product the compiler offers: 64 bits where a 128-bit type exists, 32 bits otherwise
// (the 32-bit Windows build).
//
// Every product and square is a full double-width product followed by a
// Montgomery reduction; both are built from one row kernel, t += a * b for a
// single limb b. The kernel has a portable form and, on x86-64 processors
// with BMI2 and ADX, a form with mulx and two independent carry chains (adcx
// for the product halves, adox for the running sum). The compilers do not
// keep two carry flags apart from intrinsics, so that the rows are written
// in assembly; everything around them is shared. Where AVX-512 IFMA exists,
// the remainder theorem's two exponentiations run side by side in 52-bit
// limbs instead.
#include "crypto/bignum.h"

#include "crypto/ct.h"
#include "crypto/secure.h"
#include "platform/cpu.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace zul {
namespace {

#if defined(__SIZEOF_INT128__)
using Limb = uint64_t;
using Wide = unsigned __int128;
#else
using Limb = uint32_t;
using Wide = uint64_t;
#endif

constexpr unsigned kLimbBits = sizeof(Limb) * 8;
constexpr size_t kMaxModulusBytes = 512;  // 4096 bits
constexpr size_t kMaxLimbs = kMaxModulusBytes / sizeof(Limb);
// Fixed window of the secret-exponent ladder: 32 precomputed powers.
constexpr unsigned kWindowBits = 5;
constexpr size_t kTableSize = size_t{1} << kWindowBits;

// A residue modulo the modulus, least significant limb first.
struct Num {
  Limb v[kMaxLimbs];
};

// t[0..n) += a[0..n) * b + carry; returns the limb carried out.
inline Limb AddMulRowPortable(Limb* t, const Limb* a, size_t n, Limb b, Limb carry) {
  for (size_t j = 0; j < n; ++j) {
    const Wide s = static_cast<Wide>(a[j]) * b + t[j] + carry;
    t[j] = static_cast<Limb>(s);
    carry = static_cast<Limb>(s >> kLimbBits);
  }
  return carry;
}

Limb AddMulRow(Limb* t, const Limb* a, size_t n, Limb b) {
  return AddMulRowPortable(t, a, n, b, 0);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define ZUL_BIGNUM_ADX 1
// One row over groups of four limbs: t[0..4c) += a[0..4c) * rdx, c >= 1
// groups in rcx, the carry limb left in r10. Per limb: mulx gives hi:lo,
// adcx adds the previous hi to lo (carry flag), adox adds t[j] (overflow
// flag). lea and jrcxz keep both flags; the pointers advance past the row.
#define ZUL_ADX_ROW                 \
  "xorl %%r10d, %%r10d\n\t"         \
  "1:\n\t"                          \
  "mulxq (%[a]), %%r8, %%r9\n\t"    \
  "adcxq %%r10, %%r8\n\t"           \
  "adoxq (%[t]), %%r8\n\t"          \
  "movq %%r8, (%[t])\n\t"           \
  "mulxq 8(%[a]), %%r8, %%r10\n\t"  \
  "adcxq %%r9, %%r8\n\t"            \
  "adoxq 8(%[t]), %%r8\n\t"         \
  "movq %%r8, 8(%[t])\n\t"          \
  "mulxq 16(%[a]), %%r8, %%r9\n\t"  \
  "adcxq %%r10, %%r8\n\t"           \
  "adoxq 16(%[t]), %%r8\n\t"        \
  "movq %%r8, 16(%[t])\n\t"         \
  "mulxq 24(%[a]), %%r8, %%r10\n\t" \
  "adcxq %%r9, %%r8\n\t"            \
  "adoxq 24(%[t]), %%r8\n\t"        \
  "movq %%r8, 24(%[t])\n\t"         \
  "leaq 32(%[a]), %[a]\n\t"         \
  "leaq 32(%[t]), %[t]\n\t"         \
  "leaq -1(%%rcx), %%rcx\n\t"       \
  "jrcxz 2f\n\t"                    \
  "jmp 1b\n\t"                      \
  "2:\n\t"                          \
  "movl $0, %%r8d\n\t"              \
  "adcxq %%r8, %%r10\n\t"           \
  "adoxq %%r8, %%r10\n\t"

inline __attribute__((always_inline)) Limb AddMulRowAdx4(Limb* t, const Limb* a, size_t groups,
                                                         Limb b) {
  Limb carry;
  __asm__ volatile(ZUL_ADX_ROW "movq %%r10, %[carry]\n\t"
                   : [carry] "=&r"(carry), [a] "+r"(a), [t] "+r"(t), "+c"(groups)
                   : "d"(b)
                   : "r8", "r9", "r10", "cc", "memory");
  return carry;
}

// t[0..2n) = a * b for n a multiple of four: every row in one block.
void ProductAdx(const Limb* a, const Limb* b, size_t n, Limb* t) {
  for (size_t i = 0; i < n; ++i) t[i] = 0;
  const size_t groups = n / 4;
  size_t rows = n;
  const Limb* ap;
  Limb* tp;
  __asm__ volatile(
      "3:\n\t"
      "movq (%[b]), %%rdx\n\t"
      "movq %[a0], %[a]\n\t"
      "movq %[t0], %[t]\n\t"
      "movq %[groups], %%rcx\n\t" ZUL_ADX_ROW
      "movq %%r10, (%[t])\n\t"
      "leaq 8(%[b]), %[b]\n\t"
      "leaq 8(%[t0]), %[t0]\n\t"
      "decq %[rows]\n\t"
      "jnz 3b\n\t"
      : [b] "+r"(b), [t0] "+r"(t), [rows] "+r"(rows), [a] "=&r"(ap), [t] "=&r"(tp)
      : [a0] "r"(a), [groups] "r"(groups)
      : "rcx", "rdx", "r8", "r9", "r10", "cc", "memory");
}

// The Montgomery reduction's rows in one block, for n a multiple of four:
// row i adds q * m at limb i (q = t[i] * m0inv), then its carry and the
// running top bit into t[i + n]. Returns the top bit.
Limb RedcRowsAdx(Limb* t, const Limb* m, size_t n, Limb m0inv) {
  const size_t groups = n / 4;
  size_t rows = n;
  Limb top = 0;
  const Limb* mp;
  Limb* tp;
  __asm__ volatile(
      "3:\n\t"
      "movq (%[t0]), %%rdx\n\t"
      "imulq %[m0inv], %%rdx\n\t"
      "movq %[m], %[a]\n\t"
      "movq %[t0], %[t]\n\t"
      "movq %[groups], %%rcx\n\t" ZUL_ADX_ROW
      "addq %%r10, (%[t])\n\t"
      "setc %%r8b\n\t"
      "addq %[top], (%[t])\n\t"
      "adcq $0, %%r8\n\t"
      "movq %%r8, %[top]\n\t"
      "leaq 8(%[t0]), %[t0]\n\t"
      "decq %[rows]\n\t"
      "jnz 3b\n\t"
      : [t0] "+r"(t), [rows] "+r"(rows), [top] "+r"(top), [a] "=&r"(mp), [t] "=&r"(tp)
      : [m] "r"(m), [groups] "r"(groups), [m0inv] "r"(m0inv)
      : "rcx", "rdx", "r8", "r9", "r10", "cc", "memory");
  return top;
}
#undef ZUL_ADX_ROW

inline __attribute__((always_inline)) Limb AddMulRowFast(Limb* t, const Limb* a, size_t n, Limb b) {
  const size_t head = n & ~size_t{3};
  const Limb carry = head != 0 ? AddMulRowAdx4(t, a, head / 4, b) : 0;
  return AddMulRowPortable(t + head, a + head, n - head, b, carry);
}
#endif

using RowFn = Limb (*)(Limb*, const Limb*, size_t, Limb);

// t[0..2n) = a * b.
template <RowFn Row>
inline void Product(const Limb* a, const Limb* b, size_t n, Limb* t) {
  for (size_t i = 0; i < n; ++i) t[i] = 0;
  for (size_t i = 0; i < n; ++i) t[i + n] = Row(t + i, a, n, b[i]);
}

// t[0..2n) = a * a: each cross product once, doubled, plus the diagonal.
template <RowFn Row>
inline void Square(const Limb* a, size_t n, Limb* t) {
  for (size_t i = 0; i < 2 * n; ++i) t[i] = 0;
  for (size_t i = 0; i + 1 < n; ++i) t[i + n] = Row(t + 2 * i + 1, a + i + 1, n - 1 - i, a[i]);
  Limb shifted = 0;
  for (size_t i = 0; i < 2 * n; ++i) {
    const Limb v = t[i];
    t[i] = static_cast<Limb>(v << 1) | shifted;
    shifted = v >> (kLimbBits - 1);
  }
  Limb carry = 0;
  for (size_t i = 0; i < n; ++i) {
    const Wide sq = static_cast<Wide>(a[i]) * a[i];
    Wide s = static_cast<Wide>(t[2 * i]) + static_cast<Limb>(sq) + carry;
    t[2 * i] = static_cast<Limb>(s);
    s = static_cast<Wide>(t[2 * i + 1]) + static_cast<Limb>(sq >> kLimbBits) + (s >> kLimbBits);
    t[2 * i + 1] = static_cast<Limb>(s);
    carry = static_cast<Limb>(s >> kLimbBits);
  }
}

// out = t - m when t >= m (t given as n limbs plus a top carry word), else t.
// `out` must not overlap `t`.
void ReduceOnce(const Limb* t, Limb top, const Limb* m, size_t n, Limb* out) {
  Limb borrow = 0;
  for (size_t i = 0; i < n; ++i) {
    const Limb a = t[i];
    const Limb s = a - m[i];
    const Limb b1 = static_cast<Limb>(a < m[i]);
    out[i] = s - borrow;
    borrow = b1 | static_cast<Limb>(s < borrow);
  }
  // t >= m exactly when the top word covers the borrow.
  const Limb keep_t = ct::MaskFromBit<Limb>(static_cast<Limb>(~top & borrow) & 1);
  for (size_t i = 0; i < n; ++i) out[i] = ct::Select(keep_t, t[i], out[i]);
}

// The modulus, its Montgomery constants (R = 2^(kLimbBits * n)) and the
// kernels chosen for this processor.
struct Modulus;
using MulFn = void (*)(const Modulus&, const Limb*, const Limb*, Limb*, Limb*);
using SqrFn = void (*)(const Modulus&, const Limb*, Limb*, Limb*);
using RedcFn = void (*)(const Modulus&, Limb*, Limb*);

struct Modulus {
  Limb m[kMaxLimbs];
  size_t n;    // limbs in use
  Limb m0inv;  // -m^-1 mod 2^kLimbBits
  Num one;     // R mod m: 1 in Montgomery form
  Num rr;      // R^2 mod m: converts into Montgomery form
  MulFn mul;
  SqrFn sqr;
  RedcFn redc;
};

// out = t / R mod m for t < m * R, given as 2n limbs in `t` (destroyed).
template <RowFn Row>
void Redc(const Modulus& mod, Limb* t, Limb* out) {
  const size_t n = mod.n;
  Limb top = 0;
  for (size_t i = 0; i < n; ++i) {
    const Limb carry = Row(t + i, mod.m, n, static_cast<Limb>(t[i] * mod.m0inv));
    const Wide s = static_cast<Wide>(t[i + n]) + carry + top;
    t[i + n] = static_cast<Limb>(s);
    top = static_cast<Limb>(s >> kLimbBits);
  }
  ReduceOnce(t + n, top, mod.m, n, out);
}

// out = a * b / R mod m for a, b < m; `scratch` holds 2n limbs. `out` may be
// `a` or `b`.
template <RowFn Row>
void MontMul(const Modulus& mod, const Limb* a, const Limb* b, Limb* out, Limb* scratch) {
  Product<Row>(a, b, mod.n, scratch);
  Redc<Row>(mod, scratch, out);
}

template <RowFn Row>
void MontSqr(const Modulus& mod, const Limb* a, Limb* out, Limb* scratch) {
  Square<Row>(a, mod.n, scratch);
  Redc<Row>(mod, scratch, out);
}

#if defined(ZUL_BIGNUM_ADX)
// Whole-block forms where the limb count is a multiple of four (every RSA
// size), the row kernel otherwise.
void RedcAdx(const Modulus& mod, Limb* t, Limb* out) {
  if (mod.n % 4 != 0) return Redc<AddMulRowFast>(mod, t, out);
  const Limb top = RedcRowsAdx(t, mod.m, mod.n, mod.m0inv);
  ReduceOnce(t + mod.n, top, mod.m, mod.n, out);
}

void MontMulAdx(const Modulus& mod, const Limb* a, const Limb* b, Limb* out, Limb* scratch) {
  if (mod.n % 4 != 0) return MontMul<AddMulRowFast>(mod, a, b, out, scratch);
  ProductAdx(a, b, mod.n, scratch);
  RedcAdx(mod, scratch, out);
}

void MontSqrAdx(const Modulus& mod, const Limb* a, Limb* out, Limb* scratch) {
  Square<AddMulRowFast>(a, mod.n, scratch);
  RedcAdx(mod, scratch, out);
}
#endif

void ChooseKernels(Modulus* mod) {
#if defined(ZUL_BIGNUM_ADX)
  if (cpu::Has(cpu::kBmi2 | cpu::kAdx)) {
    mod->mul = MontMulAdx;
    mod->sqr = MontSqrAdx;
    mod->redc = RedcAdx;
    return;
  }
#endif
  mod->mul = MontMul<AddMulRow>;
  mod->sqr = MontSqr<AddMulRow>;
  mod->redc = Redc<AddMulRow>;
}

// Skips leading zero bytes; returns the count of significant bytes.
size_t Significant(const uint8_t* bytes, size_t length, const uint8_t** start) {
  size_t i = 0;
  while (i < length && bytes[i] == 0) ++i;
  *start = bytes + i;
  return length - i;
}

// Big-endian bytes (at most n limbs' worth) into n limbs.
void FromBytes(const uint8_t* bytes, size_t length, size_t n, Limb* out) {
  for (size_t i = 0; i < n; ++i) out[i] = 0;
  for (size_t i = 0; i < length; ++i) {
    size_t pos = length - 1 - i;  // byte i counted from the least significant end
    out[i / sizeof(Limb)] |= static_cast<Limb>(bytes[pos]) << (8 * (i % sizeof(Limb)));
  }
}

// n limbs into exactly `length` big-endian bytes, zero-filled on the left.
void ToBytes(const Limb* in, size_t n, uint8_t* out, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    size_t limb = i / sizeof(Limb);
    uint8_t b = limb < n ? static_cast<uint8_t>(in[limb] >> (8 * (i % sizeof(Limb)))) : uint8_t{0};
    out[length - 1 - i] = b;
  }
}

// x = 2x mod m, for x < m; `scratch` holds n limbs.
void Double(const Modulus& mod, Limb* x, Limb* scratch) {
  Limb carry = 0;
  for (size_t i = 0; i < mod.n; ++i) {
    const Limb v = x[i];
    scratch[i] = static_cast<Limb>(v << 1) | carry;
    carry = v >> (kLimbBits - 1);
  }
  ReduceOnce(scratch, carry, mod.m, mod.n, x);
}

// r = (r * 2^kLimbBits + in) mod d for r < d and d of n limbs with its top
// bit set: one step of schoolbook long division. The quotient estimate from
// the top limbs is at most two too large, and each excess is added back.
// Branches on the values: public moduli only.
void ShiftInLimb(Limb* r, Limb in, const Limb* d, size_t n) {
  const Limb top = r[n - 1];
  const Limb next = n >= 2 ? r[n - 2] : in;
  const Limb qhat =
      top >= d[n - 1]
          ? static_cast<Limb>(~Limb{0})
          : static_cast<Limb>(((static_cast<Wide>(top) << kLimbBits) | next) / d[n - 1]);
  // u = r * 2^kLimbBits + in, n + 1 limbs, less qhat * d (two's complement).
  Limb u[kMaxLimbs + 1];
  u[0] = in;
  for (size_t j = 0; j < n; ++j) u[j + 1] = r[j];
  Limb mul_carry = 0, borrow = 0;
  for (size_t j = 0; j < n; ++j) {
    const Wide p = static_cast<Wide>(qhat) * d[j] + mul_carry;
    mul_carry = static_cast<Limb>(p >> kLimbBits);
    const Limb low = static_cast<Limb>(p);
    const Limb s = u[j] - low;
    const Limb b1 = static_cast<Limb>(u[j] < low);
    u[j] = s - borrow;
    borrow = b1 | static_cast<Limb>(s < borrow);
  }
  u[n] = u[n] - mul_carry - borrow;
  while ((u[n] >> (kLimbBits - 1)) != 0) {
    Limb carry = 0;
    for (size_t j = 0; j < n; ++j) {
      const Wide s = static_cast<Wide>(u[j]) + d[j] + carry;
      u[j] = static_cast<Limb>(s);
      carry = static_cast<Limb>(s >> kLimbBits);
    }
    u[n] += carry;
  }
  for (size_t j = 0; j < n; ++j) r[j] = u[j];
}

// out = in >> shift for n limbs, shift below kLimbBits.
void ShiftRight(const Limb* in, size_t n, unsigned shift, Limb* out) {
  for (size_t i = 0; i < n; ++i) {
    const Limb high =
        i + 1 < n && shift != 0 ? static_cast<Limb>(in[i + 1] << (kLimbBits - shift)) : 0;
    out[i] = static_cast<Limb>(in[i] >> shift) | high;
  }
}

// R and R^2 modulo a public modulus by long division of 2^(kLimbBits * n)
// and 2^(2 * kLimbBits * n), with the modulus shifted to fill its top limb
// (the remainders come out shifted the same way).
void PublicConstants(Modulus* mod) {
  const size_t n = mod->n;
  unsigned shift = 0;
  while ((mod->m[n - 1] << shift) >> (kLimbBits - 1) == 0) ++shift;
  Limb d[kMaxLimbs] = {};
  for (size_t i = 0; i < n; ++i) {
    const Limb low =
        i != 0 && shift != 0 ? static_cast<Limb>(mod->m[i - 1] >> (kLimbBits - shift)) : 0;
    d[i] = static_cast<Limb>(mod->m[i] << shift) | low;
  }
  Limb r[kMaxLimbs] = {};
  ShiftInLimb(r, static_cast<Limb>(Limb{1} << shift), d, n);
  for (size_t i = 0; i < n; ++i) ShiftInLimb(r, 0, d, n);
  ShiftRight(r, n, shift, mod->one.v);
  for (size_t i = 0; i < n; ++i) ShiftInLimb(r, 0, d, n);
  ShiftRight(r, n, shift, mod->rr.v);
}

// R and R^2 modulo a secret modulus (a prime of the key), in time that
// depends on its length only: R by doubling the modulus's top bit, R^2 as
// the Montgomery form of 2^(kLimbBits * n) by doublings and squarings.
void SecretConstants(Modulus* mod, Limb* scratch) {
  const size_t n = mod->n;
  unsigned top_bits = 0;
  for (Limb v = mod->m[n - 1]; v != 0; v >>= 1) ++top_bits;
  const size_t bitlen = (n - 1) * kLimbBits + top_bits;
  Limb* one = mod->one.v;
  for (size_t i = 0; i < n; ++i) one[i] = 0;
  one[(bitlen - 1) / kLimbBits] = Limb{1} << ((bitlen - 1) % kLimbBits);
  for (size_t i = bitlen - 1; i < n * kLimbBits; ++i) Double(*mod, one, scratch);

  const size_t e = n * kLimbBits;
  unsigned ebits = 0;
  for (size_t v = e; v != 0; v >>= 1) ++ebits;
  const unsigned low_bits = ebits > 5 ? ebits - 5 : 0;
  Limb* rr = mod->rr.v;
  for (size_t i = 0; i < n; ++i) rr[i] = one[i];
  for (size_t i = 0; i < (e >> low_bits); ++i) Double(*mod, rr, scratch);
  for (unsigned bit = low_bits; bit-- > 0;) {
    mod->sqr(*mod, rr, rr, scratch);
    if ((e >> bit) & 1) Double(*mod, rr, scratch);
  }
}

// Reads and checks the modulus: odd, above 1, at most 4096 bits.
// `scratch` holds 2 * kMaxLimbs limbs.
bool SetModulus(const uint8_t* modulus, size_t modulus_length, bool secret, Modulus* mod,
                Limb* scratch) {
  if (modulus == nullptr) return false;
  const uint8_t* start;
  size_t bytes = Significant(modulus, modulus_length, &start);
  if (bytes == 0 || bytes > kMaxModulusBytes) return false;
  if ((start[bytes - 1] & 1) == 0) return false;  // even: no Montgomery form
  if (bytes == 1 && start[0] == 1) return false;  // 1: every residue is 0
  mod->n = (bytes + sizeof(Limb) - 1) / sizeof(Limb);
  FromBytes(start, bytes, mod->n, mod->m);
  ChooseKernels(mod);

  // Newton's iteration doubles the correct low bits each step (m0 is its own
  // inverse modulo 8).
  Limb inv = mod->m[0];
  for (int i = 0; i < 6; ++i) inv *= static_cast<Limb>(2 - mod->m[0] * inv);
  mod->m0inv = static_cast<Limb>(0 - inv);

  if (secret) {
    SecretConstants(mod, scratch);
  } else {
    PublicConstants(mod);
  }
  return true;
}

// Reads a value below m into `out` (n limbs); false when it is not below m.
bool ReadBelow(const Modulus& mod, const uint8_t* value, size_t length, Limb* out) {
  if (value == nullptr && length != 0) return false;
  const uint8_t* start = value;
  size_t bytes = length == 0 ? 0 : Significant(value, length, &start);
  if (bytes > mod.n * sizeof(Limb)) return false;
  FromBytes(start, bytes, mod.n, out);
  // Below m: subtracting m must borrow.
  Limb borrow = 0;
  for (size_t i = 0; i < mod.n; ++i) {
    Limb s = out[i] - mod.m[i];
    Limb b1 = static_cast<Limb>(out[i] < mod.m[i]);
    borrow = b1 | static_cast<Limb>(s < borrow);
  }
  return borrow != 0;
}

// Leaves Montgomery form: x / R mod m, as n limbs.
void FromMontgomery(const Modulus& mod, const Limb* x, Limb* out, Limb* scratch) {
  for (size_t i = 0; i < mod.n; ++i) scratch[i] = x[i];
  for (size_t i = mod.n; i < 2 * mod.n; ++i) scratch[i] = 0;
  mod.redc(mod, scratch, out);
}

// Bits [pos, pos + kWindowBits) of a big-endian exponent; bits past its
// end read as zero. The bytes read depend on `pos` only.
uint32_t WindowAt(const uint8_t* exponent, size_t length, size_t pos) {
  uint32_t value = 0;
  for (unsigned b = 0; b < kWindowBits; ++b) {
    const size_t bit = pos + b;
    const size_t index = bit / 8;
    if (index < length)
      value |= static_cast<uint32_t>((exponent[length - 1 - index] >> (bit % 8)) & 1) << b;
  }
  return value;
}

// The working storage of one secret exponentiation (allocated per call,
// wiped once at its end).
struct SecretWork {
  Num table[kTableSize];
  Num pick;
  Limb scratch[2 * kMaxLimbs];
};

// x = base^exponent in Montgomery form (base given in Montgomery form), in
// time that depends on the exponent's length only: every window of every
// exponent byte, leading zeros included, and each window reads the whole
// table.
void PowSecret(const Modulus& mod, const Limb* base, const uint8_t* exponent,
               size_t exponent_length, Limb* x, SecretWork* w) {
  const size_t n = mod.n;
  Num* table = w->table;
  for (size_t j = 0; j < n; ++j) table[0].v[j] = mod.one.v[j];
  for (size_t j = 0; j < n; ++j) table[1].v[j] = base[j];
  for (size_t i = 2; i < kTableSize; ++i) {
    if (i % 2 == 0) {
      mod.sqr(mod, table[i / 2].v, table[i].v, w->scratch);
    } else {
      mod.mul(mod, table[i - 1].v, table[1].v, table[i].v, w->scratch);
    }
  }
  const size_t windows = (exponent_length * 8 + kWindowBits - 1) / kWindowBits;
  Limb* pick = w->pick.v;
  for (size_t j = 0; j < n; ++j) x[j] = mod.one.v[j];
  for (size_t win = windows; win-- > 0;) {
    const uint32_t value = WindowAt(exponent, exponent_length, win * kWindowBits);
    for (size_t j = 0; j < n; ++j) pick[j] = 0;
    for (size_t i = 0; i < kTableSize; ++i) {
      const Limb mask = ct::MaskFromBit<Limb>(ct::Equal32(static_cast<uint32_t>(i), value));
      for (size_t j = 0; j < n; ++j) pick[j] |= table[i].v[j] & mask;
    }
    if (win + 1 == windows) {
      for (size_t j = 0; j < n; ++j) x[j] = pick[j];
      continue;
    }
    for (unsigned s = 0; s < kWindowBits; ++s) mod.sqr(mod, x, x, w->scratch);
    mod.mul(mod, x, pick, x, w->scratch);
  }
}

}  // namespace

bool ModExpPublic(const uint8_t* base, size_t base_length, const uint8_t* exponent,
                  size_t exponent_length, const uint8_t* modulus, size_t modulus_length,
                  uint8_t* out) {
  if (out == nullptr || (exponent == nullptr && exponent_length != 0)) return false;
  Modulus mod;
  Limb scratch[2 * kMaxLimbs];
  if (!SetModulus(modulus, modulus_length, false, &mod, scratch)) return false;
  Num b, x;
  if (!ReadBelow(mod, base, base_length, x.v)) return false;
  mod.mul(mod, x.v, mod.rr.v, b.v, scratch);
  for (size_t i = 0; i < mod.n; ++i) x.v[i] = mod.one.v[i];
  // Left to right, square and multiply; the exponent is public.
  bool started = false;
  for (size_t i = 0; i < exponent_length; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      if (started) mod.sqr(mod, x.v, x.v, scratch);
      if ((exponent[i] >> bit) & 1) {
        if (started) {
          mod.mul(mod, x.v, b.v, x.v, scratch);
        } else {
          for (size_t j = 0; j < mod.n; ++j) x.v[j] = b.v[j];
          started = true;
        }
      }
    }
  }
  FromMontgomery(mod, x.v, b.v, scratch);
  ToBytes(b.v, mod.n, out, modulus_length);
  return true;
}

bool ModExpSecret(const uint8_t* base, size_t base_length, const uint8_t* exponent,
                  size_t exponent_length, const uint8_t* modulus, size_t modulus_length,
                  uint8_t* out) {
  if (out == nullptr || (exponent == nullptr && exponent_length != 0)) return false;
  WipedBox<SecretWork> w;
  if (!w) return false;
  Modulus mod;
  if (!SetModulus(modulus, modulus_length, false, &mod, w->scratch)) return false;
  Num b, x;
  if (!ReadBelow(mod, base, base_length, x.v)) return false;
  mod.mul(mod, x.v, mod.rr.v, b.v, w->scratch);
  PowSecret(mod, b.v, exponent, exponent_length, x.v, w.get());
  FromMontgomery(mod, x.v, b.v, w->scratch);
  ToBytes(b.v, mod.n, out, modulus_length);
  Wipe(&b, sizeof(b));
  Wipe(&x, sizeof(x));
  return true;
}

namespace {

#if defined(ZUL_BIGNUM_ADX)
// The two exponentiations of the remainder theorem side by side with AVX-512
// IFMA, for primes of up to 1246 bits: numbers as 24 limbs of 52 bits in
// three 512-bit vectors, almost-Montgomery products (inputs and outputs below
// 2m, R52 = 2^(52 * n52) > 4m) with the two moduli's steps interleaved, so
// that one product's latency hides behind the other's.
namespace ifma {

constexpr size_t kVectors = 3;
constexpr size_t kLimbs52 = 8 * kVectors;
constexpr uint64_t kMask52 = (uint64_t{1} << 52) - 1;

struct Num52 {
  alignas(64) uint64_t v[kLimbs52];
};

struct Mod52 {
  Num52 m;
  uint64_t k0;  // -m^-1 mod 2^52
  Num52 one;    // R52 mod m
  Num52 rr;     // R52^2 mod m
};

// n64 limbs of 64 bits into 52-bit limbs, and back.
void To52(const Limb* x, size_t n64, uint64_t* out) {
  for (size_t j = 0; j < kLimbs52; ++j) {
    const size_t bit = 52 * j, limb = bit / 64, off = bit % 64;
    uint64_t v = limb < n64 ? x[limb] >> off : 0;
    if (off > 12 && limb + 1 < n64) v |= x[limb + 1] << (64 - off);
    out[j] = v & kMask52;
  }
}

void From52(const uint64_t* in, size_t n64, Limb* out) {
  for (size_t i = 0; i < n64; ++i) out[i] = 0;
  for (size_t j = 0; j < kLimbs52; ++j) {
    const size_t bit = 52 * j, limb = bit / 64, off = bit % 64;
    if (limb < n64) out[limb] |= in[j] << off;
    if (off > 12 && limb + 1 < n64) out[limb + 1] |= in[j] >> (64 - off);
  }
}

// Carries of 64-bit lane sums into 52-bit limbs.
void Normalize(const uint64_t* lanes, uint64_t* out) {
  uint64_t carry = 0;
  for (size_t j = 0; j < kLimbs52; ++j) {
    const uint64_t v = lanes[j] + carry;
    out[j] = v & kMask52;
    carry = v >> 52;
  }
}

// GCC 12's AVX-512 headers start lane extractions and alignments from an
// undefined vector, which its own flow analysis then reports.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
ZUL_TARGET_BEGIN("avx512f,avx512ifma")

// Three vectors: one number of 24 limbs, or the 64-bit sums of its limbs.
struct Lanes {
  __m512i v0, v1, v2;
};

#define ZUL_INLINE inline __attribute__((always_inline))

ZUL_INLINE Lanes Load3(const uint64_t* p) {
  return {_mm512_load_si512(p), _mm512_load_si512(p + 8), _mm512_load_si512(p + 16)};
}

ZUL_INLINE void Store3(const Lanes& x, uint64_t* p) {
  _mm512_store_si512(p, x.v0);
  _mm512_store_si512(p + 8, x.v1);
  _mm512_store_si512(p + 16, x.v2);
}

// x += the low (high) 52 bits of a * b in every lane.
ZUL_INLINE void AddLow(Lanes& x, const Lanes& a, __m512i b) {
  x.v0 = _mm512_madd52lo_epu64(x.v0, a.v0, b);
  x.v1 = _mm512_madd52lo_epu64(x.v1, a.v1, b);
  x.v2 = _mm512_madd52lo_epu64(x.v2, a.v2, b);
}

ZUL_INLINE void AddHigh(Lanes& x, const Lanes& a, __m512i b) {
  x.v0 = _mm512_madd52hi_epu64(x.v0, a.v0, b);
  x.v1 = _mm512_madd52hi_epu64(x.v1, a.v1, b);
  x.v2 = _mm512_madd52hi_epu64(x.v2, a.v2, b);
}

// Down one limb, `carry` into the new lowest one.
ZUL_INLINE void ShiftDown(Lanes& x, uint64_t carry) {
  x.v0 = _mm512_alignr_epi64(x.v1, x.v0, 1);
  x.v1 = _mm512_alignr_epi64(x.v2, x.v1, 1);
  x.v2 = _mm512_alignr_epi64(_mm512_setzero_si512(), x.v2, 1);
  x.v0 = _mm512_add_epi64(x.v0,
                          _mm512_zextsi128_si512(_mm_cvtsi64_si128(static_cast<long long>(carry))));
}

// One step for limb b of the multiplier: x += a * b + q * m with q clearing
// the lowest limb, then down one limb.
ZUL_INLINE void Step(Lanes& x, const Lanes& a, const Lanes& m, uint64_t m0, uint64_t k0,
                     uint64_t b) {
  const __m512i bv = _mm512_set1_epi64(static_cast<long long>(b));
  AddLow(x, a, bv);
  const uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm512_castsi512_si128(x.v0)));
  const uint64_t q = (low * k0) & kMask52;
  const uint64_t carry = (low + ((q * m0) & kMask52)) >> 52;
  const __m512i qv = _mm512_set1_epi64(static_cast<long long>(q));
  AddLow(x, m, qv);
  ShiftDown(x, carry);
  AddHigh(x, a, bv);
  AddHigh(x, m, qv);
}

// o1 = a1 * b1 / R52 mod m1 and o2 the same for the second modulus, each
// below twice its modulus; the two chains of steps interleave. Outputs may
// be inputs; `lanes` is scratch in the operation's work area.
void MulPair(const Mod52& m1, const uint64_t* a1, const uint64_t* b1, uint64_t* o1, const Mod52& m2,
             const uint64_t* a2, const uint64_t* b2, uint64_t* o2, size_t n52, uint64_t* lanes) {
  const Lanes x1a = Load3(a1), x1m = Load3(m1.m.v);
  const Lanes x2a = Load3(a2), x2m = Load3(m2.m.v);
  const __m512i zero = _mm512_setzero_si512();
  Lanes x1{zero, zero, zero}, x2{zero, zero, zero};
  const uint64_t m10 = m1.m.v[0], m20 = m2.m.v[0], k1 = m1.k0, k2 = m2.k0;
  for (size_t i = 0; i < n52; ++i) {
    const uint64_t b1i = b1[i], b2i = b2[i];
    Step(x1, x1a, x1m, m10, k1, b1i);
    Step(x2, x2a, x2m, m20, k2, b2i);
  }
  Store3(x1, lanes);
  Normalize(lanes, o1);
  Store3(x2, lanes);
  Normalize(lanes, o2);
}
#undef ZUL_INLINE

// out = table[value], reading every entry whole.
void Select(const Num52* table, uint32_t value, uint64_t* out) {
  for (size_t k = 0; k < kVectors; ++k) {
    __m512i acc = _mm512_setzero_si512();
    for (size_t i = 0; i < kTableSize; ++i) {
      const long long bit = static_cast<long long>(ct::Equal32(static_cast<uint32_t>(i), value));
      acc = _mm512_or_si512(
          acc, _mm512_and_si512(_mm512_load_si512(table[i].v + 8 * k), _mm512_set1_epi64(-bit)));
    }
    _mm512_store_si512(out + 8 * k, acc);
  }
}

ZUL_TARGET_END
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

struct PairWork {
  Mod52 mod[2];
  Num52 table[2][kTableSize];
  Num52 x[2], pick[2], unit, lanes;
};

// R52 mod m and R52^2 mod m from the 64-bit Montgomery constants: R64
// doubled up to R52, then two 64-bit products (R52^2 / R64, times R64^2).
void SetMod52(const Modulus& mod, size_t n52, Mod52* out, Limb* scratch) {
  To52(mod.m, mod.n, out->m.v);
  out->k0 = mod.m0inv & kMask52;
  Limb r[kMaxLimbs], u[kMaxLimbs];
  for (size_t i = 0; i < mod.n; ++i) r[i] = mod.one.v[i];
  for (size_t i = 64 * mod.n; i < 52 * n52; ++i) Double(mod, r, scratch);
  To52(r, mod.n, out->one.v);
  mod.mul(mod, r, r, u, scratch);
  mod.mul(mod, u, mod.rr.v, r, scratch);
  To52(r, mod.n, out->rr.v);
  Wipe(r, sizeof(r));
  Wipe(u, sizeof(u));
}

// base_s^exponent_s mod m_s for both moduli (bases plain, below m_s; results
// plain, fully reduced, n64 limbs each), in time that depends on the
// exponents' common length only.
void PowPair(const Modulus* mods[2], const Limb* bases[2], const uint8_t* exponents[2],
             size_t exponent_length, Limb* results[2], PairWork* w, Limb* scratch) {
  const size_t n64 = mods[0]->n;
  const size_t n52 = (64 * n64 + 2 + 51) / 52;
  for (int s = 0; s < 2; ++s) {
    SetMod52(*mods[s], n52, &w->mod[s], scratch);
    To52(bases[s], n64, w->x[s].v);
  }
  const Mod52 &m1 = w->mod[0], &m2 = w->mod[1];
  Num52* t1 = w->table[0];
  Num52* t2 = w->table[1];
  MulPair(m1, w->x[0].v, m1.rr.v, t1[1].v, m2, w->x[1].v, m2.rr.v, t2[1].v, n52, w->lanes.v);
  t1[0] = m1.one;
  t2[0] = m2.one;
  for (size_t i = 2; i < kTableSize; ++i) {
    const size_t j = i % 2 == 0 ? i / 2 : i - 1, k = i % 2 == 0 ? i / 2 : 1;
    MulPair(m1, t1[j].v, t1[k].v, t1[i].v, m2, t2[j].v, t2[k].v, t2[i].v, n52, w->lanes.v);
  }
  const size_t windows = (exponent_length * 8 + kWindowBits - 1) / kWindowBits;
  uint64_t* x1 = w->x[0].v;
  uint64_t* x2 = w->x[1].v;
  for (size_t win = windows; win-- > 0;) {
    const size_t pos = win * kWindowBits;
    Select(t1, WindowAt(exponents[0], exponent_length, pos), w->pick[0].v);
    Select(t2, WindowAt(exponents[1], exponent_length, pos), w->pick[1].v);
    if (win + 1 == windows) {
      w->x[0] = w->pick[0];
      w->x[1] = w->pick[1];
      continue;
    }
    for (unsigned s = 0; s < kWindowBits; ++s)
      MulPair(m1, x1, x1, x1, m2, x2, x2, x2, n52, w->lanes.v);
    MulPair(m1, x1, w->pick[0].v, x1, m2, x2, w->pick[1].v, x2, n52, w->lanes.v);
  }
  if (windows == 0) {
    w->x[0] = m1.one;
    w->x[1] = m2.one;
  }
  // Out of the Montgomery form: a product with 1 gives at most m, and one
  // conditional subtraction the residue.
  for (size_t j = 0; j < kLimbs52; ++j) w->unit.v[j] = 0;
  w->unit.v[0] = 1;
  MulPair(m1, x1, w->unit.v, x1, m2, x2, w->unit.v, x2, n52, w->lanes.v);
  for (int s = 0; s < 2; ++s) {
    Limb plain[kMaxLimbs];
    From52(w->x[s].v, n64, plain);
    ReduceOnce(plain, 0, mods[s]->m, n64, results[s]);
    Wipe(plain, sizeof(plain));
  }
}

}  // namespace ifma
#endif

// The working storage of the private operation by the remainder theorem
// (tens of KiB: allocated per call, wiped and freed).
struct CrtWork {
  SecretWork w;
#if defined(ZUL_BIGNUM_ADX)
  ifma::PairWork pair;
#endif
  Modulus p, q;
  Num r3;  // R^3 mod p, for values of up to 2n limbs
  Num mp, mq, t, qinv;
  Limb wide[2 * kMaxLimbs];
};

// out = t * R mod p for t < p * R given as 2n limbs (destroyed): t / R by a
// reduction, then a product with R^3.
void WideToMontgomery(const Modulus& p, const Num& r3, Limb* t, Limb* out, Limb* scratch) {
  Limb x[kMaxLimbs];
  p.redc(p, t, x);
  p.mul(p, x, r3.v, out, scratch);
  Wipe(x, sizeof(x));
}

bool ModExpCrtIn(const uint8_t* input, size_t input_length, const CrtKey& key, uint8_t* out,
                 size_t out_length, CrtWork* c) {
  Limb* scratch = c->w.scratch;
  if (!SetModulus(key.p, key.p_length, true, &c->p, scratch) ||
      !SetModulus(key.q, key.q_length, true, &c->q, scratch)) {
    return false;
  }
  const size_t n = c->p.n;
  // Equal limb counts keep every value below p * R and q * R.
  if (c->q.n != n || input == nullptr || key.dp == nullptr || key.dq == nullptr ||
      key.qinv == nullptr) {
    return false;
  }
  const uint8_t* in;
  const size_t bytes = Significant(input, input_length, &in);
  // q^-1 is read at its full length: its leading zeros are no one's business.
  if (bytes > 2 * n * sizeof(Limb) || key.qinv_length > n * sizeof(Limb)) return false;

  // The input modulo p and modulo q, in Montgomery form.
  c->p.sqr(c->p, c->p.rr.v, c->r3.v, scratch);  // R^2 * R^2 / R
  FromBytes(in, bytes, 2 * n, c->wide);
  WideToMontgomery(c->p, c->r3, c->wide, c->t.v, scratch);
  Num q_r3;
  c->q.sqr(c->q, c->q.rr.v, q_r3.v, scratch);
  FromBytes(in, bytes, 2 * n, c->wide);
  WideToMontgomery(c->q, q_r3, c->wide, c->mq.v, scratch);
  Wipe(&q_r3, sizeof(q_r3));

#if defined(ZUL_BIGNUM_ADX)
  if (cpu::Has(cpu::kAvx512Ifma) && n * kLimbBits <= 52 * ifma::kLimbs52 - 2 &&
      key.dp_length == key.dq_length) {
    // Both exponentiations at once; m_p back into Montgomery form, m_q plain.
    Limb cp[kMaxLimbs], cq[kMaxLimbs];
    FromMontgomery(c->p, c->t.v, cp, scratch);
    FromMontgomery(c->q, c->mq.v, cq, scratch);
    const Modulus* mods[2] = {&c->p, &c->q};
    const Limb* bases[2] = {cp, cq};
    const uint8_t* exponents[2] = {key.dp, key.dq};
    Limb* results[2] = {c->t.v, c->mq.v};
    ifma::PowPair(mods, bases, exponents, key.dp_length, results, &c->pair, scratch);
    c->p.mul(c->p, c->t.v, c->p.rr.v, c->mp.v, scratch);
    Wipe(cp, sizeof(cp));
    Wipe(cq, sizeof(cq));
  } else
#endif
  {
    // m_p = input^dp mod p in Montgomery form; m_q = input^dq mod q, plain.
    PowSecret(c->p, c->t.v, key.dp, key.dp_length, c->mp.v, &c->w);
    PowSecret(c->q, c->mq.v, key.dq, key.dq_length, c->t.v, &c->w);
    FromMontgomery(c->q, c->t.v, c->mq.v, scratch);
  }

  // h = qinv * (m_p - m_q) mod p.
  for (size_t i = 0; i < n; ++i) c->wide[i] = c->mq.v[i];
  for (size_t i = n; i < 2 * n; ++i) c->wide[i] = 0;
  WideToMontgomery(c->p, c->r3, c->wide, c->t.v, scratch);
  Limb borrow = 0;
  for (size_t i = 0; i < n; ++i) {
    const Limb a = c->mp.v[i];
    const Limb s = a - c->t.v[i];
    const Limb b1 = static_cast<Limb>(a < c->t.v[i]);
    c->t.v[i] = s - borrow;
    borrow = b1 | static_cast<Limb>(s < borrow);
  }
  const Limb add_back = ct::MaskFromBit<Limb>(borrow);
  Limb carry = 0;
  for (size_t i = 0; i < n; ++i) {
    const Wide s = static_cast<Wide>(c->t.v[i]) + (c->p.m[i] & add_back) + carry;
    c->t.v[i] = static_cast<Limb>(s);
    carry = static_cast<Limb>(s >> kLimbBits);
  }
  FromBytes(key.qinv, key.qinv_length, 2 * n, c->wide);
  WideToMontgomery(c->p, c->r3, c->wide, c->qinv.v, scratch);
  c->p.mul(c->p, c->t.v, c->qinv.v, c->t.v, scratch);
  FromMontgomery(c->p, c->t.v, c->mp.v, scratch);

  // input^d mod pq = m_q + h * q.
  Product<AddMulRow>(c->mp.v, c->q.m, n, c->wide);
  carry = 0;
  for (size_t i = 0; i < 2 * n; ++i) {
    const Wide s = static_cast<Wide>(c->wide[i]) + (i < n ? c->mq.v[i] : 0) + carry;
    c->wide[i] = static_cast<Limb>(s);
    carry = static_cast<Limb>(s >> kLimbBits);
  }
  ToBytes(c->wide, 2 * n, out, out_length);
  return true;
}

}  // namespace

bool ModExpCrt(const uint8_t* input, size_t input_length, const CrtKey& key, uint8_t* out,
               size_t out_length) {
  if (out == nullptr) return false;
  WipedBox<CrtWork> c;
  return c && ModExpCrtIn(input, input_length, key, out, out_length, c.get());
}

}  // namespace zul
