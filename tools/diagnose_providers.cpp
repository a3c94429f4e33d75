// The providers section: whether each configured library loads, is a
// PKCS#11 provider and initialises, and why not.
#include <cstdio>
#include <cstring>
#include <string>

#include "diagnosis.h"
#include "platform/platform.h"
#include "return_values.h"

namespace zul_tool {
namespace {

using zul::platform::BinaryKind;

std::string Describe(const BinaryKind& b, bool library) {
  std::string s = std::to_string(b.bits) + "-bit ";
  if (library) {
    s += b.windows ? "Windows DLL" : "ELF library";
  } else {
    s += b.windows ? "Windows" : "Linux";
  }
  return s + " (" + b.machine + ")";
}

bool HasPathSeparator(const std::string& name) {
  return name.find('/') != std::string::npos || name.find('\\') != std::string::npos;
}

// Why the loader refused: the file's own kind, or its absence.
void NotLoaded(Report* report, const Provider& p) {
  BinaryKind kind{};
  bool known = false;
  const BinaryKind host = zul::platform::ThisProgram();
  if (!zul::platform::ReadBinaryKind(p.library.c_str(), &kind, &known)) {
    if (HasPathSeparator(p.library)) {
      report->Problem(p.library + ": file not found",
                      "correct the path in the configuration, or install the provider there");
    } else {
      report->Problem(p.library + " is not on the library search path",
                      "give the provider's full path in the configuration, or install it "
                      "where the system's loader looks");
    }
    return;
  }
  if (!known) {
    report->Problem(p.library + " is neither an ELF library nor a Windows DLL",
                    "configure the provider's library file, not another file");
    return;
  }
  std::printf("    the file is a %s; this host is %s\n", Describe(kind, true).c_str(),
              Describe(host, false).c_str());
  if (kind.windows != host.windows || kind.bits != host.bits ||
      std::strcmp(kind.machine, host.machine) != 0) {
    report->Problem(
        p.library + " is a " + Describe(kind, true) + ", this host is " + Describe(host, false),
        std::string("install the provider built for ") + Describe(host, false) +
            " and configure that file");
    return;
  }
  report->Problem(p.library + " is a library for this host but does not load",
                  "a library it depends on is probably missing: the loader's message above "
                  "names it; install the provider's full package");
}

void Probe(Diagnosis* d, int n, Provider* p) {
  const bool raw = d->o.raw;
  Report* report = &d->report;
  Print("[" + std::to_string(n) + "] " + p->library + "\n", raw, Encoding::kCodePage936);
  for (size_t i : p->entries) {
    const Entry& e = d->entries[i];
    Print("    entry " + std::to_string(i + 1) + ": algorithm ID " + Format("%lx", e.algorithm_id) +
              ", application " + e.application + ", container " + e.container + "\n",
          raw, Encoding::kCodePage936);
  }
  void* module = zul::platform::LoadModule(p->library.c_str());
  if (module == nullptr) {
    const std::string loader = zul::platform::LoaderMessage(p->library.c_str());
    Print("    does not load: " + loader + "\n", raw);
    NotLoaded(report, *p);
    return;
  }
  std::printf("    loads\n");
  void* entry = zul::platform::FindSymbol(module, "C_GetFunctionList");
  if (entry == nullptr) {
    report->Problem(p->library + " exports no C_GetFunctionList: it is not a PKCS#11 provider",
                    "configure the provider's PKCS#11 library itself (the token maker's "
                    "documentation names it), not a helper or driver file");
    return;
  }
  CK_C_GetFunctionList get_list = nullptr;
  std::memcpy(&get_list, &entry, sizeof get_list);
  CK_FUNCTION_LIST* list = nullptr;
  const CK_RV got = get_list(&list);
  if (got != CKR_OK || list == nullptr) {
    report->Problem("C_GetFunctionList of " + p->library + " answers " + Rv(got),
                    "reinstall the provider; its own diagnosis tool may say more");
    return;
  }
  const CK_RV init = list->C_Initialize(nullptr);
  std::printf("    C_Initialize: %s\n", Rv(init).c_str());
  if (init != CKR_OK) {
    std::string advice = "reinstall the provider or restart the token's service";
    if (init == CKR_CRYPTOKI_ALREADY_INITIALIZED) {
      advice =
          "another part of this process has initialised the provider already; the "
          "library uses it as it is and leaves its finalisation to that part";
    }
    report->Problem("C_Initialize of " + p->library + " answers " + Rv(init), advice);
    return;
  }
  p->initialised = true;
  p->functions = list;
  CK_INFO i{};
  if (list->C_GetInfo(&i) == CKR_OK) {
    Print("    Cryptoki " + std::to_string(i.cryptokiVersion.major) + "." +
              std::to_string(i.cryptokiVersion.minor) + ", manufacturer \"" +
              Field(i.manufacturerID, sizeof i.manufacturerID) + "\", library \"" +
              Field(i.libraryDescription, sizeof i.libraryDescription) + "\" version " +
              std::to_string(i.libraryVersion.major) + "." +
              std::to_string(i.libraryVersion.minor) + "\n",
          raw);
  }
}

// Entries share a loaded provider only when they stand next to each other;
// the same library further on is loaded and initialised again, which a
// provider that is already initialised refuses.
void Apart(Report* report, const Provider& p) {
  for (size_t k = 1; k < p.entries.size(); ++k) {
    if (p.entries[k] == p.entries[k - 1] + 1) continue;
    report->Problem("entries " + std::to_string(p.entries[k - 1] + 1) + " and " +
                        std::to_string(p.entries[k] + 1) +
                        " name the same library apart: the library initialises it once for "
                        "each, and a second C_Initialize usually fails "
                        "(CKR_CRYPTOKI_ALREADY_INITIALIZED), leaving entry " +
                        std::to_string(p.entries[k] + 1) + " without its provider",
                    "put the entries of one library next to each other in the configuration");
  }
}

}  // namespace

void ReportProviders(Diagnosis* d) {
  std::printf("Providers (%lu configuration entr%s):\n",
              static_cast<unsigned long>(d->entries.size()), d->entries.size() == 1 ? "y" : "ies");
  if (d->entries.empty()) {
    d->report.Problem("the configuration has no entries",
                      "pass --config or set ZUL_CONFIG to library|algorithm ID|application|"
                      "container|tail entries separated by !");
  }
  int n = 0;
  for (Provider& p : d->providers) {
    Probe(d, ++n, &p);
    Apart(&d->report, p);
  }
}

}  // namespace zul_tool
