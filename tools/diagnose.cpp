/*
 * Checks a PKCS#11 set-up from the configuration string down to the objects on each token,
 * printing as it goes and gathering problems for a numbered list at the end. Each entry point
 * builds a Diagnosis and calls Configure, then Providers, which loads and initialises the
 * libraries; Tokens works on the function lists left behind and descends through slots, sessions
 * and containers. The doctor run also compares the signing certificate with the keys and tests the
 * log directory. Unparsable configuration gives 2, recorded problems give 1, none gives 0.
 */
#include "diagnose.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "encoding/certinfo.h"
#include "encoding/der.h"
#include "interface/config.h"
#include "pin.h"
#include "platform/platform.h"
#include "text.h"
#include "token/cryptoki.h"
#include "token/objects.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace zul_tool {
namespace {

using Bytes = std::vector<uint8_t>;

// --- the configuration --------------------------------------------------------

struct Entry {
  std::string library, application, container;
  uint32_t algorithm_id = 0;
};

// Strings of a packed list (each zero-terminated, an empty one ends it).
std::vector<std::string> Unpacked(const char* list, int count) {
  std::vector<std::string> items;
  for (int i = 0; i < count && *list != '\0'; ++i) {
    items.emplace_back(list);
    // Steps over the string and its terminator: for "ab", "c" and an empty string, the pointer
    // moves 3, then 2, and the loop stops.
    list += items.back().size() + 1;
  }
  return items;
}

// Null on success, else the parser's message (code page 936).
const char* ParseEntries(const std::string& config, std::vector<Entry>* entries) {
  std::unique_ptr<zul::ParsedConfiguration> parsed(new zul::ParsedConfiguration());
  const char* error = zul::ParseConfigurationString(config.c_str(), parsed.get());
  if (error != nullptr) return error;
  const int n = parsed->count;
  const std::vector<std::string> libraries = Unpacked(parsed->libraries, n);
  const std::vector<std::string> applications = Unpacked(parsed->applications, n);
  const std::vector<std::string> containers = Unpacked(parsed->containers, n);
  for (int i = 0; i < n; ++i) {
    const size_t k = static_cast<size_t>(i);
    Entry e;
    // An empty string ends a packed list early, so it may be shorter than the count; the positions
    // it lacks become empty names.
    e.library = k < libraries.size() ? libraries[k] : "";
    e.application = k < applications.size() ? applications[k] : "";
    e.container = k < containers.size() ? containers[k] : "";
    e.algorithm_id = parsed->entries[i].word[0];
    entries->push_back(e);
  }
  return nullptr;
}

// --- output ---------------------------------------------------------------------

std::string Format(const char* format, unsigned long a) {
  // The format must consume exactly one unsigned long, as "%lx" and "0x%08lx" do. A result longer
  // than 63 characters is cut.
  char text[64];
  std::snprintf(text, sizeof text, format, a);
  return text;
}

// Eight digits are a minimum, not a limit: 0xa0 gives 0x000000a0, while a value above 32 bits
// prints in full where unsigned long is wider.
std::string Hex32(unsigned long v) { return Format("0x%08lx", v); }

// A blank-padded Cryptoki text field without its padding.
std::string Field(const CK_UTF8CHAR* text, size_t size) {
  // Cryptoki does not terminate these fields, so the scan starts from the fixed size and works
  // backwards. Blanks inside the text stay, and an all-blank field gives an empty string.
  size_t n = size;
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  return std::string(reinterpret_cast<const char*>(text), n);
}

// Provider texts are UTF-8; configuration texts are code page 936.
void Print(const std::string& text, bool raw, Encoding from = Encoding::kUtf8) {
  WriteText(stdout, text, from, raw);
}

struct Problem {
  std::string what, advice;
};

class Report {
 public:
  explicit Report(bool raw) : raw_(raw) {}
  bool raw() const { return raw_; }
  void Line(const std::string& text) { Print(text + "\n", raw_); }
  // Shows the finding at once, beneath the step that met it, and keeps it so that Advice can
  // repeat it with its remedy. Recording even one makes the exit status 1.
  void Problem(const std::string& what, const std::string& advice) {
    Print("    PROBLEM: " + what + "\n", raw_);
    problems_.push_back({what, advice});
  }
  bool clean() const { return problems_.empty(); }
  // The list of problems and what to do about each.
  void Advice() const {
    if (problems_.empty()) {
      std::printf("\nNo problem found.\n");
      return;
    }
    std::printf("\n%lu problem%s found:\n", static_cast<unsigned long>(problems_.size()),
                problems_.size() == 1 ? "" : "s");
    int i = 0;
    for (const zul_tool::Problem& p : problems_) {
      Print(std::to_string(++i) + ". " + p.what + "\n   what to do: " + p.advice + "\n", raw_);
    }
  }

