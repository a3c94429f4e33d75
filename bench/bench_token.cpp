// The token exports on a SoftHSM2 token against the bare Cryptoki calls
// each of them makes, issued directly on the same loaded module: what the
// library adds to the provider's own cost. The library is the shared one,
// loaded as a host loads it; the token lives in a folder of its own.
//
// Each export's calls, in order (the peer makes exactly these):
//   AppSignData     C_GetSlotList x2, C_GetTokenInfo, C_OpenSession, C_Login,
//                   C_FindObjectsInit/C_FindObjects/C_FindObjectsFinal,
//                   C_SignInit, C_Sign, C_Logout, C_CloseSession
//   AppGetSignCert  C_GetSlotList x2, C_GetTokenInfo, C_OpenSession,
//                   C_FindObjects*, C_GetAttributeValue x2, C_CloseSession
//   AppLoginVerify  C_GetSlotList x2, C_GetTokenInfo, C_OpenSession, C_Login,
//                   C_FindObjects*, C_GetAttributeValue x2, C_FindObjects*,
//                   C_SignInit, C_Sign, C_Logout, C_CloseSession
//   AppGetEquipID   C_GetSlotList x2, C_GetTokenInfo
// The peer signs a block built once before the run; our side digests,
// pads, verifies, parses and encodes on every call, which is its overhead.
//
// Each benchmark runs ours and the peer's sequence alternately in one loop
// and reports both times and their ratio, so the two sides see the same
// machine at the same moments; after the run one ROW line per export.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "ROZEDORIVez.h"
#include "native_softhsm.h"
#include "support.h"
#include "token/cryptoki.h"
#include "token/equipid.h"

