// Modular exponentiation checked against OpenSSL on random inputs.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/rand.h>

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

// Random odd modulus of exactly `bits` bits, base below it, exponent of
// `exp_bytes` bytes; both our functions must agree with BN_mod_exp.
void CompareRandom(int bits, size_t exp_bytes, int rounds) {
  BN_CTX* ctx = BN_CTX_new();
  const size_t k = static_cast<size_t>(bits) / 8;
  for (int r = 0; r < rounds; ++r) {
    Bn m, a, e, want;
    ASSERT_TRUE(BN_rand(m.p, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD));
    ASSERT_TRUE(BN_rand_range(a.p, m.p));
    ASSERT_TRUE(BN_rand(e.p, static_cast<int>(exp_bytes * 8), BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY));
    ASSERT_TRUE(BN_mod_exp(want.p, a.p, e.p, m.p, ctx));
    Bytes mb = BnBytes(m.p, k), ab = BnBytes(a.p, k), eb = BnBytes(e.p, exp_bytes);
    Bytes expect = BnBytes(want.p, k);
    for (uint32_t path : zt::CpuPaths()) {
      zt::CpuPath on(path);
      Bytes got(k, 0xAA);
      ASSERT_TRUE(zul::ModExpSecret(ab.data(), k, eb.data(), exp_bytes, mb.data(), k, got.data()));
      EXPECT_EQ(got, expect) << "secret, bits " << bits << " round " << r;
      std::fill(got.begin(), got.end(), 0xAA);
      ASSERT_TRUE(zul::ModExpPublic(ab.data(), k, eb.data(), exp_bytes, mb.data(), k, got.data()));
      EXPECT_EQ(got, expect) << "public, bits " << bits << " round " << r;
    }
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
  for (int bits : {9, 17, 31, 33, 63, 65, 520, 1000, 1025, 2047, 4095}) {
    BN_CTX* ctx = BN_CTX_new();
    for (int r = 0; r < 10; ++r) {
      Bn m, a, e, want;
      ASSERT_TRUE(BN_rand(m.p, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD));
      ASSERT_TRUE(BN_rand_range(a.p, m.p));
      ASSERT_TRUE(BN_rand(e.p, bits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY));
      ASSERT_TRUE(BN_mod_exp(want.p, a.p, e.p, m.p, ctx));
      const size_t k = (static_cast<size_t>(bits) + 7) / 8;
      const size_t el = (static_cast<size_t>(bits) + 7) / 8;
      Bytes mb = BnBytes(m.p, k), ab = BnBytes(a.p, k), eb = BnBytes(e.p, el);
      for (uint32_t path : zt::CpuPaths()) {
        zt::CpuPath on(path);
        Bytes got(k);
        ASSERT_TRUE(zul::ModExpSecret(ab.data(), k, eb.data(), el, mb.data(), k, got.data()));
        EXPECT_EQ(got, BnBytes(want.p, k)) << bits;
        ASSERT_TRUE(zul::ModExpPublic(ab.data(), k, eb.data(), el, mb.data(), k, got.data()));
        EXPECT_EQ(got, BnBytes(want.p, k)) << bits;
      }
    }
    BN_CTX_free(ctx);
  }
}

}  // namespace
