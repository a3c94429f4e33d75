// Modular exponentiation checked against OpenSSL on random inputs.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/rand.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cpu_paths.h"
#include "crypto/bignum.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes BnBytes(const BIGNUM* bn, size_t length) {
  Bytes out(length);
  EXPECT_EQ(BN_bn2binpad(bn, out.data(), static_cast<int>(length)), static_cast<int>(length));
  return out;
}

struct Bn {
  BIGNUM* p = BN_new();
  ~Bn() { BN_free(p); }
};

std::string Hex(const Bytes& b) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t v : b) {
    out += kDigits[v >> 4];
    out += kDigits[v & 15];
  }
  return out;
}

// One case through both of our functions, against OpenSSL's answer. A
// mismatch names the inputs in hexadecimal, so that the case can be run again.
void CheckCase(const Bytes& base, const Bytes& exponent, const Bytes& modulus,
               const Bytes& expect) {
  const size_t k = modulus.size();
  const auto inputs = [&] {
    return "\n  base     " + Hex(base) + "\n  exponent " + Hex(exponent) + "\n  modulus  " +
           Hex(modulus) + "\n  expected " + Hex(expect);
  };
  for (const zt::CpuPath& path : zt::BignumPaths()) {
    zt::ScopedCpuPath on(path);
    SCOPED_TRACE(path.name);
    Bytes got(k, 0xAA);
    ASSERT_TRUE(zul::ModExpSecret(base.data(), base.size(), exponent.data(), exponent.size(),
                                  modulus.data(), k, got.data()))
        << "ModExpSecret refused" << inputs();
    EXPECT_EQ(Hex(got), Hex(expect)) << "ModExpSecret" << inputs();
    std::fill(got.begin(), got.end(), 0xAA);
    ASSERT_TRUE(zul::ModExpPublic(base.data(), base.size(), exponent.data(), exponent.size(),
                                  modulus.data(), k, got.data()))
        << "ModExpPublic refused" << inputs();
    EXPECT_EQ(Hex(got), Hex(expect)) << "ModExpPublic" << inputs();
  }
}

// Random odd moduli of exactly `bits` bits, bases below them, exponents of
// `exp_bytes` bytes (all of the modulus's bytes when 0).
void CompareRandom(int bits, size_t exp_bytes, int rounds) {
  BN_CTX* ctx = BN_CTX_new();
  const size_t k = (static_cast<size_t>(bits) + 7) / 8;
  if (exp_bytes == 0) exp_bytes = k;
  for (int r = 0; r < rounds; ++r) {
    Bn m, a, e, want;
    ASSERT_TRUE(BN_rand(m.p, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD));
    ASSERT_TRUE(BN_rand_range(a.p, m.p));
    ASSERT_TRUE(BN_rand(e.p, static_cast<int>(exp_bytes * 8), BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY));
    ASSERT_TRUE(BN_mod_exp(want.p, a.p, e.p, m.p, ctx));
    SCOPED_TRACE("bits " + std::to_string(bits) + ", round " + std::to_string(r));
    CheckCase(BnBytes(a.p, k), BnBytes(e.p, exp_bytes), BnBytes(m.p, k), BnBytes(want.p, k));
  }
  BN_CTX_free(ctx);
}

TEST(BignumNative, RandomFullExponents1024) { CompareRandom(1024, 128, 40); }
TEST(BignumNative, RandomFullExponents2048) { CompareRandom(2048, 256, 10); }
TEST(BignumNative, RandomFullExponents4096) { CompareRandom(4096, 512, 3); }
TEST(BignumNative, RandomShortExponents) {
  CompareRandom(1024, 3, 40);
  CompareRandom(2048, 3, 20);
  CompareRandom(4096, 3, 10);
}

// Moduli whose size is not a whole number of limbs, and tiny ones.
TEST(BignumNative, OddSizedModuli) {
  for (int bits : {9, 17, 31, 33, 63, 65, 520, 1000, 1025, 2047, 4095}) CompareRandom(bits, 0, 10);
}

}  // namespace
