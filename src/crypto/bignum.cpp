// Modular exponentiation with Montgomery multiplication on fixed-size stack
// numbers. Limbs are the widest word whose double-width product the compiler
// offers: 64 bits where a 128-bit type exists, 32 bits otherwise (the 32-bit
// Windows build).
#include "crypto/bignum.h"

#include "crypto/ct.h"
#include "crypto/secure.h"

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
// Fixed window of the secret-exponent ladder: 16 precomputed powers.
constexpr unsigned kWindowBits = 4;
constexpr size_t kTableSize = size_t{1} << kWindowBits;

// A residue modulo the modulus, least significant limb first.
struct Num {
  Limb v[kMaxLimbs];
};

// The modulus and its Montgomery constants (R = 2^(kLimbBits * n)).
struct Modulus {
  Limb m[kMaxLimbs];
  size_t n;    // limbs in use
  Limb m0inv;  // -m^-1 mod 2^kLimbBits
  Num one;     // R mod m: 1 in Montgomery form
  Num rr;      // R^2 mod m: converts into Montgomery form
};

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
    const uint8_t b =
        limb < n ? static_cast<uint8_t>(in[limb] >> (8 * (i % sizeof(Limb)))) : uint8_t{0};
    out[length - 1 - i] = b;
  }
}

// out = t - m when t >= m (t given as n limbs plus a top carry word), else t.
void ReduceOnce(const Limb* t, Limb top, const Limb* m, size_t n, Limb* out) {
  Limb d[kMaxLimbs];
  Limb borrow = 0;
  for (size_t i = 0; i < n; ++i) {
    Limb a = t[i];
    Limb s = a - m[i];
    Limb b1 = static_cast<Limb>(a < m[i]);
    Limb s2 = s - borrow;
    Limb b2 = static_cast<Limb>(s < borrow);
    d[i] = s2;
    borrow = b1 | b2;
  }
  // t >= m exactly when the top word covers the borrow.
  Limb use_d = ct::MaskFromBit<Limb>(static_cast<Limb>(top | (borrow ^ 1)) & 1);
  for (size_t i = 0; i < n; ++i) out[i] = ct::Select(use_d, d[i], t[i]);
}

// out = a * b / R mod m, for a, b < m. `out` may be `a` or `b`.
void MontMul(const Modulus& mod, const Limb* a, const Limb* b, Limb* out) {
  const size_t n = mod.n;
  const Limb* m = mod.m;
  Limb t[kMaxLimbs + 2];
  for (size_t i = 0; i < n + 2; ++i) t[i] = 0;
  for (size_t i = 0; i < n; ++i) {
    const Limb bi = b[i];
    Limb carry = 0;
    for (size_t j = 0; j < n; ++j) {
      Wide s = static_cast<Wide>(a[j]) * bi + t[j] + carry;
      t[j] = static_cast<Limb>(s);
      carry = static_cast<Limb>(s >> kLimbBits);
    }
    Wide s = static_cast<Wide>(t[n]) + carry;
    t[n] = static_cast<Limb>(s);
    t[n + 1] = static_cast<Limb>(s >> kLimbBits);

    // Add q * m so that the lowest limb vanishes, and shift down one limb.
    const Limb q = t[0] * mod.m0inv;
    s = static_cast<Wide>(q) * m[0] + t[0];
    carry = static_cast<Limb>(s >> kLimbBits);
    for (size_t j = 1; j < n; ++j) {
      s = static_cast<Wide>(q) * m[j] + t[j] + carry;
      t[j - 1] = static_cast<Limb>(s);
      carry = static_cast<Limb>(s >> kLimbBits);
    }
    s = static_cast<Wide>(t[n]) + carry;
    t[n - 1] = static_cast<Limb>(s);
    t[n] = t[n + 1] + static_cast<Limb>(s >> kLimbBits);
  }
  ReduceOnce(t, t[n], m, n, out);
  Wipe(t, (n + 2) * sizeof(Limb));
}

