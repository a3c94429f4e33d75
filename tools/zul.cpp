// zul: a command-line host of the ROZEDORIVez library. Every export it calls
// goes through the public header and the shared library; see `zul help`.
// This file holds the option and command tables, the parsing of the command
// line and the help; the commands live in plain_commands.cpp and
// token_commands.cpp.
#include <cstdio>
#include <string>

#include "ROZEDORIVez.h"
#include "commands.h"
#include "host_version.h"
#include "text.h"

// The file version that ZUL_GetDllVersion reports for this host on Linux
// (Windows: zul.rc).
ROZEDORIVEZ_HOST_VERSION(ZUL_TOOL_VERSION_MAJOR, ZUL_TOOL_VERSION_MINOR, ZUL_TOOL_VERSION_PATCH, 0);

namespace zul_tool::cli {
namespace {

// --- the command line ---------------------------------------------------------

struct OptionInfo {
  const char* name;
  const char* value;  // the value's name, or null for a flag
  const char* help;
};

// One entry per option for all commands: whether it takes a value and its help text are decided
// here, while the lists further down say which command accepts it. A new option needs both. A name
// found only in a command's list is refused as unknown and left out of the help.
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

struct Command {
  const char* name;
  const char* synopsis;  // after "zul NAME"
  // Bounds on positional arguments, both inclusive; option values do not count. ParseArguments
  // enforces them, so a command with a minimum of 1 may use args[0] unchecked.
  int min_args, max_args;
  const char* summary;
  // Allowed and CommandHelp walk this list until the null entry, so a list without it would be
  // read past its end.
  const char* const* options;  // null-terminated
  // Printed as it stands, so each line, the last included, carries its own newline; the summary
  // has none.
  const char* details;         // more lines of help, or null
  int (*run)(const Options&);
};

const Command* FindCommand(const std::string& name);

void PrintCommandUsage(FILE* f, const Command& c) {
  // An empty synopsis also drops the blank before it: "usage: zul items" has no trailing space.
  std::fprintf(f, "usage: zul %s%s%s\n", c.name, *c.synopsis != '\0' ? " " : "", c.synopsis);
}

int CommandHelp(const Command& c) {
  PrintCommandUsage(stdout, c);
  std::printf("\n%s\n", c.summary);
  if (c.details != nullptr) std::printf("\n%s", c.details);
  // A list that starts with the null entry has no options, and the heading is left out.
  if (*c.options != nullptr) {
    std::printf("\nOptions:\n");
    // The help shows options in the order of the command's own list, not in that of kOptions.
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

bool Allowed(const Command& c, const std::string& name) {
  // Accepted for each command without standing in its list, which is also why the option sections
  // do not show it.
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
  // argv[0] is the program and argv[1] the command name, which main has already used.
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // A lone "-" is an argument, since it stands for standard input or output. After "--" a file
    // name may begin with a dash, as in "zul pack -- -x".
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
    // Only the first '=' splits, so "--out=a=b" means the file "a=b". Short forms are not split.
    const bool inline_value = a.compare(0, 2, "--") == 0 && eq != std::string::npos;
    if (inline_value) {
      value = a.substr(eq + 1);
      a.resize(eq);
    }
    // Tested before the lookup to give a message that names the alternatives. The part after '='
    // has been cut off by now, so "--pin=..." does not put the PIN into the output.
    if (a == "--pin") return "a PIN is never given on the command line: use ZUL_PIN or --pin-fd";
    const OptionInfo* known = FindOption(a);
    if (known == nullptr) return "unknown option " + a;
    // Known but not for this command: "zul doctor --objects" ends here, not at the unknown option
    // above.
    if (!Allowed(c, a)) return "option " + a + " does not apply to " + c.name;
    // A repeated option is an error instead of letting one value silently replace the other. "-h"
    // has become "--help" by this point, so the two count as the same option.
    if (o->values.count(a) != 0) return "option " + a + " is given twice";
    if (known->value == nullptr) {
      // Catches "--raw=1", which would otherwise look as if the flag could be switched off with
      // another value.
      if (inline_value) return "option " + a + " takes no value";
    } else if (!inline_value) {
      if (i + 1 >= argc) return "option " + a + " needs a value (" + known->value + ")";
      // The next argument is taken whatever it looks like, so "--out -" works; advancing `i` keeps
      // it from being parsed again as an argument of its own.
      value = argv[++i];
    }
    o->values[a] = value;
  }
  // Help is asked for before the arguments are counted, so "zul sign --help" works without a file.
  // Option errors found earlier still win.
  if (o->Has("--help")) return std::string();
  if (static_cast<int>(o->args.size()) < c.min_args) {
    return c.min_args == 1 ? "missing argument" : "missing arguments";
  }
  if (static_cast<int>(o->args.size()) > c.max_args) {
    // The index is that of the first argument too many: "zul pack a b" allows one and names "b".
    return "unexpected argument " + o->args[static_cast<size_t>(c.max_args)];
  }
  return std::string();
}

// Declared ahead because the table needs its address, while its body needs the table.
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
// The five input options are listed as permitted only; CmdIssue itself insists on them.
const char* const kIssueOptions[] = {"--config",    "--log-dir",  "--alg",     "--pin-fd",
                                     "--sign-cert", "--enc-cert", "--ca-cert", "--kms",
                                     "--envelope",  "--raw",      nullptr};
// Without --login and --pin-fd here, the PIN branch of the shared diagnosis set-up is not reached
// for this command.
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
     "A PROBLEM is an export this configuration uses that will fail; a NOTE is a\n"
     "feature the deployment may not use (no equipment-ID label on the tokens, a\n"
     "build without a secret setting). Exit status 1 when a problem was found,\n"
     "0 otherwise (notes included), 2 for a configuration that does not parse.\n",
     CmdDoctor},
};

const Command* FindCommand(const std::string& name) {
  for (const Command& c : kCommands) {
    // Whole names only, with case significant: "cert" does not match "certinfo", and abbreviations
    // are not accepted.
    if (name == c.name) return &c;
  }
  return nullptr;
}

// The stream is the caller's choice: standard output when help was asked for, standard error when
// the command was missing.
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
  // The table allows at most one argument here, so only args[0] needs a look.
  if (o.args.empty()) {
    GeneralHelp(stdout);
    return kExitOk;
  }
  const Command* c = FindCommand(o.args[0]);
  if (c == nullptr) {
    std::fprintf(stderr, "zul: unknown command %s\nTry 'zul help'.\n", o.args[0].c_str());
    return kExitUsage;
  }
  // The same page as "zul COMMAND --help", since both ways end in CommandHelp.
  return CommandHelp(*c);
}

}  // namespace

