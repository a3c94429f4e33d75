// Wiping of secrets (PINs, session keys, private-key material).
#pragma once
#include <cstddef>

namespace zul {

// Overwrites `length` bytes with zeros in a way the compiler cannot drop.
inline void Wipe(void* p, size_t length) {
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (length--) *v++ = 0;
}

}  // namespace zul
