// The commands of zul that work on a token: the equipment ID, login,
// signing, the signing certificate, card issuing and the diagnosis of
// providers and tokens. Each opens the library's session the way a host does.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "ROZEDORIVez.h"
#include "commands.h"
#include "config_entries.h"
#include "diagnose.h"
#include "issue_steps.h"
#include "pin.h"
#include "text.h"

namespace zul_tool::cli {
namespace {

// The configuration string: --config, else ZUL_CONFIG. False (and a message)
// when there is none.
bool Configuration(const Options& o, std::string* config) {
  // An option that is present but empty still wins over the environment, because only a null
  // pointer means "not given".
  if (const std::string* c = Value(o, "--config")) {
    *config = *c;
    return true;
  }
  if (const char* env = std::getenv("ZUL_CONFIG")) {
    *config = env;
    return true;
  }
  std::fprintf(stderr, "zul: no configuration: pass --config or set ZUL_CONFIG\n");
  return false;
}

// The daily log file the library writes today under --log-dir, or "".
std::string TodaysLog(const Options& o) {
  const std::string* dir = Value(o, "--log-dir");
  if (dir == nullptr) return std::string();
#if defined(_WIN32)
  const char sep = '\\';
#else
  const char sep = '/';
#endif
  std::string path = *dir;
  // Either kind of slash counts as a separator, so "DIR" and "DIR/" give the same path. An empty
  // directory gets none, which keeps the path relative instead of pointing at the root.
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += sep;
  const std::time_t t = std::time(nullptr);
  const std::tm* local = std::localtime(&t);
  char name[32] = {};
  // `name` starts zeroed, so it stays an empty string if the local time cannot be had. The result
  // looks like DIR/LOG/log_YYYYMMDD.txt and depends on the local date at the time of the call.
  if (local != nullptr) std::strftime(name, sizeof name, "log_%Y%m%d.txt", local);
  return path + "LOG" + sep + name;
}

// Log directory, then the configuration; ZUL_DllFinalize when it goes away.
class Session {
 public:
  explicit Session(const Options& o) : o_(o) {}
  // Runs on every return path of a command, including a failed PIN entry, so the commands need no
  // cleanup call of their own.
  ~Session() {
    if (initialised_) ZUL_DllFinalize();
  }
  // 0 on success, else the exit status to return.
  int Open() {
    if (const std::string* dir = Value(o_, "--log-dir")) {
      const uint32_t r = ZUL_InitLogFile(dir->c_str());
      // Zero stops the command before anything is loaded. 0xFFFFFFFF only earns a warning, and any
      // other value passes silently.
      if (r == 0) {
        std::fprintf(stderr, "zul: the log directory %s cannot be prepared\n", dir->c_str());
        return kExitFailed;
      }
      if (r == 0xFFFFFFFFu) {
        std::fprintf(stderr, "zul: logging to %s; old log files were not purged\n", dir->c_str());
      }
    }
    std::string config;
    if (!Configuration(o_, &config)) return kExitUsage;
    const uint32_t rc = ZUL_DllInitialize(config.c_str());
    if (rc != 0) {
      // Failed reports the code; the lines after it add a hint for the two causes a user can look
      // into through the configuration.
      Failed(o_, "ZUL_DllInitialize", rc);
      if (rc == ZUL_ERR_NO_PROVIDER) {
        std::fprintf(stderr, "zul: 'zul providers' shows why each provider does not load\n");
      }
      if (rc == ZUL_ERR_INPUT) ExplainOverlongLibraries(config, o_.raw());
      return kExitFailed;
    }
    // Set only after success, so the destructor does not finalize a library that was never
    // initialised.
    initialised_ = true;
    return 0;
  }

