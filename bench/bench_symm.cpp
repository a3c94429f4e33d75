// SMS4 against OpenSSL's and Botan's SM4, IDEA against Botan's. Our
// routines expand the key on every call, so the peers set their key inside
// the loop as well; the "KeyOnce" runs show the peers without that cost.
// After the runs, one line per goal: ROW <work> <ours ns> <peer ns> <path>.
#include <benchmark/benchmark.h>
#include <botan/block_cipher.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "bench_rows.h"
#include "crypto/symm.h"
#include "platform/cpu.h"

namespace {

// Times block encryption without chaining on buffers of 64 bytes, 16 KiB and 64 KiB, all under
// this one key. Every loop encrypts its buffer in place, so each pass works on the previous pass's
// output and no copying is timed. A flag on the peer functions decides whether the key is set
// again in each iteration, and the rows in main use only the runs where it is.
const uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                          0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

// A fixed pattern taken modulo 256: it starts 3, 32, 61, and at i = 9 the sum 264 wraps to 8.
std::vector<uint8_t> Data(size_t length) {
  std::vector<uint8_t> d(length);
  for (size_t i = 0; i < length; ++i) d[i] = static_cast<uint8_t>(i * 29 + 3);
  return d;
}

void Ours(benchmark::State& state, uint32_t algorithm) {
  std::vector<uint8_t> d = Data(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    uint32_t length = 0;
    zul::Crypt_SymmEncrypt(algorithm, d.data(), static_cast<uint32_t>(d.size()), kKey, 16, d.data(),
                           &length);
    benchmark::DoNotOptimize(d.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void OpenSslSm4(benchmark::State& state, bool key_each_call) {
  std::vector<uint8_t> d = Data(static_cast<size_t>(state.range(0)));
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Binds the cipher and the key to the context. The call in the loop passes a null cipher, which
  // keeps the bound one and replaces only the key.
  EVP_EncryptInit_ex(ctx, cipher, nullptr, kKey, nullptr);
  // Every registered length is a multiple of the 16-byte block, so with padding off
  // EVP_EncryptUpdate produces the whole output and no final call is needed.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  for (auto _ : state) {
    if (key_each_call) EVP_EncryptInit_ex(ctx, nullptr, nullptr, kKey, nullptr);
    int n = 0;
    EVP_EncryptUpdate(ctx, d.data(), &n, d.data(), static_cast<int>(d.size()));
    benchmark::DoNotOptimize(d.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The function can share its name with the library's namespace, because a name in front of :: is
// looked up only among namespaces and types.
void Botan(benchmark::State& state, const char* name, bool key_each_call) {
  std::vector<uint8_t> d = Data(static_cast<size_t>(state.range(0)));
  std::unique_ptr<Botan::BlockCipher> cipher = Botan::BlockCipher::create(name);
  cipher->set_key(kKey, 16);
  // encrypt_n counts blocks, not bytes: 16384 bytes are 1024 blocks of SM4 but 2048 of IDEA, whose
  // block is 8 bytes.
  const size_t blocks = d.size() / cipher->block_size();
  for (auto _ : state) {
    if (key_each_call) cipher->set_key(kKey, 16);
    cipher->encrypt_n(d.data(), d.data(), blocks);
    benchmark::DoNotOptimize(d.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// At 64 bytes there are only four SM4 blocks, so key setup weighs most there and fades as the
// length grows.
#define SIZES Arg(64)->Arg(16384)->Arg(65536)
// The captured case name becomes the middle part of the benchmark name, as in Ours/Sms4/16384, and
// main must spell it the same way.
BENCHMARK_CAPTURE(Ours, Sms4, uint32_t{zul::kSymmSms4})->SIZES;
BENCHMARK_CAPTURE(OpenSslSm4, Sms4, true)->SIZES;
BENCHMARK_CAPTURE(OpenSslSm4, Sms4KeyOnce, false)->SIZES;
BENCHMARK_CAPTURE(Botan, Sms4, "SM4", true)->SIZES;
BENCHMARK_CAPTURE(Botan, Sms4KeyOnce, "SM4", false)->SIZES;
BENCHMARK_CAPTURE(Ours, Idea, uint32_t{zul::kSymmIdea})->SIZES;
BENCHMARK_CAPTURE(Botan, Idea, "IDEA", true)->SIZES;
BENCHMARK_CAPTURE(Botan, IdeaKeyOnce, "IDEA", false)->SIZES;

}  // namespace

int main(int argc, char** argv) {
  using namespace zul::cpu;
  // Tests run from the most demanding feature set to the least, because a processor with the wider
  // set would also match the narrower one.
  const char* sms4 = Has(kAesNi | kSsse3 | kAvx2 | kVaes) ? "vaes-avx2"
                     : Has(kAesNi | kSsse3)               ? "aesni-ssse3"
                                                          : "portable";
  const char* idea = Has(kAvx2) ? "avx2" : Has(kSse2) ? "sse2" : "portable";
  // The row reads only the 16 KiB runs, and the two SMS4 rows share one measurement of our side.
  return zb::RunWithRows(
      argc, argv,
      {
          {"SMS4_ECB_16KiB_vs_OpenSSL", "Ours/Sms4/16384", "OpenSslSm4/Sms4/16384", sms4},
          {"SMS4_ECB_16KiB_vs_Botan", "Ours/Sms4/16384", "Botan/Sms4/16384", sms4},
          {"IDEA_ECB_16KiB_vs_Botan", "Ours/Idea/16384", "Botan/Idea/16384", idea},
      });
}