namespace {

constexpr const char kContainer[] = "OPER";
constexpr const char kEquipmentId[] = "ZUL0001BENCH";
constexpr uint32_t kDataLength = 1024;
constexpr CK_ULONG kMaxBlockSize = 256;
constexpr uint32_t kChallengeLength = 47;

// The shared library's token exports.
struct Exports {
  ZUL_DllInitialize_t DllInitialize = nullptr;
  ZUL_DllFinalize_t DllFinalize = nullptr;
  ZUL_InitLogFile_t InitLogFile = nullptr;
  ZUL_AppSignData_t AppSignData = nullptr;
  ZUL_AppGetSignCert_t AppGetSignCert = nullptr;
  ZUL_AppLoginVerify_t AppLoginVerify = nullptr;
  ZUL_AppGetEquipID_t AppGetEquipID = nullptr;
};

struct Bench {
  // The card's key: RSA 2048 (algorithm ID 20002), or RSA 1024 (10004) when
  // ZUL_BENCH_RSA_BITS=1024.
  int bits = 2048;
  CK_ULONG block_size = 256;
  const char* algorithm_id = "20002";
  std::string path = "rsa2048";
  Exports zul;
  CK_FUNCTION_LIST* f = nullptr;  // the module the library loaded
  std::string pin = zt::SoftHsm::kUserPin;
  std::vector<uint8_t> data;
  uint8_t sign_block[kMaxBlockSize];       // for the data
  uint8_t challenge_block[kMaxBlockSize];  // for a 47-byte challenge
  std::string label;                       // "OPER&RSAKey2" / "OPER&Cert2"
  std::string certificate_label;
};

Bench g;

// The PKCS#1 v1.5 block of a SHA-1 digest, as the token is asked to sign it.
void Sha1Block(const uint8_t* data, size_t length, uint8_t* block) {
  const CK_ULONG k = g.block_size;
  static const uint8_t kPrefix[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                      0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
  std::memset(block, 0xff, k);
  block[0] = 0x00;
  block[1] = 0x01;
  block[k - 36] = 0x00;
  std::memcpy(block + k - 35, kPrefix, sizeof kPrefix);
  SHA1(data, length, block + k - 20);
}

// --- the peer: the bare Cryptoki sequences -------------------------------

bool ExpectOk(benchmark::State& state, CK_RV rv, const char* what) {
  if (rv == CKR_OK) return true;
  state.SkipWithError(what);
  return false;
}

// C_GetSlotList twice and C_GetTokenInfo of the first slot: the token walk.
// A failure gives a slot that the next call refuses.
CK_SLOT_ID FirstToken(CK_TOKEN_INFO* info) {
  CK_ULONG count = 0;
  if (g.f->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count == 0 || count > 256)
    return CK_UNAVAILABLE_INFORMATION;
  CK_SLOT_ID slots[256];
  if (g.f->C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK ||
      g.f->C_GetTokenInfo(slots[0], info) != CKR_OK)
    return CK_UNAVAILABLE_INFORMATION;
  return slots[0];
}

CK_SESSION_HANDLE OpenSession(CK_SLOT_ID slot) {
  CK_SESSION_HANDLE session = 0;
  g.f->C_OpenSession(slot, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &session);
  return session;
}

CK_RV Login(CK_SESSION_HANDLE session) {
  return g.f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(&g.pin[0]),
                      g.pin.size());
}

// The single-object search with the library's templates.
CK_OBJECT_HANDLE FindOne(CK_SESSION_HANDLE session, bool certificate) {
  CK_KEY_TYPE key_type = CKK_RSA;
  CK_OBJECT_CLASS key_class = CKO_PRIVATE_KEY, certificate_class = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE certificate_type = CKC_X_509;
  std::string& label = certificate ? g.certificate_label : g.label;
  CK_ATTRIBUTE key[] = {{CKA_KEY_TYPE, &key_type, sizeof key_type},
                        {CKA_CLASS, &key_class, sizeof key_class},
                        {CKA_LABEL, &label[0], label.size()}};
  CK_ATTRIBUTE cert[] = {{CKA_CLASS, &certificate_class, sizeof certificate_class},
                         {CKA_CERTIFICATE_TYPE, &certificate_type, sizeof certificate_type},
                         {CKA_LABEL, &label[0], label.size()}};
  CK_OBJECT_HANDLE handles[10] = {};
  CK_ULONG count = 0;
  g.f->C_FindObjectsInit(session, certificate ? cert : key, 3);
  g.f->C_FindObjects(session, handles, 10, &count);
  g.f->C_FindObjectsFinal(session);
  return count == 1 ? handles[0] : 0;
}

CK_RV Sign(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, uint8_t* block, uint8_t* signature) {
  CK_MECHANISM mechanism = {CKM_RSA_X_509, nullptr, 0};
  CK_RV rv = g.f->C_SignInit(session, &mechanism, key);
  CK_ULONG length = 400;
  if (rv == CKR_OK) rv = g.f->C_Sign(session, block, g.block_size, signature, &length);
  return rv;
}

CK_RV ReadValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, uint8_t* out,
                CK_ULONG capacity) {
  CK_ATTRIBUTE value = {CKA_VALUE, nullptr, 0};
  CK_RV rv = g.f->C_GetAttributeValue(session, object, &value, 1);
  if (rv != CKR_OK || value.ulValueLen > capacity) return rv != CKR_OK ? rv : CKR_BUFFER_TOO_SMALL;
  value.pValue = out;
  return g.f->C_GetAttributeValue(session, object, &value, 1);
}

// A user session that signs `block`; the login proof reads the signing
// certificate first.
bool PeerSigning(benchmark::State& state, bool read_certificate, uint8_t* block,
                 const char* failure) {
  CK_TOKEN_INFO info;
  CK_SESSION_HANDLE session = OpenSession(FirstToken(&info));
  uint8_t certificate[5000], signature[400];
  CK_RV rv = Login(session);
  if (rv == CKR_OK && read_certificate)
    rv = ReadValue(session, FindOne(session, true), certificate, sizeof certificate);
  if (rv == CKR_OK) rv = Sign(session, FindOne(session, false), block, signature);
  benchmark::DoNotOptimize(signature);
  g.f->C_Logout(session);
  g.f->C_CloseSession(session);
  return ExpectOk(state, rv, failure);
}

