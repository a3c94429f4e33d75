// Modular exponentiation: independent known answers and refused inputs.
#include <gtest/gtest.h>

#include "cpu_paths.h"
#include "crypto/bignum.h"
#include "rsa_vectors.h"
#include "support.h"

namespace {

using zt::Bytes;
using zt::FromHex;

using ModExp = bool (*)(const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*, size_t,
                        uint8_t*);

// Fixture parameterised on a function pointer: each TEST_P body runs once with ModExpPublic and
// once with ModExpSecret, and GetParam() yields the one under test. Both are held to the same
// answers and the same refusals.
class BignumTest : public ::testing::TestWithParam<ModExp> {
 protected:
  // Runs the function under test; empty when it refuses.
  Bytes Run(const Bytes& base, const Bytes& exponent, const Bytes& modulus) {
    // The extra byte is a guard: a result fills exactly modulus.size() bytes, so the last 0xEE has
    // to survive both success and refusal. It also gives the empty-modulus case a non-null output
    // pointer, so that refusal cannot be blamed on the output.
    Bytes out(modulus.size() + 1, 0xEE);
    if (!GetParam()(base.data(), base.size(), exponent.data(), exponent.size(), modulus.data(),
                    modulus.size(), out.data())) {
      EXPECT_EQ(out.back(), 0xEE);
      // Empty can stand for "refused" because a served result is as long as its modulus, and an
      // empty modulus is itself one of the refused inputs.
      return {};
    }
    EXPECT_EQ(out.back(), 0xEE) << "wrote past the modulus length";
    out.pop_back();
    return out;
  }
};

// RSA Laboratories encryption vectors: EM = 00 02 seed 00 message, and
// EM^e = ciphertext, ciphertext^d = EM under each 1024- and 2048-bit key.
TEST_P(BignumTest, RsaLabsEncryptionVectors) {
  for (const zt::CpuPath& path : zt::BignumPaths()) {
    zt::ScopedCpuPath on(path);
    SCOPED_TRACE(path.name);
    auto keys = zt::ReadLabsVectors(zt::TestData("rsa/pkcs1v15crypt-vectors.txt"));
    ASSERT_EQ(keys.size(), 15u);
    int checked = 0;
    for (const auto& key : keys) {
      // Keeps the 128- and 256-byte moduli. Seven keys pass, and three messages each give the 21
      // checked after the loop, so a vector file that parsed badly cannot pass by testing nothing.
      if (key.n.size() != 128 && key.n.size() != 256) continue;
      ASSERT_EQ(key.cases.size(), 20u) << key.example;
      // Both directions on three messages per key keep the Wine run short.
      for (size_t i = 0; i < 3; ++i) {
        const auto& c = key.cases[i];
        // The leading zero keeps the block numerically below n, which matters because a base equal
        // to or above the modulus is refused.
        Bytes em{0x00, 0x02};
        em.insert(em.end(), c.seed.begin(), c.seed.end());
        em.push_back(0x00);
        em.insert(em.end(), c.message.begin(), c.message.end());
        ASSERT_EQ(em.size(), key.n.size());
        EXPECT_EQ(Run(em, key.e, key.n), c.result) << "example " << key.example << "." << i;
        // The result keeps the full modulus length, so the block's leading 00 comes back and the
        // two can be compared byte for byte.
        EXPECT_EQ(Run(c.result, key.d, key.n), em) << "example " << key.example << "." << i;
        ++checked;
      }
    }
    EXPECT_EQ(checked, 21);  // keys 1-6 and 15
  }
}

TEST_P(BignumTest, SmallKnownValues) {
  for (const zt::CpuPath& path : zt::BignumPaths()) {
    zt::ScopedCpuPath on(path);
    SCOPED_TRACE(path.name);
    // All four fields are big-endian hexadecimal, exponents included: "64" is 100. In the last
    // case 2^89 leaves 1, so 2^100 leaves 2^11 = 0x800, written over the modulus's 12 bytes.
    struct Case {
      const char *base, *exponent, *modulus, *result;
    } cases[] = {
        {"04", "0d", "01f1", "01bd"},                          // 4^13 mod 497 = 445
        {"00", "05", "0b", "00"},                              // zero base
        {"07", "", "0b", "01"},                                // empty exponent: x^0 = 1
        {"07", "0000", "0b", "01"},                            // zero exponent
        {"00", "00", "0b", "01"},                              // 0^0 taken as 1
        {"0a", "01", "0b", "0a"},                              // base m - 1
        {"0a", "02", "0b", "01"},                              // (m-1)^2 = 1
        {"000000000a", "02", "0b", "01"},                      // base with leading zeros
        {"02", "03", "0000000b", "00000008"},                  // output keeps the modulus length
        {"02", "40", "ffffffffffffffc5", "000000000000003b"},  // 2^64 mod (2^64 - 59) = 59
        {"02", "64", "01ffffffffffffffffffffff",
         "000000000000000000000800"},  // 2^100 mod (2^89 - 1)
    };
    for (const auto& c : cases) {
      EXPECT_EQ(zt::ToHex(Run(FromHex(c.base), FromHex(c.exponent), FromHex(c.modulus))), c.result)
          << c.base << "^" << c.exponent << " mod " << c.modulus;
    }
  }
}

TEST_P(BignumTest, UnusableInputsAreRefused) {
  for (const zt::CpuPath& path : zt::BignumPaths()) {
    zt::ScopedCpuPath on(path);
    SCOPED_TRACE(path.name);
    const Bytes two{0x02}, three{0x03};
    Bytes big_odd(513, 0xFF);  // 4104 bits
    Bytes max_ok(512, 0xFF);   // 4096 bits is still served
    struct Case {
      const char* what;
      Bytes base, modulus;
      bool ok;
    } cases[] = {
        {"zero modulus", two, {0x00, 0x00}, false},
        {"empty modulus", two, {}, false},
        {"even modulus", two, {0x01, 0x00}, false},
        {"modulus one", {0x00}, {0x00, 0x01}, false},
        {"base equal to the modulus", {0x0b}, {0x0b}, false},
        {"base above the modulus", {0x01, 0x00}, {0x0b}, false},
        {"modulus above 4096 bits", two, big_odd, false},
        {"4096-bit modulus", two, max_ok, true},
    };
    for (const auto& c : cases) {
      // Only served or refused is judged here, by whether the result is empty; the value itself is
      // not compared.
      Bytes r = Run(c.base, three, c.modulus);
      EXPECT_EQ(!r.empty(), c.ok) << c.what;
    }
    // Run passes vector storage, so the null pointers go straight to the function. The lengths
    // stay 1, which makes the null itself the reason for refusal and not an empty input.
    uint8_t out[1];
    const uint8_t m = 0x0b;
    EXPECT_FALSE(GetParam()(two.data(), 1, nullptr, 1, &m, 1, out)) << "null exponent";
    EXPECT_FALSE(GetParam()(two.data(), 1, three.data(), 1, nullptr, 1, out)) << "null modulus";
    EXPECT_FALSE(GetParam()(two.data(), 1, three.data(), 1, &m, 1, nullptr)) << "null output";
  }
}

// The remainder theorem on the RSA Laboratories keys gives x^d mod n itself
// (no check behind it here), on every path; unusable parts are refused.
TEST(BignumCrt, MatchesExponentOverN) {
  auto keys = zt::ReadLabsVectors(zt::TestData("rsa/pkcs1v15crypt-vectors.txt"));
  int checked = 0;
  for (const zt::CpuPath& path : zt::BignumPaths()) {
    zt::ScopedCpuPath on(path);
    SCOPED_TRACE(path.name);
    for (const auto& key : keys) {
      if (key.n.size() != 128 && key.n.size() != 256) continue;
      // Pointer and length pairs in the order p, q, dp, dq, qinv. Swapped pairs would still
      // compile and would show up only as a wrong result.
      const zul::CrtKey crt{key.p.data(),    key.p.size(),   key.q.data(),  key.q.size(),
                            key.dp.data(),   key.dp.size(),  key.dq.data(), key.dq.size(),
                            key.qinv.data(), key.qinv.size()};
      for (size_t i = 0; i < 2; ++i) {
        const Bytes& x = key.cases[i].result;
        // The two buffers start with different bytes, so an output left unwritten cannot match by
        // accident.
        Bytes want(key.n.size()), got(key.n.size(), 0xAA);
        ASSERT_TRUE(zul::ModExpSecret(x.data(), x.size(), key.d.data(), key.d.size(), key.n.data(),
                                      key.n.size(), want.data()));
        ASSERT_TRUE(zul::ModExpCrt(x.data(), x.size(), crt, got.data(), got.size()))
            << "example " << key.example;
        EXPECT_EQ(zt::ToHex(got), zt::ToHex(want)) << "example " << key.example << "." << i;
        ++checked;
      }
    }
    const auto& k = keys.at(0);
    // Clearing the lowest bit turns the odd prime even and leaves its length and the other parts
    // as they were, so the refusal is due to p alone.
    const Bytes even_p = [&] {
      Bytes p = k.p;
      p.back() &= 0xFE;
      return p;
    }();
    const zul::CrtKey bad{even_p.data(), even_p.size(), k.q.data(),  k.q.size(),    k.dp.data(),
                          k.dp.size(),   k.dq.data(),   k.dq.size(), k.qinv.data(), k.qinv.size()};
    Bytes out(k.n.size());
    EXPECT_FALSE(zul::ModExpCrt(k.cases[0].result.data(), k.cases[0].result.size(), bad, out.data(),
                                out.size()));
  }
  // Seven keys with two ciphertexts each give 14 per path; the bound is a minimum because the
  // number of paths varies.
  EXPECT_GE(checked, 14);
}

// The name generator relies on the order of Values: index 0 must stay ModExpPublic, or the test
// names would be swapped.
INSTANTIATE_TEST_SUITE_P(Both, BignumTest,
                         ::testing::Values(&zul::ModExpPublic, &zul::ModExpSecret),
                         [](const auto& info) {
                           return std::string(info.index == 0 ? "Public" : "Secret");
                         });

}  // namespace