 private:
  bool raw_;
  // Within this class the plain name Problem means the method, so the struct has to be written
  // with its namespace. The order of discovery is the order of the final numbering.
  std::vector<zul_tool::Problem> problems_;
};

// --- Cryptoki return values -----------------------------------------------------

const char* ReturnValueName(CK_RV rv) {
  struct Name {
    CK_RV rv;
    const char* name;
  };
  static const Name kNames[] = {
      {CKR_OK, "CKR_OK"},
      {CKR_CANCEL, "CKR_CANCEL"},
      {CKR_HOST_MEMORY, "CKR_HOST_MEMORY"},
      {CKR_SLOT_ID_INVALID, "CKR_SLOT_ID_INVALID"},
      {CKR_GENERAL_ERROR, "CKR_GENERAL_ERROR"},
      {CKR_FUNCTION_FAILED, "CKR_FUNCTION_FAILED"},
      {CKR_ARGUMENTS_BAD, "CKR_ARGUMENTS_BAD"},
      {CKR_NEED_TO_CREATE_THREADS, "CKR_NEED_TO_CREATE_THREADS"},
      {CKR_CANT_LOCK, "CKR_CANT_LOCK"},
      {CKR_DEVICE_ERROR, "CKR_DEVICE_ERROR"},
      {CKR_DEVICE_MEMORY, "CKR_DEVICE_MEMORY"},
      {CKR_DEVICE_REMOVED, "CKR_DEVICE_REMOVED"},
      {CKR_FUNCTION_NOT_SUPPORTED, "CKR_FUNCTION_NOT_SUPPORTED"},
      {CKR_PIN_INCORRECT, "CKR_PIN_INCORRECT"},
      {CKR_PIN_INVALID, "CKR_PIN_INVALID"},
      {CKR_PIN_LEN_RANGE, "CKR_PIN_LEN_RANGE"},
      {CKR_PIN_EXPIRED, "CKR_PIN_EXPIRED"},
      {CKR_PIN_LOCKED, "CKR_PIN_LOCKED"},
      {CKR_SESSION_COUNT, "CKR_SESSION_COUNT"},
      {CKR_TOKEN_NOT_PRESENT, "CKR_TOKEN_NOT_PRESENT"},
      {CKR_TOKEN_NOT_RECOGNIZED, "CKR_TOKEN_NOT_RECOGNIZED"},
      {CKR_USER_ALREADY_LOGGED_IN, "CKR_USER_ALREADY_LOGGED_IN"},
      {CKR_USER_PIN_NOT_INITIALIZED, "CKR_USER_PIN_NOT_INITIALIZED"},
      {CKR_BUFFER_TOO_SMALL, "CKR_BUFFER_TOO_SMALL"},
      {CKR_CRYPTOKI_NOT_INITIALIZED, "CKR_CRYPTOKI_NOT_INITIALIZED"},
      {CKR_CRYPTOKI_ALREADY_INITIALIZED, "CKR_CRYPTOKI_ALREADY_INITIALIZED"},
  };
  // A value outside the table, such as a vendor-defined one, gives null, and Rv then prints the
  // number alone.
  for (const Name& n : kNames) {
    if (n.rv == rv) return n.name;
  }
  return nullptr;
}

// CKR_PIN_INCORRECT, which is 0xA0, becomes "0x000000a0 CKR_PIN_INCORRECT".
std::string Rv(CK_RV rv) {
  const char* name = ReturnValueName(rv);
  std::string s = Hex32(rv);
  if (name != nullptr) s += std::string(" ") + name;
  return s;
}

// --- why a library does not load -------------------------------------------------

// The loader's own account of the last failed load.
std::string LoaderMessage() {
#if defined(_WIN32)
  // Read before any other system call, since a later one may overwrite the thread's last error.
  const DWORD error = GetLastError();
  wchar_t* wide = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
  // wide, hence the cast and the LocalFree below. Inserts are ignored because no arguments are
  // passed for them.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
  std::string text = "error " + std::to_string(error);
  if (n > 0 && wide != nullptr) {
    // The first conversion only measures and the second one writes. n does not include the
    // terminator, so the string is sized for the text alone.
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (size > 0) {
      std::string utf8(static_cast<size_t>(size), '\0');
      WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), &utf8[0], size, nullptr, nullptr);
      // System messages usually end in a line break, which would break up the report line.
      while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' ')) {
        utf8.pop_back();
      }
      text += ": " + utf8;
    }
  }
  if (wide != nullptr) LocalFree(wide);
  return text;
#else
  // dlerror clears the message as it returns it, so it is called once per failure and the pointer
  // is kept. Null means that no error is pending.
  const char* message = dlerror();
  return message != nullptr ? message : "no message";
#endif
}

// What this program is, as a loader sees it.
struct Binary {
  bool windows;
  int bits;
  const char* machine;
};

// Settled when the program is compiled: a 32-bit build on a 64-bit system counts as 32-bit. That
// is the width to compare, since a process can load only libraries of its own kind.
Binary ThisHost() {
#if defined(_WIN32)
  const bool windows = true;
#else
  const bool windows = false;
#endif
#if defined(__x86_64__) || defined(_M_X64)
  const char* machine = "x86-64";
#elif defined(__i386__) || defined(_M_IX86)
  const char* machine = "x86";
#elif defined(__aarch64__)
  const char* machine = "ARM64";
#else
  const char* machine = "unknown";
#endif
  return Binary{windows, static_cast<int>(sizeof(void*) * 8), machine};
}

// The same facts in two wordings: as a library "64-bit ELF library (x86-64)", as a host "64-bit
// Linux (x86-64)".
std::string Describe(const Binary& b, bool library) {
  std::string s = std::to_string(b.bits) + "-bit ";
  if (library) {
    s += b.windows ? "Windows DLL" : "ELF library";
  } else {
    s += b.windows ? "Windows" : "Linux";
  }
  return s + " (" + b.machine + ")";
}

uint32_t Little(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  // Starts from the last byte, which is the most significant: 64 86 gives 0x86, then 0x8664. At
  // most four bytes fit the result.
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Reads the file's ELF or PE header. False when the file cannot be opened;
// `known` false when it is neither.
bool ReadBinaryKind(const std::string& path, Binary* kind, bool* known) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  // Only the first 4096 bytes are examined; a Windows file whose PE header lies further in is left
  // as not known.
  uint8_t head[4096] = {};
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  *known = false;
  // The machine field occupies bytes 18 and 19 of an ELF header, so at least 20 bytes must have
  // been read.
  if (n >= 20 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
    const uint32_t machine = Little(head + 18, 2);
    kind->windows = false;
    // Byte 4 is the ELF class, where 2 stands for 64-bit; whatever else is found there counts as
    // 32-bit.
    kind->bits = head[4] == 2 ? 64 : 32;
    kind->machine = machine == 0x3E   ? "x86-64"
                    : machine == 0x03 ? "x86"
                    : machine == 0xB7 ? "ARM64"
                    : machine == 0x28 ? "ARM"
                                      : "unknown";
    *known = true;
  } else if (n >= 64 && head[0] == 'M' && head[1] == 'Z') {
    // Offset 0x3C of the DOS header says where the PE signature stands.
    const uint32_t pe = Little(head + 0x3C, 4);
    // Four signature bytes and two machine bytes must lie within what was read: with n = 4096 the
    // signature may start at 4090 at the latest. The earlier n >= 64 keeps the subtraction from
    // wrapping.
    if (pe <= n - 6 && std::memcmp(head + pe, "PE\0\0", 4) == 0) {
      const uint32_t machine = Little(head + pe + 4, 2);
      kind->windows = true;
      // The width is derived from the machine code, so a machine not named here counts as 32-bit.
      kind->bits = machine == 0x8664 || machine == 0xAA64 ? 64 : 32;
      kind->machine = machine == 0x14C    ? "x86"
                      : machine == 0x8664 ? "x86-64"
                      : machine == 0xAA64 ? "ARM64"
                      : machine == 0x1C4  ? "ARM"
                                          : "unknown";
      *known = true;
    }
  }
  return true;
}