bool PeerSignDataOnce(benchmark::State& state) {
  return PeerSigning(state, false, g.sign_block, "peer: signing failed");
}

bool PeerLoginVerifyOnce(benchmark::State& state) {
  return PeerSigning(state, true, g.challenge_block, "peer: login proof failed");
}

bool PeerGetSignCertOnce(benchmark::State& state) {
  CK_TOKEN_INFO info;
  CK_SESSION_HANDLE session = OpenSession(FirstToken(&info));
  uint8_t certificate[6000];
  CK_RV rv = ReadValue(session, FindOne(session, true), certificate, sizeof certificate);
  benchmark::DoNotOptimize(certificate);
  g.f->C_CloseSession(session);
  return ExpectOk(state, rv, "peer: reading the certificate failed");
}

bool PeerGetEquipIdOnce(benchmark::State& state) {
  CK_TOKEN_INFO info;
  const CK_SLOT_ID slot = FirstToken(&info);
  benchmark::DoNotOptimize(info);
  if (slot == CK_UNAVAILABLE_INFORMATION) state.SkipWithError("peer: no token information");
  return slot != CK_UNAVAILABLE_INFORMATION;
}

// --- our side: the exports ----------------------------------------------

bool OursSignDataOnce(benchmark::State& state) {
  char text[ZUL_SIGNATURE_TEXT_CAPACITY];
  uint32_t length = sizeof text;
  const uint32_t rc =
      g.zul.AppSignData(1, g.pin.c_str(), g.data.data(), kDataLength, text, &length);
  benchmark::DoNotOptimize(text);
  return ExpectOk(state, rc, "ZUL_AppSignData failed");
}

bool OursGetSignCertOnce(benchmark::State& state) {
  char text[8000];
  uint32_t length = sizeof text;
  const uint32_t rc = g.zul.AppGetSignCert(1, text, &length);
  benchmark::DoNotOptimize(text);
  return ExpectOk(state, rc, "ZUL_AppGetSignCert failed");
}

bool OursLoginVerifyOnce(benchmark::State& state) {
  char text[8000], device[100];
  uint32_t length = sizeof text, device_length = sizeof device, algorithm_id = 0;
  const uint32_t rc =
      g.zul.AppLoginVerify(1, g.pin.c_str(), text, &length, device, &device_length, &algorithm_id);
  benchmark::DoNotOptimize(text);
  return ExpectOk(state, rc, "ZUL_AppLoginVerify failed");
}

bool OursGetEquipIdOnce(benchmark::State& state) {
  char id[16];
  uint32_t length = sizeof id;
  const uint32_t rc = g.zul.AppGetEquipID(id, &length);
  benchmark::DoNotOptimize(id);
  return ExpectOk(state, rc, "ZUL_AppGetEquipID failed");
}

using Once = bool (*)(benchmark::State&);

double Median(std::vector<double>* v) {
  if (v->empty()) return 0;
  std::nth_element(v->begin(), v->begin() + static_cast<std::ptrdiff_t>(v->size() / 2), v->end());
  return (*v)[v->size() / 2];
}

// The process's processor time in nanoseconds (the benchmark runs one
// thread, and the C library reads it at a fine grain).
double ProcessCpuNs() {
  return static_cast<double>(std::clock()) * (1e9 / static_cast<double>(CLOCKS_PER_SEC));
}

// Ours and the peer's sequence alternately, each call timed on its own;
// which goes first alternates too, so neither always meets a warm provider.
// ours_ns and peer_ns are the medians of the single calls' wall times (a
// call that was preempted on the shared machine does not move them);
// cpu_ratio compares the processor time of both sides.
void Paired(benchmark::State& state, Once ours, Once peer) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> wall[2];
  double cpu[2] = {0, 0};
  bool ours_first = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const int side = (turn == 0) == ours_first ? 0 : 1;  // 0 ours, 1 peer
      const double cpu_start = ProcessCpuNs();
      const auto start = Clock::now();
      if (!(side == 0 ? ours : peer)(state)) return;
      wall[side].push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
      cpu[side] += ProcessCpuNs() - cpu_start;
    }
    ours_first = !ours_first;
  }
  const double ours_ns = Median(&wall[0]), peer_ns = Median(&wall[1]);
  state.counters["ours_ns"] = ours_ns;
  state.counters["peer_ns"] = peer_ns;
  state.counters["ratio"] = peer_ns > 0 ? ours_ns / peer_ns : 0;
  state.counters["cpu_ratio"] = cpu[1] > 0 ? cpu[0] / cpu[1] : 0;
}