// x = 2x mod m, for x < m.
void Double(const Modulus& mod, Limb* x) {
  Limb carry = 0;
  for (size_t i = 0; i < mod.n; ++i) {
    Limb v = x[i];
    x[i] = static_cast<Limb>(v << 1) | carry;
    carry = v >> (kLimbBits - 1);
  }
  ReduceOnce(x, carry, mod.m, mod.n, x);
}

// Reads and checks the modulus: odd, above 1, at most 4096 bits.
bool SetModulus(const uint8_t* modulus, size_t modulus_length, Modulus* mod) {
  if (modulus == nullptr) return false;
  const uint8_t* start;
  size_t bytes = Significant(modulus, modulus_length, &start);
  if (bytes == 0 || bytes > kMaxModulusBytes) return false;
  if ((start[bytes - 1] & 1) == 0) return false;  // even: no Montgomery form
  if (bytes == 1 && start[0] == 1) return false;  // 1: every residue is 0
  mod->n = (bytes + sizeof(Limb) - 1) / sizeof(Limb);
  FromBytes(start, bytes, mod->n, mod->m);

  // Newton's iteration doubles the correct low bits each step (m0 is its own
  // inverse modulo 8).
  Limb inv = mod->m[0];
  for (int i = 0; i < 6; ++i) inv *= static_cast<Limb>(2 - mod->m[0] * inv);
  mod->m0inv = static_cast<Limb>(0 - inv);

  // R mod m: start from the top bit of m, which is below m, and double.
  const size_t n = mod->n;
  unsigned top_bits = 0;
  for (Limb v = mod->m[n - 1]; v != 0; v >>= 1) ++top_bits;
  const size_t bitlen = (n - 1) * kLimbBits + top_bits;
  Limb* one = mod->one.v;
  for (size_t i = 0; i < n; ++i) one[i] = 0;
  one[(bitlen - 1) / kLimbBits] = Limb{1} << ((bitlen - 1) % kLimbBits);
  for (size_t i = bitlen - 1; i < n * kLimbBits; ++i) Double(*mod, one);

  // R^2 mod m is the Montgomery form of 2^(n * kLimbBits): a few doublings
  // give the form of a small power of two, squarings and doublings the rest.
  const size_t e = n * kLimbBits;
  unsigned ebits = 0;
  for (size_t v = e; v != 0; v >>= 1) ++ebits;
  const unsigned low_bits = ebits > 5 ? ebits - 5 : 0;
  Limb* rr = mod->rr.v;
  for (size_t i = 0; i < n; ++i) rr[i] = one[i];
  for (size_t i = 0; i < (e >> low_bits); ++i) Double(*mod, rr);
  for (unsigned bit = low_bits; bit-- > 0;) {
    MontMul(*mod, rr, rr, rr);
    if ((e >> bit) & 1) Double(*mod, rr);
  }
  return true;
}

// Reads the base into Montgomery form; false when it is not below m.
bool SetBase(const Modulus& mod, const uint8_t* base, size_t base_length, Limb* out) {
  if (base == nullptr && base_length != 0) return false;
  const uint8_t* start = base;
  size_t bytes = base_length == 0 ? 0 : Significant(base, base_length, &start);
  if (bytes > mod.n * sizeof(Limb)) return false;
  Limb b[kMaxLimbs];
  FromBytes(start, bytes, mod.n, b);
  // Below m: subtracting m must borrow.
  Limb borrow = 0;
  for (size_t i = 0; i < mod.n; ++i) {
    Limb s = b[i] - mod.m[i];
    Limb b1 = static_cast<Limb>(b[i] < mod.m[i]);
    borrow = b1 | static_cast<Limb>(s < borrow);
  }
  bool below = borrow != 0;
  if (below) MontMul(mod, b, mod.rr.v, out);
  Wipe(b, sizeof(b));
  return below;
}

