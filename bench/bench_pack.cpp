// Data packing against the same work built from Botan: the key derived with
// its SHA-256 and MD5, the data padded and enciphered with its IDEA, and
// written with its lowercase hexadecimal encoder.
#include <benchmark/benchmark.h>
#include <botan/block_cipher.h>
#include <botan/hash.h>
#include <botan/hex.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_data.h"
#include "bench_rows.h"
#include "interface/pack.h"
#include "platform/cpu.h"

namespace {

// Compares PackData with the same steps put together from Botan primitives, on 1 MiB and 1 KiB of
// data. Both sides start from this 16-byte value and write hexadecimal text into a buffer
// allocated before the loop. The peer derives its key again in every iteration, so that work is
// part of its time, while creating its hash and cipher objects is not.
const uint8_t kValue[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

void OursPack(benchmark::State& state) {
  const std::vector<uint8_t> d = PatternBytes(static_cast<size_t>(state.range(0)));
  // Two characters for each byte, with 64 more for what padding and termination may add.
  std::vector<char> out(2 * d.size() + 64);
  for (auto _ : state) {
    uint32_t length = static_cast<uint32_t>(out.size());
    if (zul::PackData(kValue, d.data(), static_cast<uint32_t>(d.size()), out.data(), &length) !=
        0) {
      state.SkipWithError("packing failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void PeerPack(benchmark::State& state) {
  const std::vector<uint8_t> d = PatternBytes(static_cast<size_t>(state.range(0)));
  // Created once and reused: final() leaves a hash object ready for the next message, and set_key
  // replaces the earlier key.
  std::unique_ptr<Botan::HashFunction> sha256 = Botan::HashFunction::create("SHA-256");
  std::unique_ptr<Botan::HashFunction> md5 = Botan::HashFunction::create("MD5");
  std::unique_ptr<Botan::BlockCipher> idea = Botan::BlockCipher::create("IDEA");
  uint8_t counting[256];
  for (int i = 0; i < 256; ++i) counting[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> cipher(d.size() + 8);
  std::vector<char> out(2 * cipher.size() + 1);
  for (auto _ : state) {
    // The key is the complement of an MD5 taken over two parts: the complemented SHA-256 of the
    // bytes 0 to 255, then kValue. Both complements and the order of the two parts affect the key.
    uint8_t first[32], key[16];
    sha256->update(counting, sizeof counting);
    sha256->final(first);
    for (uint8_t& b : first) b = static_cast<uint8_t>(~b);
    md5->update(first, sizeof first);
    md5->update(kValue, sizeof kValue);
    md5->final(key);
    for (uint8_t& b : key) b = static_cast<uint8_t>(~b);
    idea->set_key(key, sizeof key);
    // Only a partial last block is padded, each added byte holding the number of bytes added: 13
    // bytes give whole = 8 and rest = 5, then three bytes of value 3. A multiple of 8, as both
    // registered sizes are, gets no padding block.
    const size_t rest = d.size() % 8, whole = d.size() - rest;
    idea->encrypt_n(d.data(), cipher.data(), whole / 8);
    size_t n = whole;
    if (rest != 0) {
      uint8_t last[8];
      for (size_t i = 0; i < 8; ++i) last[i] = i < rest ? d[whole + i] : uint8_t(8 - rest);
      idea->encrypt(last, cipher.data() + whole);
      n += 8;
    }
    // The last argument turns uppercase off. This form writes exactly 2 * n characters and no
    // terminator.
    Botan::hex_encode(out.data(), cipher.data(), n, false);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(OursPack)->Arg(1 << 20)->Arg(1024);
BENCHMARK(PeerPack)->Arg(1 << 20)->Arg(1024);

}  // namespace

int main(int argc, char** argv) {
  using namespace zul::cpu;
  // Names the path of the hexadecimal step alone, hence the prefix in the rows.
  const std::string hex = Has(kAvx2) ? "avx2" : Has(kSsse3) ? "ssse3" : "portable";
  return zb::RunWithRows(
      argc, argv,
      {{"AppPackData_1MiB", "OursPack/1048576", "PeerPack/1048576", "hex-" + hex},
       {"AppPackData_1KiB", "OursPack/1024", "PeerPack/1024", "hex-" + hex}});
}
