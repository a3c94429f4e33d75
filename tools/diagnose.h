// Diagnosis commands of the zul tool: what the configured providers are,
// whether they load and why not, which slots and tokens they see, what is
// stored under the configured container names, and a check of the whole
// set-up with advice for each problem. Built against the library's internal
// headers (configuration parser, Cryptoki declarations, label rule,
// certificate items) and its platform layer; the exports stay unchanged.
#pragma once
#include <cstdint>
#include <string>

namespace zul_tool {

struct DiagnosisOptions {
  std::string config;                    // the configuration string
  bool objects = false;                  // tokens: list the containers' objects
  const std::string* pin = nullptr;      // log in for private objects when set
  const std::string* log_dir = nullptr;  // doctor: the host's log directory
  uint32_t log_prepared = 0;             // ZUL_InitLogFile's answer for it
  bool raw = false;                      // library texts unchanged
};

// Each prints its report on standard output and returns the exit status:
// 0 when no problem was found (notes, on features the deployment may not
// use, included), 1 when a problem was found, 2 for a configuration string
// that does not parse.
int DiagnoseProviders(const DiagnosisOptions& o);
int DiagnoseTokens(const DiagnosisOptions& o);
int Doctor(const DiagnosisOptions& o);

}  // namespace zul_tool
