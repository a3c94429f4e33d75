// zul: a command-line host of the ROZEDORIVez library. Every export it calls
// goes through the public header and the shared library; see `zul help`.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "ROZEDORIVez.h"
#include "diagnose.h"
#include "host_version.h"
#include "issuing.h"
#include "items.h"
#include "pin.h"
#include "text.h"

// The file version that ZUL_GetDllVersion reports for this host on Linux
// (Windows: zul.rc).
ROZEDORIVEZ_HOST_VERSION(ZUL_TOOL_VERSION_MAJOR, ZUL_TOOL_VERSION_MINOR, ZUL_TOOL_VERSION_PATCH, 0);

namespace {

using zul_tool::Bytes;
using zul_tool::Encoding;

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // an export or a check failed
constexpr int kExitUsage = 2;   // bad command line or input file

constexpr uint32_t kModeBase64 = 0x10000;
constexpr uint32_t kModeHex = 0x20000;
constexpr uint32_t kUtf8Bit = 0x400;

// --- the command line ---------------------------------------------------------

struct OptionInfo {
  const char* name;
  const char* value;  // the value's name, or null for a flag
  const char* help;
};

const OptionInfo kOptions[] = {
    {"--config", "STRING",
     "provider configuration: library|algorithm ID (hex)|application|container|tail, entries "
     "separated by ! (else ZUL_CONFIG)"},
    {"--log-dir", "DIR", "the library's daily log in DIR/LOG/"},
    {"--alg", "N", "algorithm selection word (default 1: RSA 1024)"},
    {"--pin-fd", "N", "read the PIN from descriptor N (else ZUL_PIN, else the terminal)"},
    {"--login", nullptr, "log in with the PIN (--pin-fd, ZUL_PIN or the terminal)"},
    {"--raw", nullptr, "write library texts unchanged (code page 936)"},
    {"--item", "N|NAME", "the item, by number or name (zul items)"},
    {"--all", nullptr, "every item that answers, as a table"},
    {"--utf8", nullptr, "names in UTF-8 rather than code page 936"},
    {"--hex", nullptr, "the answer as hexadecimal (the library's form)"},
    {"--base64", nullptr, "the answer as Base64 (the library's form)"},
    {"--out", "FILE", "write the result to FILE rather than standard output"},
    {"--length", "N", "the original length: strip the padding of the last block"},
    {"--cert-out", "FILE", "also write the signing certificate (Base64) to FILE"},
    {"--serial", "S", "the token's serial number (up to 16 characters)"},
    {"--provider", "LIB", "the provider library as configured (its first 7 characters count)"},
    {"--id", "ID", "the equipment ID: 1 to 16 letters and digits"},
    {"--sign-cert", "FILE", "the signing certificate"},
    {"--enc-cert", "FILE", "the encryption certificate"},
    {"--ca-cert", "FILE", "the CA certificate"},
    {"--kms", "FILE", "the KMS certificate or its RSA public key"},
    {"--envelope", "FILE", "the key envelope from the KMS"},
    {"--objects", nullptr, "list the objects under the configured container names"},
    {"--help", nullptr, "this help"},
};

const OptionInfo* FindOption(const std::string& name) {
  for (const OptionInfo& o : kOptions) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

struct Options {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> values;  // flags hold ""
  bool Has(const char* name) const { return values.count(name) != 0; }
  bool raw() const { return Has("--raw"); }
};

const std::string* Value(const Options& o, const char* name) {
  auto it = o.values.find(name);
  return it == o.values.end() ? nullptr : &it->second;
}

struct Command {
  const char* name;
  const char* synopsis;  // after "zul NAME"
  int min_args, max_args;
  const char* summary;
  const char* const* options;  // null-terminated
  const char* details;         // more lines of help, or null
  int (*run)(const Options&);
};

const Command* FindCommand(const std::string& name);

void PrintCommandUsage(FILE* f, const Command& c) {
  std::fprintf(f, "usage: zul %s%s%s\n", c.name, *c.synopsis != '\0' ? " " : "", c.synopsis);
}

int CommandHelp(const Command& c) {
  PrintCommandUsage(stdout, c);
  std::printf("\n%s\n", c.summary);
  if (c.details != nullptr) std::printf("\n%s", c.details);
  if (*c.options != nullptr) {
    std::printf("\nOptions:\n");
    for (const char* const* n = c.options; *n != nullptr; ++n) {
      const OptionInfo* known = FindOption(*n);
      if (known == nullptr) continue;
      std::string left = known->name;
      if (known->value != nullptr) left += std::string(" ") + known->value;
      std::printf("  %-20s %s\n", left.c_str(), known->help);
    }
  }
  return kExitOk;
}

// A usage error: what is wrong, the command's one-line usage, where to read more.
int UsageError(const Options& o, const std::string& error) {
  std::fflush(stdout);
  const Command* c = FindCommand(o.command);
  if (c == nullptr) {
    std::fprintf(stderr, "zul: %s\nTry 'zul help'.\n", error.c_str());
    return kExitUsage;
  }
  std::fprintf(stderr, "zul %s: %s\n", c->name, error.c_str());
  PrintCommandUsage(stderr, *c);
  std::fprintf(stderr, "Try 'zul help %s'.\n", c->name);
  return kExitUsage;
}

bool Allowed(const Command& c, const std::string& name) {
  if (name == "--help") return true;
  for (const char* const* n = c.options; *n != nullptr; ++n) {
    if (name == *n) return true;
  }
  return false;
}

// Parses the arguments after the command name. Empty on success, else the
// error to report.
std::string ParseArguments(const Command& c, int argc, char** argv, Options* o) {
  bool options_end = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (options_end || a == "-" || a.empty() || a[0] != '-') {
      o->args.push_back(a);
      continue;
    }
    if (a == "--") {
      options_end = true;
      continue;
    }
    if (a == "-h") a = "--help";
    std::string value;
    const size_t eq = a.find('=');
    const bool inline_value = a.compare(0, 2, "--") == 0 && eq != std::string::npos;
    if (inline_value) {
      value = a.substr(eq + 1);
      a.resize(eq);
    }
    if (a == "--pin") return "a PIN is never given on the command line: use ZUL_PIN or --pin-fd";
    const OptionInfo* known = FindOption(a);
    if (known == nullptr) return "unknown option " + a;
    if (!Allowed(c, a)) return "option " + a + " does not apply to " + c.name;
    if (o->values.count(a) != 0) return "option " + a + " is given twice";
    if (known->value == nullptr) {
      if (inline_value) return "option " + a + " takes no value";
    } else if (!inline_value) {
      if (i + 1 >= argc) return "option " + a + " needs a value (" + known->value + ")";
      value = argv[++i];
    }
    o->values[a] = value;
  }
  if (o->Has("--help")) return std::string();
  if (static_cast<int>(o->args.size()) < c.min_args) {
    return c.min_args == 1 ? "missing argument" : "missing arguments";
  }
  if (static_cast<int>(o->args.size()) > c.max_args) {
    return "unexpected argument " + o->args[static_cast<size_t>(c.max_args)];
  }
  return std::string();
}

// "zul: <what> failed: 0x00270000 [输入错]" on standard error.
int Failed(const Options& o, const char* what, uint32_t code) {
  std::fflush(stdout);
  std::fprintf(stderr, "zul: %s failed: 0x%08lx ", what, static_cast<unsigned long>(code));
  zul_tool::WriteText(stderr, ZUL_GetErrInfo(code), Encoding::kCodePage936, o.raw());
  std::fputs("\n", stderr);
  return kExitFailed;
}

void PrintLine(const std::string& s) { std::printf("%s\n", s.c_str()); }

// Step messages of long operations go to standard error, so that standard
// output stays the answer alone.
void Step(const std::string& text) {
  std::fprintf(stderr, "zul: %s\n", text.c_str());
  std::fflush(stderr);
}

bool ReadFileOrFail(const std::string& path, Bytes* data) {
  if (!zul_tool::ReadInput(path, data)) {
    std::fprintf(stderr, "zul: cannot read %s\n", path.c_str());
    return false;
  }
  return true;
}

bool WriteFileOrFail(const std::string& path, const std::string& text) {
  if (!zul_tool::WriteOutput(path, reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
    std::fprintf(stderr, "zul: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// A one-line answer: to --out FILE when given, else to standard output.
int Answer(const Options& o, const std::string& text) {
  if (const std::string* out = Value(o, "--out")) {
    return WriteFileOrFail(*out, text + "\n") ? kExitOk : kExitFailed;
  }
  PrintLine(text);
  return kExitOk;
}

// --- commands without a token -------------------------------------------

int CmdVersion(const Options&) {
  std::printf("zul %s\n", ZUL_TOOL_VERSION);
  char text[64] = {};
  const uint32_t rc = ZUL_GetDllVersion(text);
  if (rc == 0) {
    std::printf("host file version (ZUL_GetDllVersion): %s\n", text);
  } else {
    std::printf("host file version (ZUL_GetDllVersion): not readable (0x%08lx)\n",
                static_cast<unsigned long>(rc));
  }
  return kExitOk;
}

int CmdErrtext(const Options& o) {
  uint32_t code = 0;
  if (!zul_tool::ParseNumber(o.args[0], &code)) {
    return UsageError(o, "the code is decimal or hexadecimal after 0x, not " + o.args[0]);
  }
  zul_tool::WriteText(stdout, ZUL_GetErrInfo(code), Encoding::kCodePage936, o.raw());
  if (!o.raw()) std::fputs("\n", stdout);
  return kExitOk;
}

int CmdItems(const Options&) {
  for (const zul_tool::ItemName* n = zul_tool::kItemNames; n->name != nullptr; ++n) {
    std::string notes = n->binary ? "bytes" : "";
    if (n->note != nullptr) notes += (notes.empty() ? "" : "; ") + std::string(n->note);
    if (notes.empty()) {
      std::printf("%4lu  %s\n", static_cast<unsigned long>(n->item), n->name);
    } else {
      std::printf("%4lu  %-28s (%s)\n", static_cast<unsigned long>(n->item), n->name,
                  notes.c_str());
    }
  }
  std::printf(" %lu+i subject.ou[i]                (the subject's i-th unit, i from 0)\n",
              static_cast<unsigned long>(zul_tool::kFirstSubjectUnitItem));
  return kExitOk;
}

bool CertificateArgument(const std::string& path, std::string* text) {
  Bytes file;
  if (!ReadFileOrFail(path, &file)) return false;
  std::string error;
  if (!zul_tool::ToBareBase64(file, text, &error)) {
    std::fprintf(stderr, "zul: %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

// One answer of ZUL_GetCertInfo; the code on failure.
uint32_t GetItem(const std::string& cert, uint32_t item, std::string* answer) {
  std::vector<uint8_t> out(4096);
  uint32_t length = static_cast<uint32_t>(out.size());
  const uint32_t rc =
      ZUL_GetCertInfo(cert.data(), static_cast<uint32_t>(cert.size()), item, out.data(), &length);
  if (rc != 0) return rc;
  if (length > out.size()) length = static_cast<uint32_t>(out.size());
  answer->assign(reinterpret_cast<const char*>(out.data()), length);
  return 0;
}

// How an answer is shown: bytes as hexadecimal, texts converted.
void ShowAnswer(const Options& o, uint32_t item, const std::string& answer) {
  const bool encoded = o.Has("--hex") || o.Has("--base64");
  if (o.raw()) {
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    return;
  }
  if (!encoded && zul_tool::ItemIsBinary(item)) {
    PrintLine(zul_tool::ToHex(reinterpret_cast<const uint8_t*>(answer.data()), answer.size()));
    return;
  }
  zul_tool::WriteText(stdout, answer,
                      o.Has("--utf8") && !encoded ? Encoding::kUtf8 : Encoding::kCodePage936,
                      false);
  std::fputs("\n", stdout);
}

bool AllZero(const std::string& s) {
  for (char c : s) {
    if (c != '\0') return false;
  }
  return true;
}

int CmdCertinfo(const Options& o) {
  if (o.Has("--hex") && o.Has("--base64"))
    return UsageError(o, "--hex and --base64 exclude each other");
  const std::string* item_text = Value(o, "--item");
  if (o.Has("--all") && item_text != nullptr) {
    return UsageError(o, "--all and --item exclude each other");
  }
  if (!o.Has("--all") && item_text == nullptr) {
    return UsageError(o, "give --item N|NAME or --all (zul items lists the names)");
  }
  uint32_t item = 0;
  if (item_text != nullptr) {
    if (zul_tool::IsNumberOnlyName(item_text->c_str(), &item) ||
        (zul_tool::LookUpItem(item_text->c_str(), &item) &&
         zul_tool::NumberOnlyItem(item) != nullptr)) {
      return UsageError(o, "item " + *item_text +
                               " answers only with a number, which ZUL_GetCertInfo does not "
                               "return");
    }
    if (!zul_tool::LookUpItem(item_text->c_str(), &item)) {
      return UsageError(o, "unknown item " + *item_text + " (zul items lists the names)");
    }
  }
  std::string cert;
  if (!CertificateArgument(o.args[0], &cert)) return kExitUsage;
  uint32_t flags = o.Has("--utf8") ? kUtf8Bit : 0;
  if (o.Has("--hex")) flags |= kModeHex;
  if (o.Has("--base64")) flags |= kModeBase64;

  if (o.Has("--all")) {
    int status = kExitOk;
    for (uint32_t n = 1; n < 512; ++n) {
      std::string answer;
      const uint32_t rc = GetItem(cert, n | flags, &answer);
      if (rc != 0) {
        // One item that cannot be answered (a name without a code-page
        // form, say) does not hide the others.
        std::fflush(stdout);
        std::fprintf(stderr, "%4lu  item failed: 0x%08lx ", static_cast<unsigned long>(n),
                     static_cast<unsigned long>(rc));
        zul_tool::WriteText(stderr, ZUL_GetErrInfo(rc), Encoding::kCodePage936, o.raw());
        std::fputs("\n", stderr);
        status = kExitFailed;
        continue;
      }
      // Key identifiers answer 20 zero bytes when the extension is absent.
      if (answer.empty() || ((n == 75 || n == 76) && AllZero(answer))) continue;
      std::string name;
      if (const char* known = zul_tool::ItemNameOf(n)) {
        name = known;
      } else if (n >= zul_tool::kFirstSubjectUnitItem &&
                 n < zul_tool::kFirstSubjectUnitItem + zul_tool::kSubjectUnitItems) {
        name = "subject.ou[" + std::to_string(n - zul_tool::kFirstSubjectUnitItem) + "]";
      }
      std::printf("%4lu  %-28s ", static_cast<unsigned long>(n), name.c_str());
      if (o.raw()) {
        // Still one line per item.
        std::fwrite(answer.data(), 1, answer.size(), stdout);
        std::fputs("\n", stdout);
      } else {
        ShowAnswer(o, n, answer);
      }
    }
    return status;
  }

  std::string answer;
  const uint32_t rc = GetItem(cert, item | flags, &answer);
  if (rc != 0) return Failed(o, "ZUL_GetCertInfo", rc);
  ShowAnswer(o, item, answer);
  return kExitOk;
}

int CmdPack(const Options& o) {
  Bytes data;
  if (!ReadFileOrFail(o.args[0], &data)) return kExitUsage;
  if (data.size() > 0x3FFFFFF0u) return UsageError(o, "input too large to pack");
  std::vector<char> out(2 * data.size() + 64);
  uint32_t length = static_cast<uint32_t>(out.size());
  const uint32_t rc =
      ZUL_AppPackData(data.data(), static_cast<uint32_t>(data.size()), out.data(), &length);
  if (rc != 0) return Failed(o, "ZUL_AppPackData", rc);
  return Answer(o, std::string(out.data(), length));
}

int CmdUnpack(const Options& o) {
  uint32_t n = 0;
  const std::string* length_text = Value(o, "--length");
  if (length_text != nullptr && !zul_tool::ParseNumber(*length_text, &n)) {
    return UsageError(o, "--length needs a number, not " + *length_text);
  }
  Bytes file;
  if (!ReadFileOrFail(o.args[0], &file)) return kExitUsage;
  std::string text;
  for (uint8_t c : file) {
    if (c != ' ' && c != '\r' && c != '\n' && c != '\t') text.push_back(static_cast<char>(c));
  }
  Bytes plain;
  const uint32_t rc = zul_tool::Unpack(text, &plain);
  if (rc != 0) return Failed(o, "unpacking", rc);
  if (length_text != nullptr) {
    if (n > plain.size() || plain.size() - n >= 8) {
      return UsageError(o, "--length must be the original length (within the last block)");
    }
    plain.resize(n);
  }
  const std::string* out = Value(o, "--out");
  if (!zul_tool::WriteOutput(out ? *out : "-", plain.data(), plain.size())) {
    std::fprintf(stderr, "zul: cannot write the output\n");
    return kExitFailed;
  }
  return kExitOk;
}

int CmdLabel(const Options& o) {
  const std::string* serial = Value(o, "--serial");
  const std::string* provider = Value(o, "--provider");
  const std::string* id = Value(o, "--id");
  if (serial == nullptr || provider == nullptr || id == nullptr) {
    return UsageError(o, "--serial, --provider and --id are all needed");
  }
  std::string label;
  const uint32_t rc = zul_tool::MakeEquipmentLabel(*serial, *provider, *id, &label);
  if (rc != 0) return Failed(o, "making the label", rc);
  PrintLine(label);
  return kExitOk;
}

// --- commands with a token -------------------------------------------------

// The configuration string: --config, else ZUL_CONFIG. False (and a message)
// when there is none.
bool Configuration(const Options& o, std::string* config) {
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
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += sep;
  const std::time_t t = std::time(nullptr);
  const std::tm* local = std::localtime(&t);
  char name[32] = {};
  if (local != nullptr) std::strftime(name, sizeof name, "log_%Y%m%d.txt", local);
  return path + "LOG" + sep + name;
}

// Log directory, then the configuration; ZUL_DllFinalize when it goes away.
class Session {
 public:
  explicit Session(const Options& o) : o_(o) {}
  ~Session() {
    if (initialised_) ZUL_DllFinalize();
  }
  // 0 on success, else the exit status to return.
  int Open() {
    if (const std::string* dir = Value(o_, "--log-dir")) {
      const uint32_t r = ZUL_InitLogFile(dir->c_str());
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
      Failed(o_, "ZUL_DllInitialize", rc);
      if (rc == 0x110000) {
        std::fprintf(stderr, "zul: 'zul providers' shows why each provider does not load\n");
      }
      return kExitFailed;
    }
    initialised_ = true;
    return 0;
  }

 private:
  const Options& o_;
  bool initialised_ = false;
};

// The selection word; false (usage error reported) when --alg is no number.
bool Algorithm(const Options& o, uint32_t* algorithm) {
  *algorithm = 1;
  const std::string* v = Value(o, "--alg");
  if (v == nullptr || zul_tool::ParseNumber(*v, algorithm)) return true;
  UsageError(o, "--alg needs a number, not " + *v);
  return false;
}

bool GetPin(const Options& o, std::string* pin) {
  int fd = -1;
  if (const std::string* v = Value(o, "--pin-fd")) {
    uint32_t n = 0;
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

int CmdEquipid(const Options& o) {
  Session s(o);
  if (int e = s.Open()) return e;
  char id[64] = {};
  uint32_t length = sizeof id - 1;
  const uint32_t rc = ZUL_AppGetEquipID(id, &length);
  if (rc != 0) return Failed(o, "ZUL_AppGetEquipID", rc);
  if (length > sizeof id - 1) length = sizeof id - 1;
  PrintLine(std::string(id, length));
  return kExitOk;
}

int CmdLogin(const Options& o) {
  uint32_t algorithm = 1;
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
  zul_tool::WipeString(&pin);
  if (rc != 0) return Failed(o, "ZUL_AppLoginVerify", rc);
  if (device_length >= sizeof device) device_length = sizeof device - 1;
  std::printf("login verified\ndevice number: ");
  zul_tool::WriteText(stdout, std::string(device, device_length), Encoding::kCodePage936, o.raw());
  std::printf("\nalgorithm ID: %lx\n", static_cast<unsigned long>(algorithm_id));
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

// Which step of card issuing a result code comes from, told by its category,
// and whether the card may have been changed before it.
struct IssueStep {
  uint32_t category;
  const char* step;
  bool card_touched;
};

const IssueStep kIssueSteps[] = {
    {0x040000, "decoding the five inputs from Base64 (before any token call)", false},
    {0x270000, "checking the inputs (a malformed certificate, key or container name)", true},
    {0x020000, "reading a certificate's public key or key identifier", true},
    {0x100000, "finding a token (Crypt_OpenSessionLogin)", false},
    {0x240000, "finding a token (Crypt_OpenSessionLogin)", false},
    {0x7d0000, "finding a token (Crypt_OpenSessionLogin)", false},
    {0x160000, "opening the session (Crypt_OpenSessionLogin)", false},
    {0x170000, "opening the session (Crypt_OpenSessionLogin)", false},
    {0x180000, "opening the session (Crypt_OpenSessionLogin)", false},
    {0x190000, "opening the session (Crypt_OpenSessionLogin)", false},
    {0x600000, "opening the session (Crypt_OpenSessionLogin)", false},
    {0x380000, "choosing the configuration (Crypt_OpenSessionLogin)", false},
    {0x390000, "choosing the configuration (Crypt_OpenSessionLogin)", false},
    {0x610000, "logging in with the PIN (Crypt_OpenSessionLogin)", false},
    {0x6f0000, "finding objects on the card (Crypt_ReWriteCard)", true},
    {0x700000, "finding objects on the card (Crypt_ReWriteCard)", true},
    {0x6e0000, "finding objects on the card (Crypt_ReWriteCard)", true},
    {0x220000, "finding one object under its label (Crypt_ReWriteCard, Crypt_CertKeyCoVerify)",
     true},
    {0x760000, "clearing the old objects (Crypt_ClearRsaObjects)", true},
    {0x770000, "updating the signing key's attributes (UpdateKeyUsage, SetKeyIDAttribute)", true},
    {0x710000, "writing a certificate or the encryption key pair (Crypt_ReWriteCard)", true},
    {0x200000, "opening the key envelope (Crypt_ReWriteCard)", true},
    {0x2b0000, "opening the key envelope (Crypt_ReWriteCard)", true},
    {0x1d0000, "opening the key envelope (Crypt_ReWriteCard)", true},
    {0x1c0000, "opening the key envelope (Crypt_ReWriteCard)", true},
    {0x3d0000, "opening the key envelope (Crypt_ReWriteCard)", true},
    {0x450000, "opening the key envelope (Crypt_ReWriteCard)", true},
    {0x460000, "opening the key envelope or checking a certificate's key", true},
    {0x030000, "reading a key or the key envelope (DER)", true},
    {0x750000, "decrypting on the token (key envelope or the certificate check)", true},
    {0x740000, "decrypting on the token (key envelope or the certificate check)", true},
    {0x7b0000, "decrypting on the token (key envelope)", true},
    {0x7c0000, "decrypting on the token (key envelope)", true},
    {0x720000, "signing on the token (checking the signing certificate, Crypt_CertKeyCoVerify)",
     true},
    {0x730000, "signing on the token (checking the signing certificate, Crypt_CertKeyCoVerify)",
     true},
    {0x680000, "reading a certificate back from the card (Crypt_CertKeyCoVerify)", true},
    {0x2a0000,
     "checking each certificate against its key pair (Crypt_CertKeyCoVerify, or the envelope's "
     "key against the encryption certificate)",
     true},
    {0x290000, "a buffer of the card writing was too small", true},
    {0x620000, "logging out at the end (Crypt_WriteCardFinal)", true},
    {0x630000, "closing the session at the end (Crypt_WriteCardFinal)", true},
};

void ExplainIssueFailure(const Options& o, uint32_t code) {
  const uint32_t category = code & 0xFF0000u;
  const IssueStep* step = nullptr;
  for (const IssueStep& s : kIssueSteps) {
    if (s.category == category) step = &s;
  }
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

int CmdIssue(const Options& o) {
  uint32_t algorithm = 1;
  if (!Algorithm(o, &algorithm)) return kExitUsage;
  const char* const kInputs[] = {"--sign-cert", "--enc-cert", "--ca-cert", "--kms", "--envelope"};
  for (const char* input : kInputs) {
    if (Value(o, input) == nullptr) return UsageError(o, std::string(input) + " is needed");
  }
  std::string text[5];
  Step("reading the five inputs");
  for (int i = 0; i < 5; ++i) {
    if (!CertificateArgument(*Value(o, kInputs[i]), &text[i])) return kExitUsage;
  }
  Session s(o);
  Step("loading the providers");
  if (int e = s.Open()) return e;
  std::string pin;
  if (!GetPin(o, &pin)) return kExitUsage;
  Step("writing the card (ZUL_AppWriteCard)");
  auto len = [](const std::string& t) { return static_cast<uint32_t>(t.size()); };
  const uint32_t rc = ZUL_AppWriteCard(
      algorithm, pin.c_str(), text[0].c_str(), len(text[0]), text[1].c_str(), len(text[1]),
      text[2].c_str(), len(text[2]), text[3].c_str(), len(text[3]), text[4].c_str(), len(text[4]));
  zul_tool::WipeString(&pin);
  if (rc != 0) {
    Failed(o, "ZUL_AppWriteCard", rc);
    ExplainIssueFailure(o, rc);
    return kExitFailed;
  }
  Step("card issued");
  return kExitOk;
}

// --- diagnosis ----------------------------------------------------------------

// 0 with the options filled, else the exit status.
int DiagnosisSetup(const Options& o, zul_tool::DiagnosisOptions* d, std::string* pin) {
  if (!Configuration(o, &d->config)) return kExitUsage;
  d->raw = o.raw();
  d->objects = o.Has("--objects");
  d->log_dir = Value(o, "--log-dir");
  // The library prepares its own log directory, as for a host.
  if (d->log_dir != nullptr) d->log_prepared = ZUL_InitLogFile(d->log_dir->c_str());
  if (o.Has("--login") || o.Has("--pin-fd")) {
    if (!GetPin(o, pin)) return kExitUsage;
    d->pin = pin;
  }
  return 0;
}

// Runs one of the diagnosis reports; the PIN, when one was read, is wiped after.
int RunDiagnosis(const Options& o, int (*report)(const zul_tool::DiagnosisOptions&)) {
  zul_tool::DiagnosisOptions d;
  std::string pin;
  if (int e = DiagnosisSetup(o, &d, &pin)) return e;
  const int rc = report(d);
  zul_tool::WipeString(&pin);
  return rc;
}

int CmdProviders(const Options& o) { return RunDiagnosis(o, zul_tool::DiagnoseProviders); }
int CmdTokens(const Options& o) { return RunDiagnosis(o, zul_tool::DiagnoseTokens); }
int CmdDoctor(const Options& o) { return RunDiagnosis(o, zul_tool::Doctor); }

int CmdHelp(const Options& o);

// --- the command table ----------------------------------------------------------

const char* const kNoOptions[] = {nullptr};
const char* const kRawOnly[] = {"--raw", nullptr};
const char* const kCertinfoOptions[] = {"--item",   "--all", "--utf8", "--hex",
                                        "--base64", "--raw", nullptr};
const char* const kPackOptions[] = {"--out", "--raw", nullptr};
const char* const kUnpackOptions[] = {"--length", "--out", "--raw", nullptr};
const char* const kLabelOptions[] = {"--serial", "--provider", "--id", "--raw", nullptr};
const char* const kEquipidOptions[] = {"--config", "--log-dir", "--raw", nullptr};
const char* const kLoginOptions[] = {"--config",   "--log-dir", "--alg", "--pin-fd",
                                     "--cert-out", "--raw",     nullptr};
const char* const kSignOptions[] = {"--config", "--log-dir", "--alg", "--pin-fd",
                                    "--out",    "--raw",     nullptr};
const char* const kCertOptions[] = {"--config", "--log-dir", "--alg", "--out", "--raw", nullptr};
const char* const kIssueOptions[] = {"--config",    "--log-dir",  "--alg",     "--pin-fd",
                                     "--sign-cert", "--enc-cert", "--ca-cert", "--kms",
                                     "--envelope",  "--raw",      nullptr};
const char* const kProvidersOptions[] = {"--config", "--raw", nullptr};
const char* const kTokensOptions[] = {"--config", "--objects", "--login",
                                      "--pin-fd", "--raw",     nullptr};
const char* const kDoctorOptions[] = {"--config", "--log-dir", "--login",
                                      "--pin-fd", "--raw",     nullptr};

const Command kCommands[] = {
    {"help", "[COMMAND]", 0, 1, "The commands, or the help of one command.", kNoOptions, nullptr,
     CmdHelp},
    {"version", "", 0, 0, "The tool's version and ZUL_GetDllVersion for this host.", kNoOptions,
     nullptr, CmdVersion},
    {"errtext", "CODE [--raw]", 1, 1,
     "The text of a result code (ZUL_GetErrInfo). CODE is decimal, or hexadecimal after 0x.",
     kRawOnly, nullptr, CmdErrtext},
    {"certinfo", "FILE (--item N|NAME | --all) [--utf8] [--hex|--base64] [--raw]", 1, 1,
     "One field of a certificate (ZUL_GetCertInfo), or every field that answers.", kCertinfoOptions,
     "FILE is PEM (with or without header lines), Base64 or DER. Bytes are shown as\n"
     "hexadecimal, texts in the terminal's encoding.\n",
     CmdCertinfo},
    {"items", "", 0, 0, "The certificate items that answer through ZUL_GetCertInfo.", kNoOptions,
     "Items that answer only with a number (version 0, key usage 44, 73, ca 80,\n"
     "86) give nothing through the export and are not listed.\n",
     CmdItems},
    {"pack", "FILE|- [--out FILE] [--raw]", 1, 1,
     "Packed text of a file's bytes (ZUL_AppPackData).", kPackOptions, nullptr, CmdPack},
    {"unpack", "FILE|- [--length N] [--out FILE] [--raw]", 1, 1,
     "The bytes of packed text: whole blocks, or the first N bytes (the receiving side).",
     kUnpackOptions, nullptr, CmdUnpack},
    {"label", "--serial S --provider LIB --id ID [--raw]", 0, 0,
     "The 32-character token label that carries an equipment ID (the issuing side).", kLabelOptions,
     nullptr, CmdLabel},
    {"equipid", "[--config STRING] [--log-dir DIR] [--raw]", 0, 0,
     "The token's equipment ID (ZUL_AppGetEquipID).", kEquipidOptions, nullptr, CmdEquipid},
    {"login", "[--config STRING] [--log-dir DIR] [--alg N] [--pin-fd N] [--cert-out FILE] [--raw]",
     0, 0, "Prove the operator's PIN (ZUL_AppLoginVerify): device number and algorithm ID.",
     kLoginOptions, nullptr, CmdLogin},
    {"sign", "FILE|- [--config STRING] [--log-dir DIR] [--alg N] [--pin-fd N] [--out FILE] [--raw]",
     1, 1, "Sign a file's bytes (ZUL_AppSignData): a Base64 signature (SHA-1, PKCS#1 v1.5).",
     kSignOptions, nullptr, CmdSign},
    {"cert", "[--config STRING] [--log-dir DIR] [--alg N] [--out FILE] [--raw]", 0, 0,
     "The signing certificate as Base64 (ZUL_AppGetSignCert).", kCertOptions, nullptr, CmdCert},
    {"issue",
     "--sign-cert F --enc-cert F --ca-cert F --kms F --envelope F [--config STRING] "
     "[--log-dir DIR] [--alg N] [--pin-fd N] [--raw]",
     0, 0, "Issue the card in one call (ZUL_AppWriteCard).", kIssueOptions,
     "After a failure zul names the step the code belongs to, says whether the card\n"
     "may be partly written and where the library's log of the step is.\n",
     CmdIssue},
    {"providers", "[--config STRING] [--raw]", 0, 0,
     "Whether each configured provider loads, and if not, why.", kProvidersOptions,
     "For each provider library: the loader's message, a missing file, a library of\n"
     "another architecture, a missing C_GetFunctionList, C_Initialize's answer; for\n"
     "those that load, C_GetInfo. Exit status 1 when one does not load.\n",
     CmdProviders},
    {"tokens", "[--config STRING] [--objects] [--login] [--pin-fd N] [--raw]", 0, 0,
     "The slots and tokens of every provider that loads, and what they hold.", kTokensOptions,
     "--objects lists the objects under the configured container names (labels\n"
     "<container>&Cert0..2, RSAKey1..2); public objects need no PIN, --login (or\n"
     "--pin-fd) logs in to show the private ones.\n",
     CmdTokens},
    {"doctor", "[--config STRING] [--log-dir DIR] [--login] [--pin-fd N] [--raw]", 0, 0,
     "Check the whole set-up and say what to do about each problem found.", kDoctorOptions,
     "Runs providers and tokens, checks that the log directory is writable, reads\n"
     "the signing certificate under each configured container: whether it is\n"
     "expired or not yet valid, and whether its key is the token's key pair.\n"
     "Exit status 0 when no problem was found, 1 otherwise.\n",
     CmdDoctor},
};

const Command* FindCommand(const std::string& name) {
  for (const Command& c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

void GeneralHelp(FILE* f) {
  std::fprintf(f,
               "usage: zul COMMAND [arguments] [options]\n"
               "       zul help COMMAND | zul COMMAND --help | zul --version\n\nCommands:\n");
  for (const Command& c : kCommands) {
    std::fprintf(f, "  %-10s %s\n", c.name, c.summary);
  }
  std::fprintf(f,
               "\nA PIN is never an argument: --pin-fd N, else ZUL_PIN, else the terminal.\n"
               "Exit status: 0 success, 1 an export or check failed, 2 bad arguments or input.\n");
}

int CmdHelp(const Options& o) {
  if (o.args.empty()) {
    GeneralHelp(stdout);
    return kExitOk;
  }
  const Command* c = FindCommand(o.args[0]);
  if (c == nullptr) {
    std::fprintf(stderr, "zul: unknown command %s\nTry 'zul help'.\n", o.args[0].c_str());
    return kExitUsage;
  }
  return CommandHelp(*c);
}

}  // namespace

int main(int argc, char** argv) {
  zul_tool::InitConsole();
  if (argc < 2) {
    std::fprintf(stderr, "zul: no command\n");
    GeneralHelp(stderr);
    return kExitUsage;
  }
  const std::string first = argv[1];
  if (first == "--help" || first == "-h") {
    GeneralHelp(stdout);
    return kExitOk;
  }
  Options o;
  o.command = first == "--version" || first == "-V" ? "version" : first;
  const Command* c = FindCommand(o.command);
  if (c == nullptr) {
    if (!first.empty() && first[0] == '-') {
      std::fprintf(stderr, "zul: %s is not a command: the command comes first\nTry 'zul help'.\n",
                   first.c_str());
    } else {
      std::fprintf(stderr, "zul: unknown command %s\nTry 'zul help'.\n", first.c_str());
    }
    return kExitUsage;
  }
  const std::string error = ParseArguments(*c, argc, argv, &o);
  if (!error.empty()) return UsageError(o, error);
  if (o.Has("--help")) return CommandHelp(*c);
  const int rc = c->run(o);
  std::fflush(stdout);
  return rc;
}