bool HasPathSeparator(const std::string& name) {
  return name.find('/') != std::string::npos || name.find('\\') != std::string::npos;
}

// --- providers ------------------------------------------------------------------

struct Provider {
  std::string library;
  // Zero-based indices into entries_. Configure appends them in ascending order, which Apart
  // relies on to detect gaps.
  std::vector<size_t> entries;            // configuration entries naming it
  // Stays null until C_Initialize has succeeded, and Tokens passes over a provider without it.
  CK_FUNCTION_LIST* functions = nullptr;  // set when usable
  // True only when this object's own C_Initialize succeeded. A provider that was already
  // initialised elsewhere keeps false, so the destructor does not finalise it under its other
  // user.
  bool initialised = false;
  CK_INFO info{};
  bool have_info = false;
};

class Diagnosis {
 public:
  explicit Diagnosis(const DiagnosisOptions& o) : o_(o), report_(o.raw) {}
  ~Diagnosis() {
    // Finalised, not unloaded: the process ends right after.
    for (Provider& p : providers_) {
      // No session is open at this point: each one lives inside a call of Objects and is closed
      // when that call ends.
      if (p.initialised) p.functions->C_Finalize(nullptr);
    }
  }

  // False (exit status 2 printed) when the configuration does not parse.
  bool Configure() {
    const char* error = ParseEntries(o_.config, &entries_);
    if (error != nullptr) {
      // Pushes out buffered standard output first, so the message follows it when both streams go
      // to the same terminal.
      std::fflush(stdout);
      std::fputs("zul: the configuration string does not parse: ", stderr);
      WriteText(stderr, error, Encoding::kCodePage936, o_.raw);
      std::fputs("\n", stderr);
      return false;
    }
    for (size_t i = 0; i < entries_.size(); ++i) {
      Provider* found = nullptr;
      for (Provider& p : providers_) {
        // Libraries are matched by exact text, so two spellings of one path become two providers.
        if (p.library == entries_[i].library) found = &p;
      }
      if (found == nullptr) {
        // Adding an element may move the others, so found is taken afresh afterwards and used only
        // within this round. Libraries a, b, a give provider a with entries 0 and 2, and b with
        // entry 1.
        providers_.push_back(Provider{});
        found = &providers_.back();
        found->library = entries_[i].library;
      }
      found->entries.push_back(i);
    }
    return true;
  }

  void Providers() {
    std::printf("Providers (%lu configuration entr%s):\n",
                static_cast<unsigned long>(entries_.size()), entries_.size() == 1 ? "y" : "ies");
    if (entries_.empty()) {
      report_.Problem("the configuration has no entries",
                      "pass --config or set ZUL_CONFIG to library|algorithm ID|application|"
                      "container|tail entries separated by !");
    }
    int n = 0;
    for (Provider& p : providers_) {
      Probe(++n, &p);
      // Apart needs only the entry numbers, so it also runs for a library that did not load.
      Apart(p);
    }
  }

  void Tokens(bool doctor) {
    std::printf("\nSlots and tokens:\n");
    int n = 0;
    int tokens = 0;
    for (Provider& p : providers_) {
      // Counted before unusable providers are skipped, which keeps the bracketed numbers equal to
      // those printed by Providers.
      ++n;
      if (p.functions == nullptr) continue;
      Print("[" + std::to_string(n) + "] " + p.library + "\n", o_.raw, Encoding::kCodePage936);
      // Slots leaves out slots without a token, tokens that are not initialised and tokens whose
      // information cannot be read.
      tokens += Slots(p, doctor);
    }
    if (tokens == 0) {
      report_.Problem("no token is present in any usable provider's slots",
                      "insert the token (or check that its provider is the one configured)");
    }
  }

  void LogDirectory() {
    std::printf("\nLog directory:\n");
    // A directory that was not given is only mentioned; it is no problem and leaves the exit
    // status alone.
    if (o_.log_dir == nullptr) {
      std::printf(
          "    not checked: pass --log-dir DIR, the directory the host gives ZUL_InitLogFile\n");
      return;
    }
    std::string log = *o_.log_dir;
    const char sep = zul::platform::kPathSeparator;
    // Either slash is accepted as an ending, so on Linux "/var/z" and "/var/z/" both lead to
    // "/var/z/LOG". An empty directory gives the relative name "LOG".
    if (!log.empty() && log.back() != '/' && log.back() != '\\') log += sep;
    log += "LOG";
    // Zero stands for a failed preparation, so writing is not tried. The value 0xFFFFFFFF, met
    // further down, still counts as prepared and only adds a remark.
    if (o_.log_prepared == 0) {
      report_.Problem("ZUL_InitLogFile cannot prepare " + log,
                      "create " + *o_.log_dir +
                          " and give the host's user write access to it (or choose another "
                          "directory, with a path of fewer than 240 characters)");
      return;
    }
    // The library appends to a file in DIR/LOG; a file written and removed
    // there shows that it can.
    const std::string probe = log + sep + "zul-doctor.tmp";
    // Append mode creates the file when it is missing but not the directory, so a missing LOG
    // directory fails here as well.
    FILE* f = std::fopen(probe.c_str(), "ab");
    if (f == nullptr) {
      report_.Problem("the log directory " + log + " is not writable",
                      "give the host's user write access to it, or choose another directory");
      return;
    }
    std::fclose(f);
    std::remove(probe.c_str());
    std::printf("    %s is writable\n", log.c_str());
    if (o_.log_prepared == 0xFFFFFFFFu) {
      std::printf("    (its old log files could not be listed for purging)\n");
    }
  }

  Report& report() { return report_; }

