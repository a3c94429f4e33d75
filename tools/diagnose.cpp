#include "diagnose.h"

#include <cstdio>

#include "config_entries.h"
#include "diagnosis.h"
#include "text.h"

namespace zul_tool {

Diagnosis::~Diagnosis() {
  for (Provider& p : providers) {
    if (p.initialised) p.functions->C_Finalize(nullptr);
  }
}

bool Configure(Diagnosis* d) {
  const char* error = ParseEntries(d->o.config, &d->entries);
  if (error != nullptr) {
    std::fflush(stdout);
    std::fputs("zul: the configuration string does not parse: ", stderr);
    WriteText(stderr, error, Encoding::kCodePage936, d->o.raw);
    std::fputs("\n", stderr);
    ExplainOverlongLibraries(d->o.config, d->o.raw);
    return false;
  }
  // One provider for each library, with the entries that name it.
  for (size_t i = 0; i < d->entries.size(); ++i) {
    Provider* found = nullptr;
    for (Provider& p : d->providers) {
      if (p.library == d->entries[i].library) found = &p;
    }
    if (found == nullptr) {
      d->providers.push_back(Provider{});
      found = &d->providers.back();
      found->library = d->entries[i].library;
    }
    found->entries.push_back(i);
  }
  return true;
}

namespace {

// Notes are printed but leave the status 0: they concern features the
// deployment may not use.
int Finish(const Diagnosis& d) {
  d.report.Advice();
  return d.report.clean() ? 0 : 1;
}

}  // namespace

int DiagnoseProviders(const DiagnosisOptions& o) {
  Diagnosis d(o);
  if (!Configure(&d)) return 2;
  ReportProviders(&d);
  return Finish(d);
}

int DiagnoseTokens(const DiagnosisOptions& o) {
  Diagnosis d(o);
  if (!Configure(&d)) return 2;
  ReportProviders(&d);
  ReportTokens(&d, false);
  return Finish(d);
}

int Doctor(const DiagnosisOptions& o) {
  Diagnosis d(o);
  if (!Configure(&d)) return 2;
  ReportProviders(&d);
  ReportTokens(&d, true);
  ReportLogDirectory(&d);
  ReportBuild(&d);
  return Finish(d);
}

}  // namespace zul_tool
