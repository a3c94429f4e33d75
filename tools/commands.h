// What the commands of zul share: the parsed command line, the exit
// statuses, the messages every command writes the same way, and the
// commands themselves (the table in zul.cpp names them).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zul_tool::cli {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // an export or a check failed
constexpr int kExitUsage = 2;   // bad command line or input file

struct Options {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> values;  // flags hold ""
  bool Has(const char* name) const { return values.count(name) != 0; }
  bool raw() const { return Has("--raw"); }
};

// An option's value; null when it was not given.
const std::string* Value(const Options& o, const char* name);

// A usage error: what is wrong, the command's one-line usage, where to read
// more. Returns the exit status.
int UsageError(const Options& o, const std::string& error);

// "zul: <what> failed: 0x00270000 [输入错]" on standard error; the exit status.
int Failed(const Options& o, const char* what, uint32_t code);

void PrintLine(const std::string& s);

// Step messages of long operations go to standard error, so that standard
// output stays the answer alone.
void Step(const std::string& text);

bool ReadFileOrFail(const std::string& path, std::vector<uint8_t>* data);
bool WriteFileOrFail(const std::string& path, const std::string& text);

// A one-line answer: to --out FILE when given, else to standard output.
int Answer(const Options& o, const std::string& text);

// A certificate file (PEM, Base64 or DER) as bare Base64; false (message
// written) when it cannot be read.
bool CertificateArgument(const std::string& path, std::string* text);

// Commands without a token (plain_commands.cpp).
int CmdVersion(const Options& o);
int CmdErrtext(const Options& o);
int CmdItems(const Options& o);
int CmdCertinfo(const Options& o);
int CmdPack(const Options& o);
int CmdUnpack(const Options& o);
int CmdLabel(const Options& o);

// Commands with a token and the diagnosis (token_commands.cpp).
int CmdEquipid(const Options& o);
int CmdLogin(const Options& o);
int CmdSign(const Options& o);
int CmdCert(const Options& o);
int CmdIssue(const Options& o);
int CmdProviders(const Options& o);
int CmdTokens(const Options& o);
int CmdDoctor(const Options& o);

}  // namespace zul_tool::cli