const std::string* Value(const Options& o, const char* name) {
  auto it = o.values.find(name);
  // Points into the map inside `o`, so it is valid as long as `o` lives unchanged. Null means that
  // the option was not given, whereas "--config=" yields a pointer to an empty string.
  return it == o.values.end() ? nullptr : &it->second;
}

int UsageError(const Options& o, const std::string& error) {
  // Standard output is buffered apart from standard error; flushing it first keeps the message
  // behind what was printed before it.
  std::fflush(stdout);
  const Command* c = FindCommand(o.command);
  if (c == nullptr) {
    std::fprintf(stderr, "zul: %s\nTry 'zul help'.\n", error.c_str());
    return kExitUsage;
  }
  std::fprintf(stderr, "zul %s: %s\n", c->name, error.c_str());
  PrintCommandUsage(stderr, *c);
  std::fprintf(stderr, "Try 'zul help %s'.\n", c->name);
  // Returned on both paths, so a caller can report and leave in one statement.
  return kExitUsage;
}

}  // namespace zul_tool::cli

int main(int argc, char** argv) {
  using namespace zul_tool::cli;
  // Must come before any output, because it settles how the streams and the terminal's character
  // set are treated.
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
  // The two version flags become an ordinary command name, so the usual checks apply: "zul
  // --version x" fails with an unexpected argument.
  o.command = first == "--version" || first == "-V" ? "version" : first;
  const Command* c = FindCommand(o.command);
  if (c == nullptr) {
    // Options are not accepted ahead of the command, so "zul --raw pack f" gets a message about
    // the order instead of one about an unknown command.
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
  // Answered before `run`, so asking for help does not load a provider or ask for a PIN.
  if (o.Has("--help")) return CommandHelp(*c);
  // The command's result becomes the exit status of the process.
  const int rc = c->run(o);
  std::fflush(stdout);
  return rc;
}
