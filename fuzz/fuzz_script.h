// A fuzz input read from the front, field by field.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zt {

// The input, taken from the front; reads past the end give zeros and empty
// spans, so every input is a script.
class Script {
 public:
  Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return size_ > 0 ? (--size_, *data_++) : 0; }
  // Up to `n` bytes; `*got` tells how many there were.
  const uint8_t* Take(size_t n, size_t* got) {
    *got = n < size_ ? n : size_;
    const uint8_t* at = data_;
    data_ += *got;
    size_ -= *got;
    return at;
  }
  const uint8_t* rest() const { return data_; }
  size_t left() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace zt
