// zul: a command-line host of the ROZEDORIVez library. Every library call
// goes through the public header and the shared library; see `zul help`.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ROZEDORIVez.h"
#include "host_version.h"
#include "issuing.h"
#include "items.h"
#include "pin.h"
#include "text.h"

#ifndef ZUL_TOOL_VERSION
#define ZUL_TOOL_VERSION "0.0.0"
#endif

// The file version that ZUL_GetDllVersion reports for this host on Linux
// (Windows: zul.rc).
ROZEDORIVEZ_HOST_VERSION(ZUL_TOOL_VERSION_MAJOR, ZUL_TOOL_VERSION_MINOR, ZUL_TOOL_VERSION_PATCH, 0);

namespace {

using zul_tool::Bytes;
using zul_tool::Encoding;

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;       // an export or a check failed
constexpr int kExitUsage = 2;        // bad command line or input file
constexpr int kExitUnavailable = 3;  // not in this build of the library

constexpr uint32_t kModeBase64 = 0x10000;
constexpr uint32_t kModeHex = 0x20000;
constexpr uint32_t kUtf8Bit = 0x400;

const char kUsage[] =
    "usage: zul COMMAND [options]\n"
    "\n"
    "Without a token:\n"
    "  version                       library host version and tool version\n"
    "  errtext CODE                  text of a result code (hex 0x... or decimal)\n"
    "  certinfo FILE [--item N|NAME] [--utf8] [--hex|--base64] [--all]\n"
    "                                a certificate field (PEM, Base64 or DER file)\n"
    "  items                         the item names certinfo knows\n"
    "  pack FILE|-                   packed text of a file's bytes\n"
    "  unpack FILE|- [--length N] [--out FILE]\n"
    "                                the bytes of packed text (whole blocks, or N bytes)\n"
    "  label --serial S --provider LIB --id ID\n"
    "                                the token label carrying an equipment ID\n"
    "\n"
    "With a token (configuration from --config or ZUL_CONFIG):\n"
    "  equipid                       the token's equipment ID\n"
    "  login [--cert-out FILE]       prove the operator's PIN; device number\n"
    "  sign FILE|- [--out FILE]      Base64 signature (SHA-1, PKCS#1 v1.5)\n"
    "  cert [--out FILE]             the signing certificate as Base64\n"
    "  issue --sign-cert F --enc-cert F --ca-cert F --kms F --envelope F\n"
    "                                issue the card\n"
    "\n"
    "Common options:\n"
    "  --config STRING   provider configuration (lib|algid|app|container|tail!...)\n"
    "  --log-dir DIR     daily log in DIR/LOG/\n"
    "  --alg N           algorithm selection word (default 1: RSA 1024)\n"
    "  --pin-fd N        read the PIN from descriptor N (else ZUL_PIN, else the terminal)\n"
    "  --raw             write library texts unchanged (code page 936)\n";

struct Options {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> values;
  bool raw = false, utf8 = false, hex = false, base64 = false, all = false;
};

// Options that take a value.
const char* const kValueOptions[] = {
    "--config",   "--log-dir",  "--alg",    "--pin-fd",   "--item", "--out",
    "--length",   "--cert-out", "--serial", "--provider", "--id",   "--sign-cert",
    "--enc-cert", "--ca-cert",  "--kms",    "--envelope", nullptr};

bool TakesValue(const std::string& name) {
  for (const char* const* o = kValueOptions; *o != nullptr; ++o) {
    if (name == *o) return true;
  }
  return false;
}

bool ParseCommandLine(int argc, char** argv, Options* o, std::string* error) {
  if (argc < 2) {
    *error = "no command";
    return false;
  }
  o->command = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a.size() < 2 || a.compare(0, 2, "--") != 0) {
      o->args.push_back(a);
      continue;
    }
    std::string value;
    const size_t eq = a.find('=');
    const bool inline_value = eq != std::string::npos;
    if (inline_value) {
      value = a.substr(eq + 1);
      a.resize(eq);
    }
    if (a == "--pin") {
      *error = "a PIN is never given on the command line: use ZUL_PIN or --pin-fd";
      return false;
    }
    if (TakesValue(a)) {
      if (!inline_value) {
        if (i + 1 >= argc) {
          *error = a + " needs a value";
          return false;
        }
        value = argv[++i];
      }
      o->values[a] = value;
    } else if (!inline_value && a == "--raw") {
      o->raw = true;
    } else if (!inline_value && a == "--utf8") {
      o->utf8 = true;
    } else if (!inline_value && a == "--hex") {
      o->hex = true;
    } else if (!inline_value && a == "--base64") {
      o->base64 = true;
    } else if (!inline_value && a == "--all") {
      o->all = true;
    } else {
      *error = "unknown option " + a;
      return false;
    }
  }
  return true;
}

