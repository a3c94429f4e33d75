// Arithmetic in GF(2^8) on every byte of an unsigned word at once (four or
// eight bytes side by side), with neither tables nor branches: S-boxes
// defined as an inversion between affine maps are computed with it, so that
// no memory address depends on a secret. A field is GF(2)[x] modulo
// x^8 + p(x), named by the byte of p (0x1d for x^8 + x^4 + x^3 + x^2 + 1).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace zul::gf256 {

// 0x01 in every byte of W.
template <typename W>
constexpr W kLanes = static_cast<W>(~W{0}) / 0xff;

// One byte times x, and times another byte, for tables of constants.
constexpr uint8_t XtimeByte(uint8_t poly, uint8_t a) {
  return static_cast<uint8_t>((a << 1) ^ ((a >> 7) * poly));
}
constexpr uint8_t MulByte(uint8_t poly, uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i, a = XtimeByte(poly, a)) {
    if ((b >> i) & 1) r = static_cast<uint8_t>(r ^ a);
  }
  return r;
}

// A linear map of GF(2)^8 by the images of its eight bits.
using Columns = std::array<uint8_t, 8>;

constexpr uint8_t ApplyByte(const Columns& c, uint8_t x) {
  uint8_t y = 0;
  for (int j = 0; j < 8; ++j) {
    if ((x >> j) & 1) y = static_cast<uint8_t>(y ^ c[static_cast<size_t>(j)]);
  }
  return y;
}

// The map `outer` after `inner`.
constexpr Columns Composed(const Columns& outer, const Columns& inner) {
  Columns c{};
  for (size_t j = 0; j < 8; ++j) c[j] = ApplyByte(outer, inner[j]);
  return c;
}

// The inverse of an invertible linear map (found bit by bit over all bytes).
constexpr Columns Inverted(const Columns& c) {
  Columns inverse{};
  for (int v = 0; v < 256; ++v) {
    const uint8_t y = ApplyByte(c, static_cast<uint8_t>(v));
    for (int j = 0; j < 8; ++j) {
      if (y == (1u << j)) inverse[static_cast<size_t>(j)] = static_cast<uint8_t>(v);
    }
  }
  return inverse;
}

// Squaring is linear in characteristic 2: the images of x^j are x^2j.
constexpr Columns SquareColumns(uint8_t poly) {
  Columns c{};
  for (int j = 0; j < 8; ++j) {
    const auto bit = static_cast<uint8_t>(1u << j);
    c[static_cast<size_t>(j)] = MulByte(poly, bit, bit);
  }
  return c;
}

// Every byte of x through the linear map.
template <typename W>
inline W Linear(W x, const Columns& c) {
  W y = 0;
  for (unsigned j = 0; j < 8; ++j) {
    y ^= static_cast<W>(((x >> j) & kLanes<W>)*0xff) & static_cast<W>(c[j] * kLanes<W>);
  }
  return y;
}

// Every byte through the affine map x -> L(x) + constant.
template <typename W>
inline W Affine(W x, const Columns& c, uint8_t constant) {
  return Linear(x, c) ^ static_cast<W>(constant * kLanes<W>);
}

// Every byte times x.
template <uint8_t kPoly, typename W>
inline W Xtime(W a) {
  return static_cast<W>(((a & (kLanes<W> * 0x7f)) << 1) ^ (((a >> 7) & kLanes<W>)*kPoly));
}

// Every byte of a times the same byte of b.
template <uint8_t kPoly, typename W>
inline W Mul(W a, W b) {
  W r = 0;
  for (unsigned i = 0; i < 8; ++i) {
    r ^= a & static_cast<W>(((b >> i) & kLanes<W>)*0xff);
    a = Xtime<kPoly>(a);
  }
  return r;
}

template <uint8_t kPoly>
constexpr Columns kSquare = SquareColumns(kPoly);

template <uint8_t kPoly, typename W>
inline W Square(W x) {
  return Linear(x, kSquare<kPoly>);
}

// Every byte to the power 254: its inverse, 0 staying 0.
template <uint8_t kPoly, typename W>
inline W Inverse(W x) {
  const W x2 = Square<kPoly>(x);
  const W x3 = Mul<kPoly>(x2, x);
  const W x12 = Square<kPoly>(Square<kPoly>(x3));
  const W x15 = Mul<kPoly>(x12, x3);
  W x240 = x15;
  for (int i = 0; i < 4; ++i) x240 = Square<kPoly>(x240);
  return Mul<kPoly>(x240, Mul<kPoly>(x12, x2));
}

}  // namespace zul::gf256