 private:
  // Works through load, symbol, function list and C_Initialize, each step needing the one before.
  // The first failure records a problem and returns with functions still null, which takes the
  // provider out of the token checks.
  void Probe(int n, Provider* p) {
    Print("[" + std::to_string(n) + "] " + p->library + "\n", o_.raw, Encoding::kCodePage936);
    for (size_t i : p->entries) {
      const Entry& e = entries_[i];
      // Entries are numbered from 1 for the reader, and the algorithm ID is shown in hexadecimal
      // without a prefix: 0x10001 prints as 10001.
      Print("    entry " + std::to_string(i + 1) + ": algorithm ID " +
                Format("%lx", e.algorithm_id) + ", application " + e.application + ", container " +
                e.container + "\n",
            o_.raw, Encoding::kCodePage936);
    }
    void* module = zul::platform::LoadModule(p->library.c_str());
    if (module == nullptr) {
      // Fetched straight after the failed load: NotLoaded opens the file, and that could replace
      // the system's error.
      const std::string loader = LoaderMessage();
      Print("    does not load: " + loader + "\n", o_.raw);
      NotLoaded(*p);
      return;
    }
    std::printf("    loads\n");
    // The rest of the PKCS#11 interface is reached through the list this function hands out, so no
    // other symbol is looked up.
    void* entry = zul::platform::FindSymbol(module, "C_GetFunctionList");
    if (entry == nullptr) {
      report_.Problem(p->library + " exports no C_GetFunctionList: it is not a PKCS#11 provider",
                      "configure the provider's PKCS#11 library itself (the token maker's "
                      "documentation names it), not a helper or driver file");
      return;
    }
    CK_C_GetFunctionList get_list = nullptr;
    // Copies the address bit by bit, because C++ does not guarantee a cast from an object pointer
    // to a function pointer. Both must have the same size.
    std::memcpy(&get_list, &entry, sizeof get_list);
    CK_FUNCTION_LIST* list = nullptr;
    const CK_RV got = get_list(&list);
    // A provider may answer CKR_OK and still leave the list null, so both are tested before the
    // list is used.
    if (got != CKR_OK || list == nullptr) {
      report_.Problem("C_GetFunctionList of " + p->library + " answers " + Rv(got),
                      "reinstall the provider; its own diagnosis tool may say more");
      return;
    }
    // Null arguments tell the provider that it will not be called from several threads at once,
    // which holds for this sequential run.
    const CK_RV init = list->C_Initialize(nullptr);
    std::printf("    C_Initialize: %s\n", Rv(init).c_str());
    if (init != CKR_OK) {
      std::string advice = "reinstall the provider or restart the token's service";
      // Counts as a problem like the other failures and ends the probe, so the tokens of such a
      // provider are not listed.
      if (init == CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        advice =
            "another part of this process has initialised the provider already; the "
            "library uses it as it is and leaves its finalisation to that part";
      }
      report_.Problem("C_Initialize of " + p->library + " answers " + Rv(init), advice);
      return;
    }
    // From here on the destructor owes this provider a C_Finalize.
    p->initialised = true;
    p->functions = list;
    // Information that cannot be read is not a problem: the line is left out and the provider
    // stays usable.
    if (list->C_GetInfo(&p->info) == CKR_OK) {
      p->have_info = true;
      const CK_INFO& i = p->info;
      Print("    Cryptoki " + std::to_string(i.cryptokiVersion.major) + "." +
                std::to_string(i.cryptokiVersion.minor) + ", manufacturer \"" +
                Field(i.manufacturerID, sizeof i.manufacturerID) + "\", library \"" +
                Field(i.libraryDescription, sizeof i.libraryDescription) + "\" version " +
                std::to_string(i.libraryVersion.major) + "." +
                std::to_string(i.libraryVersion.minor) + "\n",
            o_.raw);
    }
  }

  // Entries share a loaded provider only when they stand next to each other;
  // the same library further on is loaded and initialised again, which a
  // provider that is already initialised refuses.
  void Apart(const Provider& p) {
    for (size_t k = 1; k < p.entries.size(); ++k) {
      // Neighbouring entries differ by one. With entries 0, 1 and 3 the step from 0 to 1 passes
      // and the step from 1 to 3 is reported as entries 2 and 4.
      if (p.entries[k] == p.entries[k - 1] + 1) continue;
      report_.Problem("entries " + std::to_string(p.entries[k - 1] + 1) + " and " +
                          std::to_string(p.entries[k] + 1) +
                          " name the same library apart: the library initialises it once for "
                          "each, and a second C_Initialize usually fails "
                          "(CKR_CRYPTOKI_ALREADY_INITIALIZED), leaving entry " +
                          std::to_string(p.entries[k] + 1) + " without its provider",
                      "put the entries of one library next to each other in the configuration");
    }
  }

  // Why the loader refused: the file's own kind, or its absence.
  void NotLoaded(const Provider& p) {
    // Narrows down the cause by elimination: no readable file, an unknown format, another
    // platform, and last a missing dependency. The order matters, because kind holds values only
    // once known is true.
    Binary kind{};
    bool known = false;
    const Binary host = ThisHost();
    if (!ReadBinaryKind(p.library, &kind, &known)) {
      if (HasPathSeparator(p.library)) {
        report_.Problem(p.library + ": file not found",
                        "correct the path in the configuration, or install the provider there");
      } else {
        report_.Problem(p.library + " is not on the library search path",
                        "give the provider's full path in the configuration, or install it "
                        "where the system's loader looks");
      }
      return;
    }
    if (!known) {
      report_.Problem(p.library + " is neither an ELF library nor a Windows DLL",
                      "configure the provider's library file, not another file");
      return;
    }
    std::printf("    the file is a %s; this host is %s\n", Describe(kind, true).c_str(),
                Describe(host, false).c_str());
    // The machine names are compared as text, since equal literals need not share an address. A
    // 32-bit DLL on a 64-bit Windows host already differs in bits.
    if (kind.windows != host.windows || kind.bits != host.bits ||
        std::strcmp(kind.machine, host.machine) != 0) {
      report_.Problem(
          p.library + " is a " + Describe(kind, true) + ", this host is " + Describe(host, false),
          std::string("install the provider built for ") + Describe(host, false) +
              " and configure that file");
      return;
    }
    report_.Problem(p.library + " is a library for this host but does not load",
                    "a library it depends on is probably missing: the loader's message above "
                    "names it; install the provider's full package");
  }

