// The tool core linked on its own, without zul's own sources: it must carry
// everything the diagnosis calls. Also checks the report's rule for its exit
// status: notes leave it clean, a problem does not.
#include <cstdio>
#include <string>

#include "diagnose.h"
#include "report.h"

namespace {

int failures = 0;

void Expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  zul_tool::Report report(false);
  report.Note("a feature this deployment may not use", "use it when the host needs it");
  Expect(report.clean(), "a note leaves the report clean");
  report.Problem("an export that will fail", "mend it");
  Expect(!report.clean(), "a problem makes the report unclean");

  // The whole diagnosis, on a provider that is not there: a problem (1);
  // and a configuration that does not parse (2).
  zul_tool::DiagnosisOptions o;
  o.config = "testtmp/no-such-provider.mod|10001|APP|OPER|";
  Expect(zul_tool::Doctor(o) == 1, "doctor on a missing provider answers 1");
  o.config = "not a configuration";
  Expect(zul_tool::Doctor(o) == 2, "doctor on a string that does not parse answers 2");
  return failures == 0 ? 0 : 1;
}
