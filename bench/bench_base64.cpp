// Base64 encoding and decoding against OpenSSL's EVP_EncodeBlock and
// EVP_DecodeBlock on the same bytes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "bench_data.h"
#include "bench_rows.h"
#include "encoding/base64.h"
#include "platform/cpu.h"

namespace {

// Times Base64 encoding and decoding of 1 KiB and 1 MiB inputs, with one function for each side
// and direction. Buffers are filled and sized before the timing loop, so a loop holds little
// beyond the codec call. Both decoders read text made here by EVP_EncodeBlock, so they get the
// same well-formed input. Throughput counts the raw bytes in both directions, not the longer text.
// The rows in main refer to the benchmarks by name and size, so renaming a function or changing a
// size must be matched there.
std::string Text(size_t length) {
  const std::vector<uint8_t> d = PatternBytes(length);
  // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
  // writes: 1024 bytes give 342 * 4 + 1 = 1369. The NUL is popped below, because a decoder given
  // the full size would read it as text.
  std::string t((length + 2) / 3 * 4 + 1, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&t[0]), d.data(), static_cast<int>(length));
  t.pop_back();
  return t;
}

void OursEncode(benchmark::State& state) {
  const std::vector<uint8_t> d = PatternBytes(static_cast<size_t>(state.range(0)));
  // The division rounds down, so the 8 spare bytes cover the last partial group and the NUL: 1024
  // bytes need 1369 and get 341 * 4 + 8 = 1372.
  std::string out(d.size() / 3 * 4 + 8, '\0');
  for (auto _ : state) {
    // The length goes in by pointer, so it is set back to the full capacity before each call.
    uint32_t length = static_cast<uint32_t>(out.size());
    zul::EncodeBase64(d.data(), static_cast<uint32_t>(d.size()), &out[0], &length);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void PeerEncode(benchmark::State& state) {
  const std::vector<uint8_t> d = PatternBytes(static_cast<size_t>(state.range(0)));
  std::string out(d.size() / 3 * 4 + 8, '\0');
  for (auto _ : state) {
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), d.data(),
                    static_cast<int>(d.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void OursDecode(benchmark::State& state) {
  const std::string t = Text(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> out(t.size() / 4 * 3 + 8);
  for (auto _ : state) {
    uint32_t length = static_cast<uint32_t>(out.size());
    zul::DecodeBase64(t.data(), static_cast<uint32_t>(t.size()), out.data(), &length);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void PeerDecode(benchmark::State& state) {
  const std::string t = Text(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> out(t.size() / 4 * 3 + 8);
  for (auto _ : state) {
    EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(t.data()),
                    static_cast<int>(t.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

#define SIZES Arg(1024)->Arg(1 << 20)
BENCHMARK(OursEncode)->SIZES;
BENCHMARK(PeerEncode)->SIZES;
BENCHMARK(OursDecode)->SIZES;
BENCHMARK(PeerDecode)->SIZES;

}  // namespace

int main(int argc, char** argv) {
  using namespace zul::cpu;
  // AVX2 is tested first because a processor that has it also has SSSE3.
  const char* path = Has(kAvx2) ? "avx2" : Has(kSsse3) ? "ssse3" : "portable";
  // With ZUL_CPU_PORTABLE=1 the rows are the scalar codec's.
  const std::string suffix = Features() == 0 ? "_portable" : "";
  std::vector<zb::Row> rows;
  for (const char* way : {"Encode", "Decode"}) {
    for (const char* size : {"1024", "1048576"}) {
      const std::string s = size, w = way;
      rows.push_back({"Base64-" + std::string(w == "Encode" ? "encode" : "decode") + "_" +
                          (s == "1024" ? "1KiB" : "1MiB") + suffix,
                      "Ours" + w + "/" + s, "Peer" + w + "/" + s, path});
    }
  }
  return zb::RunWithRows(argc, argv, rows);
}
