// Unsigned big-integer modular exponentiation over big-endian byte strings.
#pragma once
#include <cstddef>
#include <cstdint>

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

}  // namespace zul