 private:
  // A reference, not a copy: the Options object must outlive the Session.
  const Options& o_;
  bool initialised_ = false;
};

// The selection word; false (usage error reported) when --alg is no number.
bool Algorithm(const Options& o, uint32_t* algorithm) {
  *algorithm = 1;
  const std::string* v = Value(o, "--alg");
  // ParseNumber leaves its output alone on failure, and a missing option keeps the default of 1.
  // "--alg 0x10" selects 16.
  if (v == nullptr || zul_tool::ParseNumber(*v, algorithm)) return true;
  UsageError(o, "--alg needs a number, not " + *v);
  return false;
}

bool GetPin(const Options& o, std::string* pin) {
  // -1 tells ReadPin that no descriptor was named.
  int fd = -1;
  if (const std::string* v = Value(o, "--pin-fd")) {
    uint32_t n = 0;
    // The bound also keeps the cast to int in range: 4294967295 is a valid 32-bit number but could
    // turn into -1, the mark for "no descriptor".
    if (!zul_tool::ParseNumber(*v, &n) || n > 1024) {
      std::fprintf(stderr, "zul: --pin-fd needs a descriptor number\n");
      return false;
    }
    fd = static_cast<int>(n);
  }
  std::string error;
  if (!zul_tool::ReadPin(fd, "PIN: ", pin, &error)) {
    std::fprintf(stderr, "zul: %s\n", error.c_str());
    return false;
  }
  return true;
}

void ExplainIssueFailure(const Options& o, uint32_t code) {
  // A code that belongs to no known step is treated like one that touched the card, since the user
  // must then expect a partly written card.
  const IssueStep* step = IssueStepOf(code);
  if (step != nullptr) {
    Step(std::string("the code belongs to: ") + step->step);
    if (step->card_touched) {
      Step(
          "the card may be partly written: run the same zul issue again once the cause is "
          "fixed (issuing clears the old objects first)");
    } else {
      Step("the card was not changed");
    }
  } else {
    Step("the card may be partly written: run the same zul issue again once the cause is fixed");
  }
  const std::string log = TodaysLog(o);
  if (log.empty()) {
    Step("no log was kept: run again with --log-dir DIR for the library's log of each step");
  } else {
    Step("the library's log of the failed step: " + log);
  }
}

// 0 with the options filled, else the exit status.
int DiagnosisSetup(const Options& o, zul_tool::DiagnosisOptions* d, std::string* pin) {
  // Checked first, so a missing configuration ends the command before the log directory is
  // prepared or a PIN is asked for.
  if (!Configuration(o, &d->config)) return kExitUsage;
  d->raw = o.raw();
  d->objects = o.Has("--objects");
  d->log_dir = Value(o, "--log-dir");
  // The library prepares its own log directory, as for a host.
  if (d->log_dir != nullptr) d->log_prepared = ZUL_InitLogFile(d->log_dir->c_str());
  // --pin-fd alone is enough to ask for a login. With neither option no PIN is read and d->pin
  // keeps its initial value.
  if (o.Has("--login") || o.Has("--pin-fd")) {
    if (!GetPin(o, pin)) return kExitUsage;
    // Stores the pointer, not the text, so the caller's string has to live until the report has
    // returned.
    d->pin = pin;
  }
  return 0;
}

// Runs one of the diagnosis reports; the PIN, when one was read, is wiped after.
int RunDiagnosis(const Options& o, int (*report)(const zul_tool::DiagnosisOptions&)) {
  // No Session is opened here, so a configuration that ZUL_DllInitialize refuses does not stop the
  // report before it begins. `pin` lives in this function because `d` points to it.
  zul_tool::DiagnosisOptions d;
  std::string pin;
  if (int e = DiagnosisSetup(o, &d, &pin)) return e;
  const int rc = report(d);
  zul_tool::WipeString(&pin);
  return rc;
}

}  // namespace

int CmdEquipid(const Options& o) {
  Session s(o);
  if (int e = s.Open()) return e;
  char id[64] = {};
  // `length` goes in as the room available and comes back as the size of the answer. It is clipped
  // again after the call so that the string cannot read past the buffer.
  uint32_t length = sizeof id - 1;
  const uint32_t rc = ZUL_AppGetEquipID(id, &length);
  if (rc != 0) return Failed(o, "ZUL_AppGetEquipID", rc);
  if (length > sizeof id - 1) length = sizeof id - 1;
  PrintLine(std::string(id, length));
  return kExitOk;
}

int CmdLogin(const Options& o) {
  uint32_t algorithm = 1;
  // Options are checked before the session opens, so a mistyped number costs no loading of
  // providers. The PIN is asked for only after Open succeeds, so nobody types it for a set-up that
  // cannot start.
  if (!Algorithm(o, &algorithm)) return kExitUsage;
  Session s(o);
  if (int e = s.Open()) return e;
  std::string pin;
  if (!GetPin(o, &pin)) return kExitUsage;
  std::vector<char> cert(12000);
  uint32_t cert_length = static_cast<uint32_t>(cert.size());
  char device[128] = {};
  uint32_t device_length = sizeof device;
  uint32_t algorithm_id = 0;
  const uint32_t rc = ZUL_AppLoginVerify(algorithm, pin.c_str(), cert.data(), &cert_length, device,
                                         &device_length, &algorithm_id);
  // Wiped before `rc` is looked at, so that the failure path leaves no copy in `pin` either.
  zul_tool::WipeString(&pin);
  if (rc != 0) return Failed(o, "ZUL_AppLoginVerify", rc);
  if (device_length >= sizeof device) device_length = sizeof device - 1;
  std::printf("login verified\ndevice number: ");
  // The device number is a library text in code page 936 and needs converting, unlike the plain
  // ASCII around it.
  zul_tool::WriteText(stdout, std::string(device, device_length), Encoding::kCodePage936, o.raw());
  std::printf("\nalgorithm ID: %lx\n", static_cast<unsigned long>(algorithm_id));
  // The result is already printed by now; a file that cannot be written still turns the exit
  // status into a failure.
  if (const std::string* out = Value(o, "--cert-out")) {
    if (cert_length > cert.size()) cert_length = static_cast<uint32_t>(cert.size());
    if (!WriteFileOrFail(*out, std::string(cert.data(), cert_length) + "\n")) return kExitFailed;
  }
  return kExitOk;
}

int CmdSign(const Options& o) {
  uint32_t algorithm = 1;
  if (!Algorithm(o, &algorithm)) return kExitUsage;
  Bytes data;
  // Read before the session opens, so an unreadable file is reported without touching the token.
  // args[0] exists because the command table demands one argument.
  if (!ReadFileOrFail(o.args[0], &data)) return kExitUsage;
  Session s(o);
  if (int e = s.Open()) return e;
  std::string pin;
  if (!GetPin(o, &pin)) return kExitUsage;
  char signature[1024] = {};
  uint32_t length = sizeof signature;
  const uint32_t rc = ZUL_AppSignData(algorithm, pin.c_str(), data.data(),
                                      static_cast<uint32_t>(data.size()), signature, &length);
  zul_tool::WipeString(&pin);
  if (rc != 0) return Failed(o, "ZUL_AppSignData", rc);
  if (length > sizeof signature) length = sizeof signature;
  return Answer(o, std::string(signature, length));
}

int CmdCert(const Options& o) {
  uint32_t algorithm = 1;
  if (!Algorithm(o, &algorithm)) return kExitUsage;
  Session s(o);
  if (int e = s.Open()) return e;
  std::vector<char> cert(12000);
  uint32_t length = static_cast<uint32_t>(cert.size());
  const uint32_t rc = ZUL_AppGetSignCert(algorithm, cert.data(), &length);
  if (rc != 0) return Failed(o, "ZUL_AppGetSignCert", rc);
  if (length > cert.size()) length = static_cast<uint32_t>(cert.size());
  return Answer(o, std::string(cert.data(), length));
}

int CmdIssue(const Options& o) {
  uint32_t algorithm = 1;
  if (!Algorithm(o, &algorithm)) return kExitUsage;
  // The order is fixed: text[i] holds the input named by kInputs[i], and ZUL_AppWriteCard takes
  // them in this order. Moving an entry would hand over, say, the encryption certificate as the
  // signing one.
  const char* const kInputs[] = {"--sign-cert", "--enc-cert", "--ca-cert", "--kms", "--envelope"};
  // The parser treats these options as optional, so the need for all five is enforced here. The
  // check also makes the dereference of Value in the reading loop valid.
  for (const char* input : kInputs) {
    if (Value(o, input) == nullptr) return UsageError(o, std::string(input) + " is needed");
  }
  std::string text[5];
  Step("reading the five inputs");
  for (int i = 0; i < 5; ++i) {
    // All five inputs are converted before the providers load or the PIN is asked for, so a bad
    // file ends the command while the card is still untouched.
    if (!CertificateArgument(*Value(o, kInputs[i]), &text[i])) return kExitUsage;
  }
  Session s(o);
  Step("loading the providers");
  if (int e = s.Open()) return e;
  std::string pin;
  if (!GetPin(o, &pin)) return kExitUsage;
  Step("writing the card (ZUL_AppWriteCard)");
  // Lengths leave out the terminating null of the strings.
  auto len = [](const std::string& t) { return static_cast<uint32_t>(t.size()); };
  const uint32_t rc = ZUL_AppWriteCard(
      algorithm, pin.c_str(), text[0].c_str(), len(text[0]), text[1].c_str(), len(text[1]),
      text[2].c_str(), len(text[2]), text[3].c_str(), len(text[3]), text[4].c_str(), len(text[4]));
  zul_tool::WipeString(&pin);
  if (rc != 0) {
    Failed(o, "ZUL_AppWriteCard", rc);
    // Called after Failed, so the explanation follows the code it explains.
    ExplainIssueFailure(o, rc);
    return kExitFailed;
  }
  Step("card issued");
  return kExitOk;
}

// --- diagnosis ----------------------------------------------------------------

int CmdProviders(const Options& o) { return RunDiagnosis(o, zul_tool::DiagnoseProviders); }
int CmdTokens(const Options& o) { return RunDiagnosis(o, zul_tool::DiagnoseTokens); }
int CmdDoctor(const Options& o) { return RunDiagnosis(o, zul_tool::Doctor); }

}  // namespace zul_tool::cli
