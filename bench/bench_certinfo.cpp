// Certificate items against OpenSSL: one item per call, each call reading the
// whole certificate, on a 1-2 KB RSA certificate. Prints the ratio of the
// peer's time to ours at the end.
#include <benchmark/benchmark.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_data.h"
#include "encoding/certinfo.h"

namespace {

std::vector<uint8_t> LoadCert() { return ReadTestData("certs/intermediate-2048-aia-crldp.der"); }

const std::vector<uint8_t>& Cert() {
  static const std::vector<uint8_t> der = LoadCert();
  return der;
}

void Ours(benchmark::State& state, uint32_t item) {
  const std::vector<uint8_t>& der = Cert();
  uint8_t out[1024];
  for (auto _ : state) {
    uint32_t length = sizeof out, number = 0;
    const uint32_t code = zul::Crypt_GetCertInfo(der.data(), static_cast<uint32_t>(der.size()),
                                                 item, &number, out, &length);
    if (code != 0 || length == 0) state.SkipWithError("item not answered");
    benchmark::DoNotOptimize(out);
  }
}

void OursCommonName(benchmark::State& state) { Ours(state, 27); }
void OursPublicKey(benchmark::State& state) { Ours(state, 39); }

void PeerCommonName(benchmark::State& state) {
  const std::vector<uint8_t>& der = Cert();
  uint8_t out[1024];
  for (auto _ : state) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    const X509_NAME* subject = X509_get_subject_name(x);
    const int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    const ASN1_STRING* cn = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i));
    std::memcpy(out, ASN1_STRING_get0_data(cn), static_cast<size_t>(ASN1_STRING_length(cn)));
    out[ASN1_STRING_length(cn)] = 0;
    benchmark::DoNotOptimize(out);
    X509_free(x);
  }
}

void PeerPublicKey(benchmark::State& state) {
  const std::vector<uint8_t>& der = Cert();
  uint8_t out[1024];
  for (auto _ : state) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(x);
    std::memcpy(out, ASN1_STRING_get0_data(key), static_cast<size_t>(ASN1_STRING_length(key)));
    benchmark::DoNotOptimize(out);
    X509_free(x);
  }
}

BENCHMARK(OursCommonName);
BENCHMARK(PeerCommonName);
BENCHMARK(OursPublicKey);
BENCHMARK(PeerPublicKey);

// Keeps each run's time per iteration so that the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Single runs, or the mean of repetitions.
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean") continue;
      times_[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    for (const char* what : {"CommonName", "PublicKey"}) {
      const auto ours = times_.find(std::string("Ours") + what);
      const auto peer = times_.find(std::string("Peer") + what);
      if (ours == times_.end() || peer == times_.end() || ours->second <= 0) continue;
      std::printf("%s: OpenSSL d2i_X509 + field takes %.2fx the time of Crypt_GetCertInfo\n", what,
                  peer->second / ours->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (Cert().empty()) {
    std::fprintf(stderr, "test certificate not found under %s\n", ZUL_TESTDATA_DIR);
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