const std::string* Value(const Options& o, const char* name) {
  auto it = o.values.find(name);
  return it == o.values.end() ? nullptr : &it->second;
}

bool ParseNumber(const std::string& s, uint32_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (*end != '\0' || v > 0xFFFFFFFFull || s[0] == '-') return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

int Usage(const std::string& error) {
  std::fprintf(stderr, "zul: %s\n\n%s", error.c_str(), kUsage);
  return kExitUsage;
}

// "zul: <what> failed: 0x00270000 [输入错]" on standard error.
int Failed(const Options& o, const char* what, uint32_t code) {
  std::fflush(stdout);
  std::fprintf(stderr, "zul: %s failed: 0x%08lx ", what, static_cast<unsigned long>(code));
  zul_tool::WriteText(stderr, ZUL_GetErrInfo(code), Encoding::kCodePage936, o.raw);
  std::fputs("\n", stderr);
  return kExitFailed;
}

[[maybe_unused]] int Unavailable(const char* what) {
  std::fprintf(stderr, "zul: %s is not available in this build of the library\n", what);
  return kExitUnavailable;
}

void PrintLine(const std::string& s) { std::printf("%s\n", s.c_str()); }

// Step messages of long operations go to standard error, so that standard
// output stays the answer alone.
[[maybe_unused]] void Step(const char* text) {
  std::fprintf(stderr, "zul: %s\n", text);
  std::fflush(stderr);
}

bool ReadFileOrFail(const std::string& path, Bytes* data) {
  if (!zul_tool::ReadInput(path, data)) {
    std::fprintf(stderr, "zul: cannot read %s\n", path.c_str());
    return false;
  }
  return true;
}

[[maybe_unused]] bool WriteFileOrFail(const std::string& path, const std::string& text) {
  if (!zul_tool::WriteOutput(path, reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
    std::fprintf(stderr, "zul: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// --- commands without a token -------------------------------------------

int CmdVersion(const Options& o) {
  (void)o;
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
  if (o.args.size() != 1 || !ParseNumber(o.args[0], &code)) {
    return Usage("errtext needs one code, hexadecimal (0x...) or decimal");
  }
  zul_tool::WriteText(stdout, ZUL_GetErrInfo(code), Encoding::kCodePage936, o.raw);
  if (!o.raw) std::fputs("\n", stdout);
  return kExitOk;
}

int CmdItems(const Options&) {
  for (const zul_tool::ItemName* n = zul_tool::kItemNames; n->name != nullptr; ++n) {
    std::printf("%4lu  %s%s\n", static_cast<unsigned long>(n->item), n->name,
                n->binary ? "  (bytes)" : "");
  }
  std::printf(" 220+i subject.ou[i]\n");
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

// One answer of ZUL_GetCertInfo; false with the code on failure.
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
  const bool encoded = o.hex || o.base64;
  if (o.raw) {
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    return;
  }
  if (!encoded && zul_tool::ItemIsBinary(item)) {
    PrintLine(zul_tool::ToHex(reinterpret_cast<const uint8_t*>(answer.data()), answer.size()));
    return;
  }
  zul_tool::WriteText(stdout, answer, o.utf8 && !encoded ? Encoding::kUtf8 : Encoding::kCodePage936,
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
  if (o.args.size() != 1) return Usage("certinfo needs one certificate file");
  if (o.hex && o.base64) return Usage("--hex and --base64 exclude each other");
  std::string cert;
  if (!CertificateArgument(o.args[0], &cert)) return kExitUsage;
  uint32_t flags = o.utf8 ? kUtf8Bit : 0;
  if (o.hex) flags |= kModeHex;
  if (o.base64) flags |= kModeBase64;

  if (o.all) {
    if (Value(o, "--item") != nullptr) return Usage("--all and --item exclude each other");
    int status = kExitOk;
    for (uint32_t item = 1; item < 512; ++item) {
      std::string answer;
      const uint32_t rc = GetItem(cert, item | flags, &answer);
      if (rc != 0) {
        // One item that cannot be answered (a name without a code-page
        // form, say) does not hide the others.
        std::fflush(stdout);
        std::fprintf(stderr, "%4lu  item failed: 0x%08lx ", static_cast<unsigned long>(item),
                     static_cast<unsigned long>(rc));
        zul_tool::WriteText(stderr, ZUL_GetErrInfo(rc), Encoding::kCodePage936, o.raw);
        std::fputs("\n", stderr);
        status = kExitFailed;
        continue;
      }
      // Key identifiers answer 20 zero bytes when the extension is absent.
      if (answer.empty() || ((item == 75 || item == 76) && AllZero(answer))) continue;
      std::string name;
      if (const char* n = zul_tool::ItemNameOf(item)) {
        name = n;
      } else if (item >= 220 && item < 220 + 32) {
        name = "subject.ou[" + std::to_string(item - 220) + "]";
      }
      std::printf("%4lu  %-28s ", static_cast<unsigned long>(item), name.c_str());
      if (o.raw) {
        // Still one line per item.
        std::fwrite(answer.data(), 1, answer.size(), stdout);
        std::fputs("\n", stdout);
      } else {
        ShowAnswer(o, item, answer);
      }
    }
    return status;
  }

  uint32_t item = 0;
  if (const std::string* v = Value(o, "--item")) {
    if (!zul_tool::LookUpItem(v->c_str(), &item)) return Usage("unknown item " + *v);
  } else {
    return Usage("certinfo needs --item N|NAME or --all (zul items lists the names)");
  }
  std::string answer;
  const uint32_t rc = GetItem(cert, item | flags, &answer);
  if (rc != 0) return Failed(o, "ZUL_GetCertInfo", rc);
  ShowAnswer(o, item, answer);
  return kExitOk;
}

int CmdPack(const Options& o) {
  if (o.args.size() != 1) return Usage("pack needs a file, or - for standard input");
  Bytes data;
  if (!ReadFileOrFail(o.args[0], &data)) return kExitUsage;
  if (data.size() > 0x3FFFFFF0u) return Usage("input too large to pack");
  std::vector<char> out(2 * data.size() + 64);
  uint32_t length = static_cast<uint32_t>(out.size());
  const uint32_t rc =
      ZUL_AppPackData(data.data(), static_cast<uint32_t>(data.size()), out.data(), &length);
  if (rc != 0) return Failed(o, "ZUL_AppPackData", rc);
  PrintLine(std::string(out.data(), length));
  return kExitOk;
}

int CmdUnpack(const Options& o) {
  if (o.args.size() != 1) return Usage("unpack needs a file of packed text, or -");
  Bytes file;
  if (!ReadFileOrFail(o.args[0], &file)) return kExitUsage;
  std::string text;
  for (uint8_t c : file) {
    if (c != ' ' && c != '\r' && c != '\n' && c != '\t') text.push_back(static_cast<char>(c));
  }
  Bytes plain;
  const uint32_t rc = zul_tool::Unpack(text, &plain);
  if (rc != 0) return Failed(o, "unpacking", rc);
  if (const std::string* v = Value(o, "--length")) {
    uint32_t n = 0;
    if (!ParseNumber(*v, &n) || n > plain.size() || plain.size() - n >= 8) {
      return Usage("--length must be the original length (within the last block)");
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
  if (serial == nullptr || provider == nullptr || id == nullptr || !o.args.empty()) {
    return Usage("label needs --serial, --provider and --id");
  }
  std::string label;
  const uint32_t rc = zul_tool::MakeEquipmentLabel(*serial, *provider, *id, &label);
  if (rc != 0) return Failed(o, "making the label", rc);
  PrintLine(label);
  return kExitOk;
}

// --- commands with a token -------------------------------------------------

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
    if (const std::string* c = Value(o_, "--config")) {
      config = *c;
    } else if (const char* env = std::getenv("ZUL_CONFIG")) {
      config = env;
    } else {
      std::fprintf(stderr, "zul: no configuration: pass --config or set ZUL_CONFIG\n");
      return kExitUsage;
    }
    const uint32_t rc = ZUL_DllInitialize(config.c_str());
    if (rc != 0) return Failed(o_, "ZUL_DllInitialize", rc);
    initialised_ = true;
    return 0;
  }
  uint32_t algorithm() const {
    uint32_t a = 1;
    if (const std::string* v = Value(o_, "--alg")) ParseNumber(*v, &a);
    return a;
  }

 private:
  const Options& o_;
  bool initialised_ = false;
};

bool ValidAlgorithmOption(const Options& o) {
  uint32_t a = 0;
  const std::string* v = Value(o, "--alg");
  return v == nullptr || ParseNumber(*v, &a);
}

[[maybe_unused]] bool GetPin(const Options& o, std::string* pin) {
  int fd = -1;
  if (const std::string* v = Value(o, "--pin-fd")) {
    uint32_t n = 0;
    if (!ParseNumber(*v, &n) || n > 1024) {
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
#if ZUL_TOOL_HAVE_ZUL_AppGetEquipID
  Session s(o);
  if (int e = s.Open()) return e;
  char id[64] = {};
  uint32_t length = sizeof id - 1;
  const uint32_t rc = ZUL_AppGetEquipID(id, &length);
  if (rc != 0) return Failed(o, "ZUL_AppGetEquipID", rc);
  if (length > sizeof id - 1) length = sizeof id - 1;
  PrintLine(std::string(id, length));
  return kExitOk;
#else
  (void)o;
  return Unavailable("ZUL_AppGetEquipID");
#endif
}

int CmdLogin(const Options& o) {
#if ZUL_TOOL_HAVE_ZUL_AppLoginVerify
  Session s(o);
  if (int e = s.Open()) return e;
  std::string pin;
  if (!GetPin(o, &pin)) return kExitUsage;
  std::vector<char> cert(12000);
  uint32_t cert_length = static_cast<uint32_t>(cert.size());
  char device[128] = {};
  uint32_t device_length = sizeof device;
  uint32_t algorithm_id = 0;
  const uint32_t rc = ZUL_AppLoginVerify(s.algorithm(), pin.c_str(), cert.data(), &cert_length,
                                         device, &device_length, &algorithm_id);
  zul_tool::WipeString(&pin);
  if (rc != 0) return Failed(o, "ZUL_AppLoginVerify", rc);
  if (device_length >= sizeof device) device_length = sizeof device - 1;
  std::printf("login verified\ndevice number: ");
  zul_tool::WriteText(stdout, std::string(device, device_length), Encoding::kCodePage936, o.raw);
  std::printf("\nalgorithm ID: %lx\n", static_cast<unsigned long>(algorithm_id));
  if (const std::string* out = Value(o, "--cert-out")) {
    if (cert_length > cert.size()) cert_length = static_cast<uint32_t>(cert.size());
    if (!WriteFileOrFail(*out, std::string(cert.data(), cert_length) + "\n")) return kExitFailed;
  }
  return kExitOk;
#else
  (void)o;
  return Unavailable("ZUL_AppLoginVerify");
#endif
}

int CmdSign(const Options& o) {
#if ZUL_TOOL_HAVE_ZUL_AppSignData
  if (o.args.size() != 1) return Usage("sign needs a file, or - for standard input");
  Bytes data;
  if (!ReadFileOrFail(o.args[0], &data)) return kExitUsage;
  Session s(o);
  if (int e = s.Open()) return e;
  std::string pin;
  if (!GetPin(o, &pin)) return kExitUsage;
  char signature[1024] = {};
  uint32_t length = sizeof signature;
  const uint32_t rc = ZUL_AppSignData(s.algorithm(), pin.c_str(), data.data(),
                                      static_cast<uint32_t>(data.size()), signature, &length);
  zul_tool::WipeString(&pin);
  if (rc != 0) return Failed(o, "ZUL_AppSignData", rc);
  if (length > sizeof signature) length = sizeof signature;
  const std::string text(signature, length);
  if (const std::string* out = Value(o, "--out")) return WriteFileOrFail(*out, text + "\n") ? 0 : 1;
  PrintLine(text);
  return kExitOk;
#else
  (void)o;
  return Unavailable("ZUL_AppSignData");
#endif
}

int CmdCert(const Options& o) {
#if ZUL_TOOL_HAVE_ZUL_AppGetSignCert
  Session s(o);
  if (int e = s.Open()) return e;
  std::vector<char> cert(12000);
  uint32_t length = static_cast<uint32_t>(cert.size());
  const uint32_t rc = ZUL_AppGetSignCert(s.algorithm(), cert.data(), &length);
  if (rc != 0) return Failed(o, "ZUL_AppGetSignCert", rc);
  if (length > cert.size()) length = static_cast<uint32_t>(cert.size());
  const std::string text(cert.data(), length);
  if (const std::string* out = Value(o, "--out")) return WriteFileOrFail(*out, text + "\n") ? 0 : 1;
  PrintLine(text);
  return kExitOk;
#else
  (void)o;
  return Unavailable("ZUL_AppGetSignCert");
#endif
}

int CmdIssue(const Options& o) {
#if ZUL_TOOL_HAVE_ZUL_AppWriteCard
  const char* const kInputs[] = {"--sign-cert", "--enc-cert", "--ca-cert", "--kms", "--envelope"};
  std::string text[5];
  Step("reading the five inputs");
  for (int i = 0; i < 5; ++i) {
    const std::string* path = Value(o, kInputs[i]);
    if (path == nullptr) return Usage(std::string("issue needs ") + kInputs[i]);
    if (!CertificateArgument(*path, &text[i])) return kExitUsage;
  }
  Session s(o);
  Step("loading the providers");
  if (int e = s.Open()) return e;
  std::string pin;
  if (!GetPin(o, &pin)) return kExitUsage;
  Step(
      "writing the card: login, clearing old objects, certificates, opening the key envelope, "
      "the encryption key pair, checking every certificate against its key pair, logout");
  auto len = [](const std::string& t) { return static_cast<uint32_t>(t.size()); };
  const uint32_t rc = ZUL_AppWriteCard(
      s.algorithm(), pin.c_str(), text[0].c_str(), len(text[0]), text[1].c_str(), len(text[1]),
      text[2].c_str(), len(text[2]), text[3].c_str(), len(text[3]), text[4].c_str(), len(text[4]));
  zul_tool::WipeString(&pin);
  if (rc != 0) return Failed(o, "ZUL_AppWriteCard", rc);
  Step("card issued");
  return kExitOk;
#else
  (void)o;
  return Unavailable("ZUL_AppWriteCard");
#endif
}

struct Command {
  const char* name;
  int (*run)(const Options&);
  bool token;
};

const Command kCommands[] = {
    {"version", CmdVersion, false},   {"errtext", CmdErrtext, false},
    {"certinfo", CmdCertinfo, false}, {"items", CmdItems, false},
    {"pack", CmdPack, false},         {"unpack", CmdUnpack, false},
    {"label", CmdLabel, false},       {"equipid", CmdEquipid, true},
    {"login", CmdLogin, true},        {"sign", CmdSign, true},
    {"cert", CmdCert, true},          {"issue", CmdIssue, true},
};

}  // namespace

int main(int argc, char** argv) {
  zul_tool::InitConsole();
  if (argc >= 2 && (std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0 ||
                    std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  Options o;
  std::string error;
  if (!ParseCommandLine(argc, argv, &o, &error)) return Usage(error);
  if (!ValidAlgorithmOption(o)) return Usage("--alg needs a number");
  for (const Command& c : kCommands) {
    if (o.command == c.name) {
      if (c.token && !o.args.empty() && std::strcmp(c.name, "sign") != 0) {
        return Usage(std::string(c.name) + " takes no file argument");
      }
      const int rc = c.run(o);
      std::fflush(stdout);
      return rc;
    }
  }
  return Usage("unknown command " + o.command);
}
