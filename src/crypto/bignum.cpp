// Modular exponentiation with Montgomery arithmetic on fixed-size numbers
// (the large work areas of secret exponents allocated per call). Limbs are the widest word whose
// double-width product the compiler offers: 64 bits where a 128-bit type exists, 32 bits otherwise
// (the 32-bit Windows build).
//
// Every product and square is a full double-width product followed by a
// Montgomery reduction; both are built from one row kernel, t += a * b for a
// single limb b. The kernel has a portable form here and, on x86-64
// processors with BMI2 and ADX, a form with mulx and two carry chains in
// assembly (bignum_adx.inc); everything around them is shared. Where AVX-512
// IFMA exists, the remainder theorem's two exponentiations run side by side
// in 52-bit limbs instead (bignum_ifma.inc).
#include "crypto/bignum.h"

#include "crypto/ct.h"
#include "crypto/secure.h"
#include "platform/cpu.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define ZUL_BIGNUM_ADX 1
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
#include "crypto/bignum_adx.inc"
#endif

}  // namespace

struct BignumKernels {
  MulFn mul;
  SqrFn sqr;
  RedcFn redc;
  bool ifma_pair;  // the remainder theorem's exponentiations side by side
};

namespace {

constexpr BignumKernels kPortable{MontMul<AddMulRow>, MontSqr<AddMulRow>, Redc<AddMulRow>, false};
#if defined(ZUL_BIGNUM_ADX)
constexpr BignumKernels kAdx{MontMulAdx, MontSqrAdx, RedcAdx, false};
constexpr BignumKernels kAdxIfma{MontMulAdx, MontSqrAdx, RedcAdx, true};
constexpr BignumKernels kPortableIfma{MontMul<AddMulRow>, MontSqr<AddMulRow>, Redc<AddMulRow>,
                                      true};
#endif

constexpr cpu::Path<const BignumKernels*> kPaths[] = {
#if defined(ZUL_BIGNUM_ADX)
    {"mulx-adx-ifma", cpu::kBmi2 | cpu::kAdx | cpu::kAvx512Ifma, &kAdxIfma},
    {"mulx-adx", cpu::kBmi2 | cpu::kAdx, &kAdx},
    {"ifma", cpu::kAvx512Ifma, &kPortableIfma},
#endif
    {"portable", 0, &kPortable},
};

}  // namespace

constexpr cpu::Paths<const BignumKernels*> kBignumPaths = cpu::PathsOf(kPaths);

namespace {

void ChooseKernels(Modulus* mod) {
  const BignumKernels& k = *kBignumPaths.Choose().fn;
  mod->mul = k.mul;
  mod->sqr = k.sqr;
  mod->redc = k.redc;
}

// Skips leading zero bytes; returns the count of significant bytes. Every
// byte is read without a branch on any; the count itself is given out (a
// value's length is public wherever it is read).
size_t Significant(const uint8_t* bytes, size_t length, const uint8_t** start) {
  const size_t n = ct::Declassify(ct::SignificantLength(bytes, length));
  *start = bytes + (length - n);
  return n;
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
  // The prime's bit length is public (it sets the loop counts below); its
  // top limb is read without a branch on its bits.
  const Limb top = mod->m[n - 1];
  size_t top_bits = 0;
  for (unsigned b = 0; b < kLimbBits; ++b) {
    const Limb rest = static_cast<Limb>(top >> b);
    top_bits += static_cast<size_t>((rest | static_cast<Limb>(0 - rest)) >> (kLimbBits - 1));
  }
  const size_t bitlen = ct::Declassify((n - 1) * kLimbBits + top_bits);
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
  // A secret modulus (a prime of the key) gives out its length, its parity
  // and whether it is 1, nothing else.
  const uint8_t* start;
  const size_t bytes = Significant(modulus, modulus_length, &start);
  if (bytes == 0 || bytes > kMaxModulusBytes) return false;
  if (ct::Declassify(start[bytes - 1] & 1) == 0) return false;  // even: no Montgomery form
  if (bytes == 1 && ct::Declassify(ct::Equal32(start[0], 1)) == 1) return false;  // 1: all is 0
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
  // The value may be a secret result on its way to its check: its length and
  // whether it is below m are what it gives out.
  const uint8_t* start;
  const size_t bytes = Significant(value, length, &start);
  if (bytes > mod.n * sizeof(Limb)) return false;
  FromBytes(start, bytes, mod.n, out);
  // Below m: subtracting m must borrow.
  Limb borrow = 0;
  for (size_t i = 0; i < mod.n; ++i) {
    Limb s = out[i] - mod.m[i];
    Limb b1 = static_cast<Limb>(out[i] < mod.m[i]);
    borrow = b1 | static_cast<Limb>(s < borrow);
  }
  return ct::Declassify(borrow) != 0;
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
#include "crypto/bignum_ifma.inc"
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
  if (kBignumPaths.Choose().fn->ifma_pair && n * kLimbBits <= 52 * ifma::kLimbs52 - 2 &&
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
