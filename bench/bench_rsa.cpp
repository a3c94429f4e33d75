// Modular exponentiation and the RSA private operation against OpenSSL in
// the same run. Public: e = 65537; secret: a full-size exponent against
// BN_mod_exp_mont_consttime. Both sides set up their Montgomery values per
// call, as the library does. After the runs, one line per goal:
// ROW <work> <ours ns> <peer ns> <path>.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/rsa.h>

#include <vector>

#include "bench_rows.h"
#include "crypto/bignum.h"
#include "crypto/rsa.h"
#include "platform/cpu.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Times modular exponentiation on random operands and the private operation on generated RSA keys.
// Operands and keys are built once per process in function-local statics and then shared read-only
// by the benchmarks, so both sides work on the same numbers. Each number is kept as big-endian
// bytes of the modulus length k, except the short public exponent, because our functions take
// bytes. The BIGNUM loops convert from bytes and back inside the timing to match that. The BIGNUMs
// here are never freed and last until the process ends.
struct Operands {
  BIGNUM *m, *a, *d, *e;
  Bytes mb, ab, db, eb;
  size_t k;
};

// Pads with zero bytes on the left, so a value that happens to be short still fills the whole
// length and keeps its place value.
Bytes ToBytes(const BIGNUM* bn, size_t length) {
  Bytes out(length);
  BN_bn2binpad(bn, out.data(), static_cast<int>(length));
  return out;
}