void SignData(benchmark::State& s) { Paired(s, OursSignDataOnce, PeerSignDataOnce); }
void GetSignCert(benchmark::State& s) { Paired(s, OursGetSignCertOnce, PeerGetSignCertOnce); }
void LoginVerify(benchmark::State& s) { Paired(s, OursLoginVerifyOnce, PeerLoginVerifyOnce); }
void GetEquipID(benchmark::State& s) { Paired(s, OursGetEquipIdOnce, PeerGetEquipIdOnce); }

BENCHMARK(SignData)->UseRealTime();
BENCHMARK(GetSignCert)->UseRealTime();
BENCHMARK(LoginVerify)->UseRealTime();
BENCHMARK(GetEquipID)->UseRealTime();

// The goal rows from the paired counters: ROW <work> <ours ns> <peer ns>
// <path>, the median over repetitions when there are several.
class PairedRows : public benchmark::ConsoleReporter {
 public:
  PairedRows() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if ((run.run_type == Run::RT_Aggregate && !median) || run.error_occurred) continue;
      const auto ours = run.counters.find("ours_ns"), peer = run.counters.find("peer_ns");
      if (ours == run.counters.end() || peer == run.counters.end()) continue;
      Times& t = times_[run.run_name.function_name];
      if (median || !t.median) t = {ours->second.value, peer->second.value, median};
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRows() {
    static const struct {
      const char* benchmark;
      const char* work;
      const char* path;
    } kRows[] = {{"SignData", "AppSignData_SoftHSM2", nullptr},  // path: the key
                 {"GetSignCert", "AppGetSignCert_SoftHSM2", nullptr},
                 {"LoginVerify", "AppLoginVerify_SoftHSM2", nullptr},
                 {"GetEquipID", "AppGetEquipID_SoftHSM2", "label"}};
    for (const auto& row : kRows) {
      const auto t = times_.find(row.benchmark);
      if (t == times_.end()) continue;
      const std::string path = row.path != nullptr ? row.path : g.path;
      std::printf("ROW %s %.1f %.1f %s\n", row.work, t->second.ours, t->second.peer, path.c_str());
    }
    std::fflush(stdout);
  }

 private:
  struct Times {
    double ours, peer;
    bool median;
  };
  std::map<std::string, Times> times_;
};

// --- the token and the library --------------------------------------------

bool Fail(const char* what) {
  std::fprintf(stderr, "bench_token: %s\n", what);
  return false;
}

