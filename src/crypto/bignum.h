// Unsigned big-integer modular exponentiation over big-endian byte strings.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/cpu.h"

namespace zul {

// out = base ^ exponent mod modulus; `out` receives modulus_length bytes,
// big-endian, zero-padded on the left. False (nothing computed) for a zero,
// even or otherwise unusable modulus, or a base not below the modulus.
// ModExpPublic may branch on the exponent (public exponents);
// ModExpSecret runs in constant time with respect to the exponent.
bool ModExpPublic(const uint8_t* base, size_t base_length, const uint8_t* exponent,
                  size_t exponent_length, const uint8_t* modulus, size_t modulus_length,
                  uint8_t* out);
bool ModExpSecret(const uint8_t* base, size_t base_length, const uint8_t* exponent,
                  size_t exponent_length, const uint8_t* modulus, size_t modulus_length,
                  uint8_t* out);

// The private-key parts the remainder theorem uses, big-endian.
struct CrtKey {
  const uint8_t* p;
  size_t p_length;
  const uint8_t* q;
  size_t q_length;
  const uint8_t* dp;  // d mod (p - 1)
  size_t dp_length;
  const uint8_t* dq;  // d mod (q - 1)
  size_t dq_length;
  const uint8_t* qinv;  // q^-1 mod p
  size_t qinv_length;
};

// out = input ^ d mod p*q from the parts, in `out_length` bytes, in constant
// time with respect to the secret values (their lengths aside). The result is
// right only for consistent parts: callers check it against the public
// exponent. False when the parts cannot be used here (a prime even or above
// 2048 bits, primes of different limb counts, an input or q^-1 too long).
bool ModExpCrt(const uint8_t* input, size_t input_length, const CrtKey& key, uint8_t* out,
               size_t out_length);

// The processor paths: the Montgomery kernels (mulx with the carry chains of
// adcx and adox, or portable), each with or without the remainder theorem's
// paired exponentiations in AVX-512 IFMA.
struct BignumKernels;
extern const cpu::Paths<const BignumKernels*> kBignumPaths;

}  // namespace zul