  // Prints the provider's slots; returns the number of tokens present.
  int Slots(Provider& p, bool doctor) {
    CK_FUNCTION_LIST* f = p.functions;
    CK_ULONG count = 0;
    // A null buffer asks for the count alone, and CK_FALSE includes slots without a token, so that
    // empty readers are shown too.
    CK_RV rv = f->C_GetSlotList(CK_FALSE, nullptr, &count);
    if (rv != CKR_OK) {
      report_.Problem("C_GetSlotList of " + p.library + " answers " + Rv(rv),
                      "reconnect the token reader; restart the token's service");
      return 0;
    }
    // One element more than needed keeps data() non-null when the count is 0; a null pointer would
    // turn the next call into another size query.
    std::vector<CK_SLOT_ID> slots(count + 1);
    rv = f->C_GetSlotList(CK_FALSE, slots.data(), &count);
    if (rv != CKR_OK) {
      report_.Problem("C_GetSlotList of " + p.library + " answers " + Rv(rv),
                      "reconnect the token reader; restart the token's service");
      return 0;
    }
    // The second call reports how many slots it filled in, which can be fewer than announced if a
    // reader has gone meanwhile.
    slots.resize(count);
    if (slots.empty()) std::printf("    no slots\n");
    int tokens = 0;
    for (CK_SLOT_ID slot : slots) {
      CK_SLOT_INFO si{};
      rv = f->C_GetSlotInfo(slot, &si);
      std::string line = "    slot " + std::to_string(slot);
      if (rv == CKR_OK) {
        line += ": \"" + Field(si.slotDescription, sizeof si.slotDescription) + "\"";
      } else {
        line += ": C_GetSlotInfo answers " + Rv(rv);
      }
      Print(line + "\n", o_.raw);
      // Skips only when the slot information was read and says there is no token. If it could not
      // be read, C_GetTokenInfo is still tried.
      if (rv == CKR_OK && (si.flags & CKF_TOKEN_PRESENT) == 0) {
        std::printf("      no token\n");
        continue;
      }
      CK_TOKEN_INFO ti{};
      rv = f->C_GetTokenInfo(slot, &ti);
      if (rv != CKR_OK) {
        std::printf("      C_GetTokenInfo answers %s\n", Rv(rv).c_str());
        continue;
      }
      if ((ti.flags & CKF_TOKEN_INITIALIZED) == 0) {
        std::printf("      token not initialised (empty)\n");
        continue;
      }
      // Reached only by an initialised token; an empty one has been passed over, having no PIN
      // state or objects to examine.
      ++tokens;
      Token(p, slot, ti, doctor);
    }
    return tokens;
  }

  void Token(Provider& p, CK_SLOT_ID slot, const CK_TOKEN_INFO& ti, bool doctor) {
    const std::string label = Field(ti.label, sizeof ti.label);
    Print("      token \"" + label + "\", serial number " +
              Field(ti.serialNumber, sizeof ti.serialNumber) + ", manufacturer \"" +
              Field(ti.manufacturerID, sizeof ti.manufacturerID) + "\", model \"" +
              Field(ti.model, sizeof ti.model) + "\"\n",
          o_.raw);
    struct FlagName {
      CK_FLAGS flag;
      const char* name;
    };
    static const FlagName kFlags[] = {
        {CKF_LOGIN_REQUIRED, "login required"},
        {CKF_USER_PIN_INITIALIZED, "PIN initialised"},
        {CKF_PROTECTED_AUTHENTICATION_PATH, "PIN pad"},
        {CKF_USER_PIN_COUNT_LOW, "PIN count low"},
        {CKF_USER_PIN_FINAL_TRY, "final try"},
        {CKF_USER_PIN_LOCKED, "PIN locked"},
        {CKF_USER_PIN_TO_BE_CHANGED, "PIN to be changed"},
    };
    std::string flags;
    for (const FlagName& fl : kFlags) {
      if ((ti.flags & fl.flag) != 0) flags += (flags.empty() ? "" : ", ") + std::string(fl.name);
    }
    std::printf("      flags: %s\n", flags.empty() ? "none" : flags.c_str());
    const std::string who = "the token \"" + label + "\"";
    // Ordered from worst to mildest, so one PIN state is reported per token: with both the
    // final-try and the count-low flag set, only the final try is named.
    if ((ti.flags & CKF_USER_PIN_LOCKED) != 0) {
      report_.Problem("the PIN of " + who + " is locked (logins fail with 0x6100A4)",
                      "have the card's administrator unblock the PIN with the SO PIN, or "
                      "re-initialise the token and issue it again");
    } else if ((ti.flags & CKF_USER_PIN_FINAL_TRY) != 0) {
      report_.Problem("one wrong PIN will lock " + who,
                      "make sure of the PIN before the next login");
    } else if ((ti.flags & CKF_USER_PIN_COUNT_LOW) != 0) {
      report_.Problem("wrong PINs have been entered on " + who,
                      "make sure of the PIN; a few more wrong ones lock it");
    }
    // Stands outside the chain above, since a token may lack a user PIN whatever its counters say.
    // It matters only where the token demands a login.
    if ((ti.flags & CKF_USER_PIN_INITIALIZED) == 0 && (ti.flags & CKF_LOGIN_REQUIRED) != 0) {
      report_.Problem(who + " has no user PIN yet",
                      "initialise the user PIN with the SO PIN before issuing the card");
    }
    if (o_.objects || doctor) Objects(p, slot, ti, doctor);
  }

  // --- objects under the configured containers ---------------------------------

  struct Session {
    CK_FUNCTION_LIST* f;
    // Zero is Cryptoki's invalid handle and means here that there is nothing to close.
    CK_SESSION_HANDLE h = 0;
    // Set only for a login made through this session, so that a login which already existed is not
    // ended by the destructor.
    bool logged_in = false;
    // Runs on every way out of Objects. The logout goes first because it needs a session that is
    // still open.
    ~Session() {
      if (h == 0) return;
      if (logged_in) f->C_Logout(h);
      f->C_CloseSession(h);
    }
  };

