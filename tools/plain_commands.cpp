// The commands of zul that need no token: the version, error texts,
// certificate items, packing and the equipment-ID label.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ROZEDORIVez.h"
#include "commands.h"
#include "issuing.h"
#include "items.h"
#include "text.h"

namespace zul_tool::cli {
namespace {

// One answer of ZUL_GetCertInfo; the code on failure.
uint32_t GetItem(const std::string& cert, uint32_t item, std::string* answer) {
  std::vector<uint8_t> out(4096);
  // The buffer's capacity going in, the answer's length coming out.
  uint32_t length = static_cast<uint32_t>(out.size());
  const uint32_t rc =
      ZUL_GetCertInfo(cert.data(), static_cast<uint32_t>(cert.size()), item, out.data(), &length);
  if (rc != 0) return rc;
  // Keeps the copy below inside the buffer, whatever length was reported.
  if (length > out.size()) length = static_cast<uint32_t>(out.size());
  answer->assign(reinterpret_cast<const char*>(out.data()), length);
  return 0;
}

// How an answer is shown: bytes as hexadecimal, texts converted.
void ShowAnswer(const Options& o, uint32_t item, const std::string& answer) {
  // Hexadecimal and Base64 answers are already printable, so they are neither converted to
  // hexadecimal a second time nor read as UTF-8.
  const bool encoded = o.Has("--hex") || o.Has("--base64");
  if (o.raw()) {
    // Raw output gets no newline, so the bytes can be piped on unchanged.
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

// True for an empty string as well; the caller tests for that separately.
bool AllZero(const std::string& s) {
  for (char c : s) {
    if (c != '\0') return false;
  }
  return true;
}

}  // namespace

// Returns the exit status, so a command can report and leave in one statement.
int Failed(const Options& o, const char* what, uint32_t code) {
  // Standard output is flushed first, so earlier results appear before the message when both
  // streams share a terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "zul: %s failed: 0x%08lx ", what, static_cast<unsigned long>(code));
  zul_tool::WriteText(stderr, ZUL_GetErrInfo(code), Encoding::kCodePage936, o.raw());
  std::fputs("\n", stderr);
  return kExitFailed;
}

void PrintLine(const std::string& s) { std::printf("%s\n", s.c_str()); }

// Progress goes to standard error, which leaves standard output to the results alone.
void Step(const std::string& text) {
  std::fprintf(stderr, "zul: %s\n", text.c_str());
  std::fflush(stderr);
}

// Prints the reason itself; the caller only chooses the exit status and adds no second message.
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

// For text results only: a newline is added both in the file and on standard output. Binary
// results, as in CmdUnpack, must not pass through here.
int Answer(const Options& o, const std::string& text) {
  if (const std::string* out = Value(o, "--out")) {
    return WriteFileOrFail(*out, text + "\n") ? kExitOk : kExitFailed;
  }
  PrintLine(text);
  return kExitOk;
}

// Accepts whatever form ToBareBase64 can reduce and leaves bare Base64 in `text`, the form that is
// then handed to ZUL_GetCertInfo. On false the message is already printed.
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

// An unreadable host version is reported as a line of the output and leaves the exit status at
// success, since the rest is still valid.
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
  for (const std::string& line : DescribeBuild(ThisBuild())) PrintLine(line);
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
    // Joins the kind and the note: item 39 becomes "bytes; DER; for RSA the RSAPublicKey", item 21
    // only its date pattern, and item 1 nothing, which picks the short form without parentheses.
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
  uint32_t flags = o.Has("--utf8") ? ZUL_ITEM_UTF8 : 0;
  if (o.Has("--hex")) flags |= ZUL_ITEM_FORM_HEX;
  if (o.Has("--base64")) flags |= ZUL_ITEM_FORM_BASE64;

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
  // Keeps the sizes within 32 bits: 2 * 0x3FFFFFF0 + 64 is 0x80000020, which still fits the length
  // passed below.
  if (data.size() > 0x3FFFFFF0u) return UsageError(o, "input too large to pack");
  // Two characters for each input byte, plus 64 spare for what packing adds to the length.
  std::vector<char> out(2 * data.size() + 64);
  uint32_t length = static_cast<uint32_t>(out.size());
  const uint32_t rc =
      ZUL_AppPackData(data.data(), static_cast<uint32_t>(data.size()), out.data(), &length);
  if (rc != 0) return Failed(o, "ZUL_AppPackData", rc);
  // Uses the returned length, as the buffer is larger than the text.
  return Answer(o, std::string(out.data(), length));
}

int CmdUnpack(const Options& o) {
  uint32_t n = 0;
  const std::string* length_text = Value(o, "--length");
  // Parsed before the file is read, so a mistyped length is reported at once. The range can only
  // be checked after unpacking.
  if (length_text != nullptr && !zul_tool::ParseNumber(*length_text, &n)) {
    return UsageError(o, "--length needs a number, not " + *length_text);
  }
  Bytes file;
  if (!ReadFileOrFail(o.args[0], &file)) return kExitUsage;
  std::string text;
  // Unpack takes digits only, while a file written by CmdPack ends in a newline and may have been
  // wrapped since.
  for (uint8_t c : file) {
    if (c != ' ' && c != '\r' && c != '\n' && c != '\t') text.push_back(static_cast<char>(c));
  }
  Bytes plain;
  const uint32_t rc = zul_tool::Unpack(text, &plain);
  if (rc != 0) return Failed(o, "unpacking", rc);
  if (length_text != nullptr) {
    // Unpacking yields whole 8-byte blocks, so the original can be at most 7 bytes shorter. For 24
    // bytes, 17 to 24 are accepted and 16 is refused, since 24 - 16 is 8. The first test must stay
    // first: it keeps the unsigned subtraction from wrapping.
    if (n > plain.size() || plain.size() - n >= 8) {
      return UsageError(o, "--length must be the original length (within the last block)");
    }
    plain.resize(n);
  }
  // The bytes are written as they are, without a newline, so the result equals the packed input
  // once --length has cut the padding.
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
  // Only presence is checked here; bad values come back as a result code from MakeEquipmentLabel.
  if (serial == nullptr || provider == nullptr || id == nullptr) {
    return UsageError(o, "--serial, --provider and --id are all needed");
  }
  std::string label;
  const uint32_t rc = zul_tool::MakeEquipmentLabel(*serial, *provider, *id, &label);
  if (rc != 0) return Failed(o, "making the label", rc);
  PrintLine(label);
  return kExitOk;
}

}  // namespace zul_tool::cli
