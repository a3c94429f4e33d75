// The cost of the module lock on one thread: an uncontended lock and unlock
// against the whole token export that takes it, ZUL_AppGetSignCert on the
// scripted provider (a provider that does next to nothing, so the export's
// own work is all that is measured). Prints the lock's share at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ROZEDORIVez.h"
#include "bench_data.h"
#include "platform/platform.h"
#include "sp_control.h"

namespace {

const SP_Control* g_control = nullptr;

std::vector<uint8_t> LoadCert() { return ReadTestData("certs/ee-2048.der"); }

// Loads the scripted provider, puts a token with a signing certificate in
// it and initialises the library on it. False with a reason on failure.
bool Start(std::string* why) {
  void* module = zul::platform::LoadModule(ZUL_BENCH_PROVIDER);
  auto get =
      module ? reinterpret_cast<SP_GetControl_t>(zul::platform::FindSymbol(module, "SP_GetControl"))
             : nullptr;
  if (get == nullptr) {
    *why = "cannot load " ZUL_BENCH_PROVIDER;
    return false;
  }
  g_control = get();
  g_control->Reset();
  static const char kLabel[] = "TOKEN", kSerial[] = "SN-BENCH", kPin[] = "1234";
  SP_TokenSetup setup{};
  setup.label = reinterpret_cast<const CK_BYTE*>(kLabel);
  setup.label_length = sizeof kLabel - 1;
  setup.serial = reinterpret_cast<const CK_BYTE*>(kSerial);
  setup.serial_length = sizeof kSerial - 1;
  setup.user_pin = reinterpret_cast<const CK_BYTE*>(kPin);
  setup.user_pin_length = sizeof kPin - 1;
  setup.token_present = CK_TRUE;
  const CK_SLOT_ID slot = g_control->AddSlot(&setup);
  static std::vector<uint8_t> der = LoadCert();
  static CK_OBJECT_CLASS cert_class = CKO_CERTIFICATE;
  static CK_CERTIFICATE_TYPE cert_type = CKC_X_509;
  static CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  static char label[] = "OPER&Cert2";
  CK_ATTRIBUTE attrs[] = {
      {CKA_CLASS, &cert_class, sizeof cert_class},
      {CKA_CERTIFICATE_TYPE, &cert_type, sizeof cert_type},
      {CKA_VALUE, der.data(), static_cast<CK_ULONG>(der.size())},
      {CKA_TOKEN, &yes, sizeof yes},
      {CKA_LABEL, label, sizeof label - 1},
      {CKA_PRIVATE, &no, sizeof no},
  };
  if (der.empty() || g_control->AddObject(slot, attrs, 6) == CK_INVALID_HANDLE) {
    *why = "cannot put the certificate on the token";
    return false;
  }
  const std::string config = std::string(ZUL_BENCH_PROVIDER) + "|10001|APP|OPER|";
  if (ZUL_DllInitialize(config.c_str()) != 0) {
    *why = "ZUL_DllInitialize failed (a provider path longer than 63 characters?)";
    return false;
  }
  return true;
}

void BM_ModuleLockUnlock(benchmark::State& state) {
  for (auto _ : state) {
    const zul::platform::ModuleGuard guard;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ModuleLockUnlock);

void BM_AppGetSignCert(benchmark::State& state) {
  static std::string why;
  static const bool started = Start(&why);
  if (!started) {
    state.SkipWithError(why.c_str());
    return;
  }
  char text[8200];
  int64_t n = 0;
  for (auto _ : state) {
    uint32_t length = sizeof text;
    if (ZUL_AppGetSignCert(1, text, &length) != 0) {
      state.SkipWithError("ZUL_AppGetSignCert failed");
      break;
    }
    benchmark::DoNotOptimize(text);
    // The provider journals every call: keep its memory flat.
    if (++n % 1024 == 0) {
      state.PauseTiming();
      g_control->ClearJournal();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_AppGetSignCert);

// Prints the lock's share of the export's time from this run's figures.
class ShareReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // Single runs, or the mean of repetitions.
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean") continue;
      const double ns = r.GetAdjustedRealTime();
      if (r.benchmark_name().find("BM_ModuleLockUnlock") == 0) lock_ns_ = ns;
      if (r.benchmark_name().find("BM_AppGetSignCert") == 0) export_ns_ = ns;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (lock_ns_ > 0 && export_ns_ > 0)
      std::printf("lock + unlock: %.1f ns, %.3f%% of ZUL_AppGetSignCert (%.0f ns)\n", lock_ns_,
                  100.0 * lock_ns_ / export_ns_, export_ns_);
  }

 private:
  double lock_ns_ = 0, export_ns_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ShareReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  ZUL_DllFinalize();
  benchmark::Shutdown();
  return 0;
}
