// Constant-time check of the primitives that handle secrets: each runs on
// every processor path it has with its secret marked undefined, under
// valgrind's memcheck. A branch or a memory address that depends on the
// secret then shows as a use of an undefined value; what a primitive gives
// out (its result) is marked defined again before the check reads it.
//
//   ct_check list           the primitives' paths, 1 where the processor has
//                           them
//   ct_check run FIXTURES   run them (under valgrind; refused otherwise)
//
// `run` prints one line per primitive and path with the memcheck reports it
// caused, and exits 1 when any primitive caused one or computed a wrong
// result. The driver (ct_check.sh) compares the two lists and names the
// paths valgrind cannot run.
#include <valgrind/memcheck.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cpu_paths.h"
#include "crypto/equipcipher.h"
#include "crypto/rsa.h"
#include "crypto/symm.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Secret(const void* p, size_t n) { (void)VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void Public(const void* p, size_t n) { (void)VALGRIND_MAKE_MEM_DEFINED(p, n); }

// Deterministic filler for keys and data.
void Fill(uint8_t* p, size_t n, uint32_t seed) {
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    p[i] = static_cast<uint8_t>(seed >> 16);
  }
}

// Each step returns true when its results are right.
using Step = bool (*)(const std::string& fixtures);

// Both directions, with round keys and state secret. Deciphering has an
// AES-NI path; enciphering (the issuing side) has one path.
bool EquipCipher(const std::string&) {
  uint8_t keys[zul::kEquipRoundKeysLength], serial[16], plain[24], label[24], back[24];
  Fill(keys, sizeof keys, 1);
  Fill(serial, sizeof serial, 2);
  Fill(plain, sizeof plain, 3);
  Secret(keys, sizeof keys);
  Secret(plain, sizeof plain);
  zul::EquipIdEncipherWithKeys(keys, serial, plain, label);
  zul::EquipIdDecipherWithKeys(keys, serial, label, back);
  Public(keys, sizeof keys);
  Public(plain, sizeof plain);
  Public(label, sizeof label);
  Public(back, sizeof back);
  return std::memcmp(back, plain, sizeof plain) == 0 && std::memcmp(label, plain, 24) != 0;
}

// A length that takes every branch of the block loops: two groups of the
// widest vectors, one group, single blocks and a partial last block.
constexpr uint32_t kSymmLength = 16 * 27 + 7;

template <typename Fn>
bool SymmRoundTrip(Fn encrypt, Fn decrypt, uint32_t seed) {
  uint8_t key[16];
  Bytes plain(kSymmLength + 16), cipher(kSymmLength + 16), back(kSymmLength + 16);
  Fill(key, sizeof key, seed);
  Fill(plain.data(), plain.size(), seed + 1);
  Secret(key, sizeof key);
  Secret(plain.data(), plain.size());
  uint32_t n1 = 0, n2 = 0;
  const bool ok = encrypt(key, plain.data(), kSymmLength, cipher.data(), &n1) == 0 &&
                  decrypt(key, cipher.data(), n1, back.data(), &n2) == 0;
  Public(key, sizeof key);
  Public(plain.data(), plain.size());
  Public(cipher.data(), cipher.size());
  Public(back.data(), back.size());
  return ok && n1 == n2 && std::memcmp(back.data(), plain.data(), kSymmLength) == 0;
}

bool Sms4(const std::string&) {
  return SymmRoundTrip(zul::SoftWare_SMS4_Encrypt, zul::SoftWare_SMS4_Decrypt, 10);
}

