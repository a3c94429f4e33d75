// Wiping of secrets (PINs, session keys, private-key material).
#pragma once
#include <cstddef>

namespace zul {

// Overwrites `length` bytes with zeros in a way the compiler cannot drop.
inline void Wipe(void* p, size_t length) {
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (length--) *v++ = 0;
}

// Wipes a secret buffer when the scope ends, on every path out of it.
class WipeOnExit {
 public:
  WipeOnExit(void* p, size_t n) : p_(p), n_(n) {}
  ~WipeOnExit() { Wipe(p_, n_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  void* p_;
  size_t n_;
};

}  // namespace zul