// A token whose label carries the equipment ID for its serial number, with
// the signing key pair and certificate under the container.
bool MakeToken(zt::SoftHsm& hsm) {
  if (!hsm.Open()) return Fail("SoftHSM2 does not open");
  zt::Token token = hsm.InitToken("ZULBENCH");
  if (!token.ok()) return Fail("no token");
  char label[32];
  if (zul::MakeEquipmentIdLabel(zt::SoftHsm::module(),
                                reinterpret_cast<const uint8_t*>(token.serial.data()), kEquipmentId,
                                sizeof kEquipmentId - 1, label) != 0)
    return Fail("no equipment-ID label (round keys missing from the build?)");
  // Initialised again under that label; SoftHSM2 keeps the serial number.
  std::string so_pin = zt::SoftHsm::kSoPin;
  CK_FUNCTION_LIST* f = hsm.functions();
  const CK_SLOT_ID slot = hsm.SlotOf(token);
  CK_SESSION_HANDLE session = 0;
  CK_RV rv = f->C_InitToken(slot, reinterpret_cast<CK_UTF8CHAR_PTR>(&so_pin[0]), so_pin.size(),
                            reinterpret_cast<CK_UTF8CHAR_PTR>(label));
  if (rv == CKR_OK)
    rv = f->C_OpenSession(slot, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &session);
  if (rv == CKR_OK)
    rv = f->C_Login(session, CKU_SO, reinterpret_cast<CK_UTF8CHAR_PTR>(&so_pin[0]), so_pin.size());
  if (rv == CKR_OK) {
    rv = f->C_InitPIN(session, reinterpret_cast<CK_UTF8CHAR_PTR>(&g.pin[0]), g.pin.size());
    f->C_Logout(session);
  }
  if (session != 0) f->C_CloseSession(session);
  if (rv != CKR_OK) return Fail("token not initialised again");
  zt::CertificateRequest request;
  request.device_number = "TM-ZUL0001BENCH";
  if (hsm.AddSigningObjects(token, kContainer, g.bits, request).certificate.empty())
    return Fail("no signing objects");
  hsm.Close();
  return true;
}

template <typename T>
bool Take(void* library, const char* name, T* out) {
  *out = reinterpret_cast<T>(dlsym(library, name));
  return *out != nullptr;
}

bool LoadLibrary(const std::string& log_dir) {
  void* library = dlopen(ZUL_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return Fail(dlerror());
  Exports& z = g.zul;
  if (!Take(library, "ZUL_DllInitialize", &z.DllInitialize) ||
      !Take(library, "ZUL_DllFinalize", &z.DllFinalize) ||
      !Take(library, "ZUL_InitLogFile", &z.InitLogFile) ||
      !Take(library, "ZUL_AppSignData", &z.AppSignData) ||
      !Take(library, "ZUL_AppGetSignCert", &z.AppGetSignCert) ||
      !Take(library, "ZUL_AppLoginVerify", &z.AppLoginVerify) ||
      !Take(library, "ZUL_AppGetEquipID", &z.AppGetEquipID))
    return Fail("an export is missing");
  if (z.InitLogFile(log_dir.c_str()) != 1) return Fail("no log directory");
  if (z.DllInitialize(zt::SoftHsmConfiguration(g.algorithm_id, kContainer).c_str()) != 0)
    return Fail("ZUL_DllInitialize failed");
  // The same module, already initialised by the library: the peer shares it.
  void* module = dlopen(zt::SoftHsm::module(), RTLD_NOW | RTLD_NOLOAD);
  CK_C_GetFunctionList get = nullptr;
  if (module == nullptr || !Take(module, "C_GetFunctionList", &get) || get(&g.f) != CKR_OK)
    return Fail("the library's module is not reachable");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  zt::TempDir dir;
  int rc = 1;
  {
    zt::SoftHsm hsm(dir);
    const char* bits = std::getenv("ZUL_BENCH_RSA_BITS");
    if (bits != nullptr && std::string(bits) == "1024") {
      g.bits = 1024;
      g.block_size = 128;
      g.algorithm_id = "10004";
      g.path = "rsa1024";
    }
    g.data.resize(kDataLength);
    for (uint32_t i = 0; i < kDataLength; ++i) g.data[i] = static_cast<uint8_t>(i * 7 + 1);
    Sha1Block(g.data.data(), g.data.size(), g.sign_block);
    uint8_t challenge[kChallengeLength] = {};
    Sha1Block(challenge, sizeof challenge, g.challenge_block);
    g.label = zt::ObjectLabel(kContainer, "RSAKey2");
    g.certificate_label = zt::ObjectLabel(kContainer, "Cert2");
    if (MakeToken(hsm) && LoadLibrary(dir.path())) {
      benchmark::Initialize(&argc, argv);
      if (!benchmark::ReportUnrecognizedArguments(argc, argv)) {
        PairedRows reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        std::fflush(stdout);
        reporter.PrintRows();
        benchmark::Shutdown();
        rc = 0;
      }
      g.zul.DllFinalize();
    }
  }
  return rc;
}