  void Objects(Provider& p, CK_SLOT_ID slot, const CK_TOKEN_INFO& ti, bool doctor) {
    Session s{p.functions};
    // Without CKF_RW_SESSION the session is read-only, so the diagnosis cannot change the token's
    // objects. Cryptoki requires CKF_SERIAL_SESSION in each call.
    CK_RV rv = s.f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s.h);
    if (rv != CKR_OK) {
      // A failed call may have written to the handle; zero keeps the destructor from closing a
      // session that was never opened.
      s.h = 0;
      report_.Problem("C_OpenSession on slot " + std::to_string(slot) + " answers " + Rv(rv),
                      "close other programs that use the token, then try again");
      return;
    }
    // A PIN known to be locked is not tried. Otherwise there is one attempt for each token
    // visited, so a wrong PIN costs a try on each of them.
    if (o_.pin != nullptr && (ti.flags & CKF_USER_PIN_LOCKED) == 0) {
      // C_Login takes a pointer to non-const characters, so a copy is passed and the caller's PIN
      // stays as it was.
      std::string pin = *o_.pin;
      rv = s.f->C_Login(s.h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(&pin[0]),
                        static_cast<CK_ULONG>(pin.size()));
      // Done before the answer is looked at, so that it covers success and failure alike.
      WipeString(&pin);
      if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) {
        // CKR_USER_ALREADY_LOGGED_IN also makes private objects visible, but that login belongs to
        // someone else and must not be undone here.
        s.logged_in = rv == CKR_OK;
        std::printf("      logged in: private objects are shown\n");
      } else {
        report_.Problem("login with the PIN given answers " + Rv(rv),
                        rv == CKR_PIN_INCORRECT ? "check the PIN: each wrong one counts "
                                                  "towards locking it"
                                                : "check the PIN and the token");
      }
    } else {
      std::printf("      not logged in: private objects are not shown (--login shows them)\n");
    }
    // Several entries may name one container; the names already handled are kept so that each is
    // examined once per token.
    std::vector<std::string> done;
    for (size_t i : p.entries) {
      const std::string& container = entries_[i].container;
      bool seen = false;
      for (const std::string& d : done) seen = seen || d == container;
      if (seen) continue;
      done.push_back(container);
      Container(s, container, ti, doctor);
    }
  }

  std::vector<CK_OBJECT_HANDLE> Find(Session& s, const std::string& label) {
    std::vector<CK_OBJECT_HANDLE> found;
    // The label is the only criterion, so certificates and keys come back mixed and Container
    // sorts them by class. The cast is needed because CK_ATTRIBUTE holds a non-const pointer,
    // though a search only reads it.
    CK_ATTRIBUTE t = {CKA_LABEL, const_cast<char*>(label.data()),
                      static_cast<CK_ULONG>(label.size())};
    if (s.f->C_FindObjectsInit(s.h, &t, 1) != CKR_OK) return found;
    CK_OBJECT_HANDLE handles[16];
    CK_ULONG n = 0;
    while (s.f->C_FindObjects(s.h, handles, 16, &n) == CKR_OK && n > 0) {
      found.insert(found.end(), handles, handles + n);
      // A guard against a provider that never stops answering: with full batches the total goes
      // 16, 32, 48, 64, 80, so at most 80 handles are returned.
      if (found.size() > 64) break;
    }
    // A session allows one active search, so the next call of Find would fail if this one were
    // left open.
    s.f->C_FindObjectsFinal(s.h);
    return found;
  }

  // One attribute's value; empty when it has none or cannot be read.
  Bytes Attribute(Session& s, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE a = {type, nullptr, 0};
    // With a null value pointer the provider fills in only the length, which sizes the buffer for
    // the second call.
    if (s.f->C_GetAttributeValue(s.h, object, &a, 1) != CKR_OK) return Bytes();
    // CK_UNAVAILABLE_INFORMATION marks an attribute that is missing or may not be revealed. The
    // upper bound keeps an absurd length from causing a huge allocation.
    if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION || a.ulValueLen > 100000) return Bytes();
    Bytes value(a.ulValueLen);
    a.pValue = value.data();
    if (s.f->C_GetAttributeValue(s.h, object, &a, 1) != CKR_OK) return Bytes();
    // The second answer may be shorter than the first, and the bytes it did not fill are dropped.
    value.resize(a.ulValueLen);
    return value;
  }

  CK_ULONG Ulong(Session& s, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_ULONG fallback) {
    const Bytes v = Attribute(s, object, type);
    // A missing or unreadable attribute arrives as an empty value and, like one of another width,
    // yields the fallback.
    if (v.size() != sizeof(CK_ULONG)) return fallback;
    CK_ULONG u;
    std::memcpy(&u, v.data(), sizeof u);
    return u;
  }

  bool Flag(Session& s, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    const Bytes v = Attribute(s, object, type);
    // A Cryptoki boolean is one byte. An attribute that cannot be read counts as false, so
    // KeySummary leaves that usage out.
    return v.size() == 1 && v[0] != 0;
  }

  struct Key {
    Bytes modulus, exponent;
  };

  void Container(Session& s, const std::string& container, const CK_TOKEN_INFO& ti, bool doctor) {
    Print("      container " + container + ":\n", o_.raw, Encoding::kCodePage936);
    static const char* const kSuffixes[] = {zul::kSuffixCaCert, zul::kSuffixEncryptionCert,
                                            zul::kSuffixSigningCert, zul::kSuffixEncryptionKey,
                                            zul::kSuffixSigningKey};
    Bytes signing_cert;
    std::vector<Key> signing_keys;
    bool private_key_seen = false;
    int signing_certs = 0;
    for (const char* suffix : kSuffixes) {
      char label[zul::kMaxLabelLength + 1];
      // Zero means that the container name and suffix do not fit a label. Nothing further can be
      // looked up then, so the whole container is given up.
      if (zul::MakeLabel(container.c_str(), suffix, label) == 0) {
        report_.Problem("the container name " + container + " is longer than 31 characters",
                        "shorten the container name in the configuration");
        return;
      }
      // True for both signing suffixes, so a key stored under the certificate's label is collected
      // for the comparison too.
      const bool signing = std::strcmp(suffix, zul::kSuffixSigningKey) == 0 ||
                           std::strcmp(suffix, zul::kSuffixSigningCert) == 0;
      const std::vector<CK_OBJECT_HANDLE> found = Find(s, label);
      if (found.empty()) {
        if (o_.objects) Print(std::string("        ") + label + ": none\n", o_.raw);
        continue;
      }
      for (CK_OBJECT_HANDLE h : found) {
        // The fallback equals none of the classes tested below, so an object whose class cannot be
        // read is listed by number.
        const CK_ULONG cls = Ulong(s, h, CKA_CLASS, ~0UL);
        std::string line = std::string("        ") + label + ": ";
        if (cls == CKO_CERTIFICATE) {
          const Bytes der = Attribute(s, h, CKA_VALUE);
          line += "certificate" + CertificateSummary(der);
          if (std::strcmp(suffix, zul::kSuffixSigningCert) == 0) {
            // With several certificates the last one found is kept, and the count lets
            // SigningCertificate report the surplus.
            signing_cert = der;
            ++signing_certs;
          }
        } else if (cls == CKO_PUBLIC_KEY || cls == CKO_PRIVATE_KEY) {
          const bool is_private = cls == CKO_PRIVATE_KEY;
          Key key{Attribute(s, h, CKA_MODULUS), Attribute(s, h, CKA_PUBLIC_EXPONENT)};
          line += KeySummary(s, h, is_private, key);
          // A key without a readable modulus offers nothing to compare, so it is shown but not
          // collected.
          if (signing && !key.modulus.empty()) signing_keys.push_back(key);
          if (signing && is_private) private_key_seen = true;
        } else {
          line += "object of class " + Hex32(cls);
        }
        // Only the printing depends on this option: a doctor run reads the same objects silently
        // for the comparison that follows.
        if (o_.objects) Print(line + "\n", o_.raw);
      }
    }
    if (doctor)
      SigningCertificate(container, ti, signing_cert, signing_certs, signing_keys, private_key_seen,
                         s.logged_in);
  }

  std::string KeySummary(Session& s, CK_OBJECT_HANDLE h, bool is_private, const Key& key) {
    const CK_ULONG type = Ulong(s, h, CKA_KEY_TYPE, ~0UL);
    std::string line = is_private ? "private key" : "public key";
    line += type == CKK_RSA ? ", RSA" : ", key type " + Hex32(type);
    CK_ULONG bits = Ulong(s, h, CKA_MODULUS_BITS, 0);
    // Private keys commonly carry no CKA_MODULUS_BITS, so the size comes from the modulus without
    // its leading zeros: 256 bytes give 2048 bits.
    if (bits == 0) bits = static_cast<CK_ULONG>(Stripped(key.modulus).size() * 8);
    if (bits != 0) line += " " + std::to_string(bits) + " bits";
    struct Usage {
      CK_ATTRIBUTE_TYPE type;
      const char* name;
    };
    static const Usage kUsages[] = {{CKA_SIGN, "sign"},       {CKA_VERIFY, "verify"},
                                    {CKA_ENCRYPT, "encrypt"}, {CKA_DECRYPT, "decrypt"},
                                    {CKA_WRAP, "wrap"},       {CKA_UNWRAP, "unwrap"}};
    std::string usages;
    for (const Usage& u : kUsages) {
      if (Flag(s, h, u.type)) usages += (usages.empty() ? "" : " ") + std::string(u.name);
    }
    line += "; usages: " + (usages.empty() ? std::string("none") : usages);
    if (Flag(s, h, CKA_PRIVATE)) line += "; private";
    return line;
  }

  static Bytes Stripped(const Bytes& v) {
    size_t i = 0;
    while (i < v.size() && v[i] == 0) ++i;
    // DER puts a zero byte before an integer whose top bit is set, while a token may store it
    // without. Stripping makes a 257-byte and a 256-byte form of one modulus compare equal.
    return Bytes(v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
  }

  // One certificate item as text (UTF-8 for names); empty when absent.
  static std::string Item(const Bytes& der, uint32_t item) {
    // The upper limit also ensures that the size fits the 32-bit parameter below.
    if (der.empty() || der.size() > 0xFFFFFF) return std::string();
    uint8_t out[1024];
    uint32_t length = sizeof out;
    uint32_t number = 0;
    // A result that fills the buffer to its last byte is treated like a failure, so at most 1023
    // bytes are returned.
    if (zul::Crypt_GetCertInfo(der.data(), static_cast<uint32_t>(der.size()), item, &number, out,
                               &length) != 0 ||
        length >= sizeof out) {
      return std::string();
    }
    return std::string(reinterpret_cast<const char*>(out), length);
  }

  // "YYYYMMDDHHMMSS" as "YYYY-MM-DD HH:MM:SS".
  static std::string Time(const std::string& t) {
    // A text of any other length is passed through unchanged. "20300102030405" becomes "2030-01-02
    // 03:04:05".
    if (t.size() != 14) return t;
    return t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2) + " " + t.substr(8, 2) +
           ":" + t.substr(10, 2) + ":" + t.substr(12, 2);
  }

  static std::string CertificateSummary(const Bytes& der) {
    constexpr uint32_t kUtf8 = 0x400;
    static const struct {
      uint32_t item;
      const char* name;
    } kSubject[] = {{23, "C"}, {26, "ST"}, {28, "L"}, {24, "O"}, {25, "OU"}, {27, "CN"}};
    if (der.empty()) return ", value not readable";
    std::string subject;
    for (const auto& a : kSubject) {
      // The flag is combined with the item number, so the common name is requested as 27 | 0x400 =
      // 0x41b. Parts the subject lacks are skipped.
      const std::string v = Item(der, a.item | kUtf8);
      if (!v.empty()) subject += (subject.empty() ? "" : ", ") + std::string(a.name) + "=" + v;
    }
    const std::string from = Item(der, 21), to = Item(der, 22);
    // Items 21 and 22 are the start and end of validity. Only when both are missing is the value
    // taken for something other than a certificate.
    if (from.empty() && to.empty()) return ", not readable as X.509";
    return "; subject " + subject + "; valid " + Time(from) + " to " + Time(to) + " UTC";
  }

  // The modulus and exponent of the certificate's RSA public key.
  static bool CertificateKey(const Bytes& der, Key* key) {
    const std::string spki = Item(der, zul::kItemPublicKey);
    if (spki.empty()) return false;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(spki.data());
    uint8_t sequence[1100];
    uint32_t sequence_length = sizeof sequence, total = 0;
    // Unwraps the outer sequence, leaving the modulus and exponent elements one after the other.
    if (zul::getTVL(p, spki.size(), sequence, &sequence_length, &total) != 0) return false;
    uint8_t value[600];
    uint32_t value_length = sizeof value, used = 0;
    if (zul::getTVL(sequence, sequence_length, value, &value_length, &used) != 0) return false;
    // Copied out now, because the buffer is used again for the exponent.
    key->modulus.assign(value, value + value_length);
    uint32_t exponent_length = sizeof value, rest = 0;
    // used covers the whole modulus element with its header, so the exponent starts there. For a
    // 2048-bit key that is 4 header bytes plus 257, offset 261.
    if (zul::getTVL(sequence + used, sequence_length - used, value, &exponent_length, &rest) != 0) {
      return false;
    }
    key->exponent.assign(value, value + exponent_length);
    return true;
  }

  static std::string NowUtc() {
    const std::time_t t = std::time(nullptr);
    const std::tm* u = std::gmtime(&t);
    char text[32] = {};
    // Produces the same 14 digits as the certificate's dates, so the two can be compared as
    // strings. If the time cannot be converted, the text stays empty.
    if (u != nullptr) std::strftime(text, sizeof text, "%Y%m%d%H%M%S", u);
    return text;
  }

  void SigningCertificate(const std::string& container, const CK_TOKEN_INFO& ti, const Bytes& cert,
                          int count, const std::vector<Key>& keys, bool private_key_seen,
                          bool logged_in) {
    char label[zul::kMaxLabelLength + 1];
    // The result needs no test: Container has already built this label from the same name and
    // returns early when it does not fit.
    zul::MakeLabel(container.c_str(), zul::kSuffixSigningCert, label);
    const std::string token = "the token \"" + Field(ti.label, sizeof ti.label) + "\"";
    if (count == 0) {
      report_.Problem(token + " holds no signing certificate " + label,
                      "issue the card (zul issue), or correct the container name in the "
                      "configuration (zul tokens --objects shows what the token holds)");
      return;
    }
    // Reported without stopping: the checks go on with the last certificate found. Two objects
    // give the answer 0x220000 + 2, shown as 0x00220002.
    if (count > 1) {
      report_.Problem(token + " holds " + std::to_string(count) + " objects labelled " + label +
                          " (the library answers " +
                          Hex32(0x220000ul + static_cast<unsigned long>(count)) + ")",
                      "issue the card again: issuing clears the old objects first");
    }
    const std::string from = Item(cert, 21), to = Item(cert, 22);
    if (from.empty() || to.empty()) {
      report_.Problem(std::string("the signing certificate ") + label + " cannot be read",
                      "issue the card again with a sound certificate");
      return;
    }
    const std::string now = NowUtc();
    std::string state = "valid";
    // Dates of equal length written from year to second sort like the times they stand for. Both
    // limits count as valid, since only a strictly earlier or later time is reported.
    if (now < from) {
      state = "not yet valid";
      report_.Problem(std::string("the signing certificate ") + label + " is not valid before " +
                          Time(from) + " UTC",
                      "check the computer's clock; otherwise wait, or have the certificate "
                      "issued again");
    } else if (now > to) {
      state = "expired";
      report_.Problem(
          std::string("the signing certificate ") + label + " expired on " + Time(to) + " UTC",
          "have a new signing certificate issued and write it to the card "
          "(zul issue)");
    }
    Print("      signing certificate " + std::string(label) + ": " + state + " (" + Time(from) +
              " to " + Time(to) + " UTC)\n",
          o_.raw);
    Key mine;
    if (!CertificateKey(cert, &mine)) {
      report_.Problem(
          std::string("the signing certificate ") + label + " carries no RSA public key",
          "issue the card with an RSA signing certificate");
      return;
    }
    char key_label[zul::kMaxLabelLength + 1];
    zul::MakeLabel(container.c_str(), zul::kSuffixSigningKey, key_label);
    if (keys.empty()) {
      std::string advice = "generate the signing key pair on the token under " +
                           std::string(key_label) + " before issuing";
      // The hint about the PIN is added only where a login could still reveal something: none was
      // made and no private key has turned up.
      if (!logged_in && !private_key_seen) {
        advice += " (with the PIN, --login, the private key is looked for as well)";
      }
      report_.Problem(std::string("no signing key with a readable modulus under ") + key_label,
                      advice);
      return;
    }
    // Each collected key has to match, so one stray key under the label is enough for a report.
    bool all_match = true;
    for (const Key& k : keys) {
      // A private key need not reveal its public exponent, so a missing one is accepted and the
      // modulus alone decides.
      all_match = all_match && Stripped(k.modulus) == Stripped(mine.modulus) &&
                  (k.exponent.empty() || Stripped(k.exponent) == Stripped(mine.exponent));
    }
    if (all_match) {
      Print("      its key matches the token's key pair " + std::string(key_label) + "\n", o_.raw);
    } else {
      report_.Problem(std::string("the signing certificate ") + label +
                          " does not belong to the token's key pair " + key_label,
                      "write the certificate issued for this token's key (zul issue); a "
                      "login would fail its signature check");
    }
  }

  // Held by reference, so the caller's options must outlive this object.
  const DiagnosisOptions& o_;
  Report report_;
  // Provider::entries holds positions in this list, so its order must not change once Configure
  // has run.
  std::vector<Entry> entries_;
  std::vector<Provider> providers_;
};

}  // namespace

int DiagnoseProviders(const DiagnosisOptions& o) {
  Diagnosis d(o);
  if (!d.Configure()) return 2;
  d.Providers();
  d.report().Advice();
  // The status is computed before d is destroyed, and leaving the function then finalises the
  // providers.
  return d.report().clean() ? 0 : 1;
}

int DiagnoseTokens(const DiagnosisOptions& o) {
  Diagnosis d(o);
  if (!d.Configure()) return 2;
  d.Providers();
  // With false, objects are read only if the options ask for them, and the signing certificate is
  // not compared with the keys.
  d.Tokens(false);
  d.report().Advice();
  return d.report().clean() ? 0 : 1;
}

int Doctor(const DiagnosisOptions& o) {
  Diagnosis d(o);
  if (!d.Configure()) return 2;
  d.Providers();
  d.Tokens(true);
  // Needs nothing from the token checks, but running last puts its problems at the end of the
  // numbered advice.
  d.LogDirectory();
  d.report().Advice();
  return d.report().clean() ? 0 : 1;
}

}  // namespace zul_tool