bool Idea(const std::string&) {
  return SymmRoundTrip(zul::SoftWare_IDEA_Encrypt, zul::SoftWare_IDEA_Decrypt, 20);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The raw private operation by d over n and by the remainder theorem, the
// private values secret (n and e are public, and so are the lengths), the
// result checked with the public operation.
bool RsaKey(const std::string& path) {
  const Bytes der = ReadFile(path);
  if (der.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  uint8_t parts[zul::kRsaComponentBufferSize];
  uint32_t parts_length = sizeof parts;
  zul::RSAKeyPartTable table;
  if (zul::GetRSAPrivateKey(der.data(), static_cast<uint32_t>(der.size()), parts, &parts_length,
                            table) != 0) {
    return false;
  }
  auto part = [&](int i) { return parts + (table[i] >> 16); };
  auto length = [&](int i) { return table[i] & 0xFFFFu; };
  const uint32_t k = length(0);
  Bytes input(k), out(k), check(k);
  Fill(input.data(), k, k);
  input[0] = 0;  // below the modulus
  bool ok = true;
  for (int by_parts = 0; by_parts < 2; ++by_parts) {
    for (int i = 2; i < 8; ++i) Secret(part(i), length(i));
    uint32_t out_length = k;
    const uint32_t status =
        by_parts
            ? zul::RSAPrikeyOperationParts(parts, table, input.data(), k, out.data(), &out_length)
            : zul::RSAPrikeyOperation(part(0), k, part(2), length(2), input.data(), k, out.data(),
                                      &out_length);
    for (int i = 2; i < 8; ++i) Public(part(i), length(i));
    Public(out.data(), k);
    uint32_t check_length = k;
    ok = ok && status == 0 &&
         zul::RSAPubkeyOperation(part(0), k, out.data(), k, check.data(), &check_length) == 0 &&
         check == input;
  }
  return ok;
}

bool Rsa(const std::string& fixtures) {
  return RsaKey(fixtures + "/enc_key.der") && RsaKey(fixtures + "/enc2048_key.der");
}

// Each primitive's own table of paths (the big numbers' fast paths are
// 64-bit only, so their table has none on 32-bit builds).
struct Primitive {
  const char* name;
  std::vector<zt::CpuPath> table;  // every path, the portable one included
  std::vector<zt::CpuPath> (*paths)();
  Step step;
};

template <typename Fn>
std::vector<zt::CpuPath> Table(const zul::cpu::Paths<Fn>& paths) {
  std::vector<zt::CpuPath> out;
  for (const zul::cpu::Path<Fn>& p : paths) out.push_back({p.name, p.features});
  return out;
}

std::vector<zt::CpuPath> IdeaPaths() { return zt::CpuPaths(zul::kIdeaPaths); }
std::vector<zt::CpuPath> Sms4Paths() { return zt::CpuPaths(zul::kSms4Paths); }

std::vector<Primitive> Primitives() {
  return {{"equipcipher", Table(zul::kEquipCipherPaths), zt::EquipCipherPaths, EquipCipher},
          {"sms4", Table(zul::kSms4Paths), Sms4Paths, Sms4},
          {"idea", Table(zul::kIdeaPaths), IdeaPaths, Idea},
          {"rsa-private", Table(zul::kBignumPaths), zt::BignumPaths, Rsa}};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "list") {
    const uint32_t detected = zul::cpu::Detected();
    for (const Primitive& p : Primitives()) {
      for (const zt::CpuPath& path : p.table) {
        const bool has = (detected & path.features) == path.features;
        std::printf("%s %s %d\n", p.name, path.name.c_str(), has ? 1 : 0);
      }
    }
    return 0;
  }
  if (mode != "run" || argc != 3) {
    std::fprintf(stderr, "usage: ct_check list | ct_check run FIXTURE_DIR\n");
    return 2;
  }
  if (!RUNNING_ON_VALGRIND) {
    std::fprintf(stderr, "ct_check: run it under valgrind (memcheck)\n");
    return 2;
  }
  int failed = 0;
  for (const Primitive& p : Primitives()) {
    for (const zt::CpuPath& path : p.paths()) {
      const zt::ScopedCpuPath use(path);
      const unsigned before = VALGRIND_COUNT_ERRORS;
      const bool right = p.step(argv[2]);
      const unsigned reports = VALGRIND_COUNT_ERRORS - before;
      std::printf("%s %s: %u reports%s\n", p.name, path.name.c_str(), reports,
                  right ? "" : ", WRONG RESULT");
      std::fflush(stdout);
      if (reports != 0 || !right) failed = 1;
    }
  }
  return failed;
}