Operands MakeOperands(int bits) {
  Operands o;
  o.k = static_cast<size_t>(bits) / 8;
  o.m = BN_new();
  o.a = BN_new();
  o.d = BN_new();
  o.e = BN_new();
  // Montgomery arithmetic needs an odd modulus, and the set top bit makes it exactly the requested
  // size. It is a random odd number, not a product of two chosen primes, which is enough for
  // timing an exponentiation.
  BN_rand(o.m, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
  // The range call keeps the base below the modulus, so it is already reduced.
  BN_rand_range(o.a, o.m);
  // The top bit is set so that the exponent has its full length, as the secret case is meant to
  // measure.
  BN_rand(o.d, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
  BN_set_word(o.e, 65537);
  o.mb = ToBytes(o.m, o.k);
  o.ab = ToBytes(o.a, o.k);
  o.db = ToBytes(o.d, o.k);
  // 65537 in big-endian bytes: 1 * 65536 + 0 * 256 + 1.
  o.eb = {0x01, 0x00, 0x01};
  return o;
}

// The first call builds all three sizes, before the caller's loop starts. Any size other than 1024
// or 2048 gets the 4096-bit set, so a new size needs its own entry here.
const Operands& OperandsOf(int bits) {
  static Operands o1024 = MakeOperands(1024), o2048 = MakeOperands(2048),
                  o4096 = MakeOperands(4096);
  return bits == 1024 ? o1024 : bits == 2048 ? o2048 : o4096;
}

void BM_ZulPublic(benchmark::State& state) {
  const Operands& o = OperandsOf(static_cast<int>(state.range(0)));
  Bytes out(o.k);
  for (auto _ : state) {
    zul::ModExpPublic(o.ab.data(), o.k, o.eb.data(), o.eb.size(), o.mb.data(), o.k, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_OpenSslPublic(benchmark::State& state) {
  const Operands& o = OperandsOf(static_cast<int>(state.range(0)));
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* r = BN_new();
  for (auto _ : state) {
    // Bytes in and out, as the library's interface takes them.
    BIGNUM* a = BN_bin2bn(o.ab.data(), static_cast<int>(o.k), nullptr);
    BIGNUM* m = BN_bin2bn(o.mb.data(), static_cast<int>(o.k), nullptr);
    // No Montgomery context is passed in, so its setup is repeated and timed with every call.
    BN_mod_exp(r, a, o.e, m, ctx);
    Bytes out = ToBytes(r, o.k);
    benchmark::DoNotOptimize(out.data());
    BN_free(a);
    BN_free(m);
  }
  BN_free(r);
  BN_CTX_free(ctx);
}

void BM_ZulSecret(benchmark::State& state) {
  const Operands& o = OperandsOf(static_cast<int>(state.range(0)));
  Bytes out(o.k);
  for (auto _ : state) {
    zul::ModExpSecret(o.ab.data(), o.k, o.db.data(), o.k, o.mb.data(), o.k, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_OpenSslSecret(benchmark::State& state) {
  const Operands& o = OperandsOf(static_cast<int>(state.range(0)));
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* r = BN_new();
  for (auto _ : state) {
    BIGNUM* a = BN_bin2bn(o.ab.data(), static_cast<int>(o.k), nullptr);
    BIGNUM* m = BN_bin2bn(o.mb.data(), static_cast<int>(o.k), nullptr);
    BIGNUM* d = BN_bin2bn(o.db.data(), static_cast<int>(o.k), nullptr);
    // Marks the exponent as secret, so that BIGNUM code handling it picks its constant-time
    // variants.
    BN_set_flags(d, BN_FLG_CONSTTIME);
    // The null last argument makes the function build its Montgomery context itself on each call.
    BN_mod_exp_mont_consttime(r, a, d, m, ctx, nullptr);
    Bytes out = ToBytes(r, o.k);
    benchmark::DoNotOptimize(out.data());
    // Wipes the exponent before releasing it, and that cost is timed too.
    BN_clear_free(d);
    BN_free(a);
    BN_free(m);
  }
  BN_free(r);
  BN_CTX_free(ctx);
}

// The whole private operation on a real key: ours (exponent d over n, no
// CRT) against OpenSSL's unpadded private decryption (CRT, blinding off).
struct RsaKey {
  // There is no destructor, so the key object stays allocated for the life of the process and a
  // copy of the struct would share it.
  RSA* rsa;
  // Modulus, private exponent and input block, all of the modulus length.
  Bytes n, d, x;
  // The library's own split of the DER private key.
  uint8_t parts[zul::kRsaComponentBufferSize];
  zul::RSAKeyPartTable table;
};

RsaKey MakeKey(int bits) {
  RsaKey key;
  key.rsa = RSA_new();
  BIGNUM* e = BN_new();
  BN_set_word(e, RSA_F4);
  RSA_generate_key_ex(key.rsa, bits, e, nullptr);
  BN_free(e);
  RSA_blinding_off(key.rsa);
  const BIGNUM *n, *pe, *d;
  // The three pointers still belong to key.rsa and must not be freed here.
  RSA_get0_key(key.rsa, &n, &pe, &d);
  const size_t k = static_cast<size_t>(bits) / 8;
  key.n = ToBytes(n, k);
  key.d = ToBytes(d, k);
  // Halving the top byte, say 0xC5 to 0x62, makes x smaller than n at full length. An unpadded RSA
  // operation rejects an input that is not below the modulus.
  key.x = key.n;
  key.x[0] >>= 1;  // below the modulus
  // Starting from null makes i2d_RSAPrivateKey allocate the buffer, which is why OPENSSL_free
  // follows once the parts have been split out.
  unsigned char* der = nullptr;
  const int der_length = i2d_RSAPrivateKey(key.rsa, &der);
  uint32_t parts_length = sizeof(key.parts);
  zul::GetRSAPrivateKey(der, static_cast<uint32_t>(der_length), key.parts, &parts_length,
                        key.table);
  OPENSSL_free(der);
  return key;
}

// Both keys are generated on the first call, outside the timing. Any size other than 1024 gets the
// 2048-bit key.
const RsaKey& KeyOf(int bits) {
  static RsaKey k1024 = MakeKey(1024), k2048 = MakeKey(2048);
  return bits == 1024 ? k1024 : k2048;
}

// The private operation as the key envelope runs it: the split key, by the
// remainder theorem, checked with the public exponent.
void BM_ZulRsaPrivate(benchmark::State& state) {
  const RsaKey& key = KeyOf(static_cast<int>(state.range(0)));
  const uint32_t k = static_cast<uint32_t>(key.n.size());
  Bytes out(k);
  for (auto _ : state) {
    uint32_t length = k;
    zul::RSAPrikeyOperationParts(key.parts, key.table, key.x.data(), k, out.data(), &length);
    benchmark::DoNotOptimize(out.data());
  }
}

// Takes only n and d, so comparing it with BM_ZulRsaPrivate shows what the split key saves.
void BM_ZulRsaPrivateNoCrt(benchmark::State& state) {
  const RsaKey& key = KeyOf(static_cast<int>(state.range(0)));
  const uint32_t k = static_cast<uint32_t>(key.n.size());
  Bytes out(k);
  for (auto _ : state) {
    uint32_t length = k;
    zul::RSAPrikeyOperation(key.n.data(), k, key.d.data(), k, key.x.data(), k, out.data(), &length);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_OpenSslRsaPrivateCrt(benchmark::State& state) {
  const RsaKey& key = KeyOf(static_cast<int>(state.range(0)));
  const int k = static_cast<int>(key.n.size());
  Bytes out(key.n.size());
  for (auto _ : state) {
    // Without padding the input must be exactly as long as the modulus, which x is.
    RSA_private_decrypt(k, key.x.data(), out.data(), key.rsa, RSA_NO_PADDING);
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(BM_ZulPublic)->Arg(1024)->Arg(2048)->Arg(4096);
BENCHMARK(BM_OpenSslPublic)->Arg(1024)->Arg(2048)->Arg(4096);
BENCHMARK(BM_ZulSecret)->Arg(1024)->Arg(2048)->Arg(4096);
BENCHMARK(BM_OpenSslSecret)->Arg(1024)->Arg(2048)->Arg(4096);
BENCHMARK(BM_ZulRsaPrivate)->Arg(1024)->Arg(2048);
BENCHMARK(BM_ZulRsaPrivateNoCrt)->Arg(1024)->Arg(2048);
BENCHMARK(BM_OpenSslRsaPrivateCrt)->Arg(1024)->Arg(2048);

}  // namespace

int main(int argc, char** argv) {
  using namespace zul::cpu;
  const char* path = Has(kBmi2 | kAdx) ? "mulx-adx" : "portable";
  // The longest feature list is tested first, since a processor that has it also satisfies the
  // shorter one.
  const char* crt = Has(kBmi2 | kAdx | kAvx512Ifma) ? "crt-avx512ifma-pair"
                    : Has(kBmi2 | kAdx)             ? "crt-mulx-adx"
                                                    : "crt-portable";
  // Only these four pairs become rows. The secret exponent, the run without CRT and the 1024-bit
  // private runs appear just in the console table.
  return zb::RunWithRows(
      argc, argv,
      {
          {"RSA-1024_public_e65537", "BM_ZulPublic/1024", "BM_OpenSslPublic/1024", path},
          {"RSA-2048_public_e65537", "BM_ZulPublic/2048", "BM_OpenSslPublic/2048", path},
          {"RSA-4096_public_e65537", "BM_ZulPublic/4096", "BM_OpenSslPublic/4096", path},
          {"RSA-2048_private_raw_vs_CRT", "BM_ZulRsaPrivate/2048", "BM_OpenSslRsaPrivateCrt/2048",
           crt},
      });
}
