// Our digests against OpenSSL's on short and long messages. Without the SHA
// instructions on both sides (ZUL_BENCH_WITHOUT_SHA=1 and
// OPENSSL_ia32cap=:~0x20000000) the rows are named "..._software"; with
// ZUL_CPU_PORTABLE=1 and OpenSSL's vector code masked as well, "..._portable".
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_data.h"
#include "bench_rows.h"
#include "crypto/digest.h"
#include "platform/cpu.h"

namespace {

void Ours(benchmark::State& state, uint32_t type) {
  const std::vector<uint8_t> m = PatternBytes(static_cast<size_t>(state.range(0)));
  uint8_t out[32];
  for (auto _ : state) {
    uint32_t length = sizeof out;
    zul::Crypt_SoftDigest(type, m.data(), m.size(), out, &length);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// A context kept across calls, so only the digest itself is measured.
void OpenSsl(benchmark::State& state, const char* name) {
  const std::vector<uint8_t> m = PatternBytes(static_cast<size_t>(state.range(0)));
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, m.data(), m.size());
    EVP_DigestFinal_ex(ctx, out, &length);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

#define SIZES Arg(64)->Arg(16384)
BENCHMARK_CAPTURE(Ours, Md5, uint32_t{zul::kDigestMd5})->SIZES;
BENCHMARK_CAPTURE(OpenSsl, Md5, "MD5")->SIZES;
BENCHMARK_CAPTURE(Ours, Sha1, uint32_t{zul::kDigestSha1})->SIZES;
BENCHMARK_CAPTURE(OpenSsl, Sha1, "SHA1")->SIZES;
BENCHMARK_CAPTURE(Ours, Sha256, uint32_t{zul::kDigestSha256})->SIZES;
BENCHMARK_CAPTURE(OpenSsl, Sha256, "SHA256")->SIZES;

}  // namespace

int main(int argc, char** argv) {
  using namespace zul::cpu;
  // ZUL_BENCH_WITHOUT_SHA=1: every feature but the SHA instructions, to meet
  // OpenSSL with its SHA instructions masked.
  const char* without_sha = std::getenv("ZUL_BENCH_WITHOUT_SHA");
  if (without_sha != nullptr && std::strcmp(without_sha, "1") == 0) Restrict(Detected() & ~kSha);
  const bool sha = Has(kSha | kSse41 | kSsse3);
  const std::string suffix = sha ? "" : Features() == 0 ? "_portable" : "_software";
  std::vector<zb::Row> rows;
  // MD5 has one path: its row comes from the run with every feature.
  if (sha) rows.push_back({"MD5_16KiB", "Ours/Md5/16384", "OpenSsl/Md5/16384", "portable"});
  const bool schedule = Has(kSsse3 | kBmi1 | kBmi2);
  const std::string sha256_path = sha ? "sha-ni" : schedule ? "vector-schedule" : "portable";
  const std::string sha1_path = sha                      ? "sha-ni"
                                : schedule && Has(kAvx2) ? "avx2-schedule"
                                : schedule               ? "vector-schedule"
                                                         : "portable";
  for (const char* size : {"16384", "64"}) {
    const std::string s = size, label = s == "64" ? "64B" : "16KiB";
    rows.push_back({"SHA-1_" + label + suffix, "Ours/Sha1/" + s, "OpenSsl/Sha1/" + s, sha1_path});
    rows.push_back(
        {"SHA-256_" + label + suffix, "Ours/Sha256/" + s, "OpenSsl/Sha256/" + s, sha256_path});
  }
  return zb::RunWithRows(argc, argv, rows);
}
