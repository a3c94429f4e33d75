// Wiping of secrets (PINs, session keys, private-key material).
#pragma once
#include <cstddef>
#include <new>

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

// A work area too large for a small host thread's stack (hosts make threads
// of 64 KiB): allocated zeroed for the scope, wiped and freed when it ends.
// Tests false when memory is short.
template <typename T>
class WipedBox {
 public:
  WipedBox() : p_(new (std::nothrow) T()) {}
  ~WipedBox() {
    if (p_ == nullptr) return;
    Wipe(p_, sizeof(T));
    delete p_;
  }
  WipedBox(const WipedBox&) = delete;
  WipedBox& operator=(const WipedBox&) = delete;
  explicit operator bool() const { return p_ != nullptr; }
  T* get() const { return p_; }
  T* operator->() const { return p_; }

 private:
  T* p_;
};

}  // namespace zul