void FromMontgomery(const Modulus& mod, const Limb* x, uint8_t* out, size_t out_length) {
  Limb unit[kMaxLimbs];
  for (size_t i = 0; i < mod.n; ++i) unit[i] = 0;
  unit[0] = 1;
  Limb r[kMaxLimbs];
  MontMul(mod, x, unit, r);
  ToBytes(r, mod.n, out, out_length);
  Wipe(r, sizeof(r));
}

}  // namespace

bool ModExpPublic(const uint8_t* base, size_t base_length, const uint8_t* exponent,
                  size_t exponent_length, const uint8_t* modulus, size_t modulus_length,
                  uint8_t* out) {
  if (out == nullptr || (exponent == nullptr && exponent_length != 0)) return false;
  Modulus mod;
  if (!SetModulus(modulus, modulus_length, &mod)) return false;
  Num b, x;
  if (!SetBase(mod, base, base_length, b.v)) return false;
  for (size_t i = 0; i < mod.n; ++i) x.v[i] = mod.one.v[i];
  // Left to right, square and multiply; the exponent is public.
  bool started = false;
  for (size_t i = 0; i < exponent_length; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      if (started) MontMul(mod, x.v, x.v, x.v);
      if ((exponent[i] >> bit) & 1) {
        if (started) {
          MontMul(mod, x.v, b.v, x.v);
        } else {
          for (size_t j = 0; j < mod.n; ++j) x.v[j] = b.v[j];
          started = true;
        }
      }
    }
  }
  FromMontgomery(mod, x.v, out, modulus_length);
  return true;
}

bool ModExpSecret(const uint8_t* base, size_t base_length, const uint8_t* exponent,
                  size_t exponent_length, const uint8_t* modulus, size_t modulus_length,
                  uint8_t* out) {
  if (out == nullptr || (exponent == nullptr && exponent_length != 0)) return false;
  Modulus mod;
  if (!SetModulus(modulus, modulus_length, &mod)) return false;
  const size_t n = mod.n;
  // table[i] = base^i in Montgomery form.
  Num table[kTableSize];
  for (size_t j = 0; j < n; ++j) table[0].v[j] = mod.one.v[j];
  if (!SetBase(mod, base, base_length, table[1].v)) return false;
  for (size_t i = 2; i < kTableSize; ++i) MontMul(mod, table[i - 1].v, table[1].v, table[i].v);

  Num x, pick;
  for (size_t j = 0; j < n; ++j) x.v[j] = mod.one.v[j];
  // Every window of every exponent byte, leading zeros included: the work
  // depends on the exponent's length only. Each window reads the whole table.
  const size_t windows = exponent_length * (8 / kWindowBits);
  for (size_t w = 0; w < windows; ++w) {
    if (w != 0) {
      for (unsigned s = 0; s < kWindowBits; ++s) MontMul(mod, x.v, x.v, x.v);
    }
    const size_t bit_pos = (windows - 1 - w) * kWindowBits;  // from the least significant bit
    const uint8_t byte = exponent[exponent_length - 1 - bit_pos / 8];
    const uint32_t value = (byte >> (bit_pos % 8)) & (kTableSize - 1);
    for (size_t j = 0; j < n; ++j) pick.v[j] = 0;
    for (size_t i = 0; i < kTableSize; ++i) {
      const Limb mask = ct::MaskFromBit<Limb>(ct::Equal32(static_cast<uint32_t>(i), value));
      for (size_t j = 0; j < n; ++j) pick.v[j] |= table[i].v[j] & mask;
    }
    MontMul(mod, x.v, pick.v, x.v);
  }
  FromMontgomery(mod, x.v, out, modulus_length);
  Wipe(table, sizeof(table));
  Wipe(&x, sizeof(x));
  Wipe(&pick, sizeof(pick));
  return true;
}

}  // namespace zul
