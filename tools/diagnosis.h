// The parts of the diagnosis commands, one for each section of their report:
// providers, slots and tokens, the objects under the configured containers,
// the signing certificate, the equipment ID, and the host's set-up (log
// directory, build settings). They share one Diagnosis: the parsed
// configuration, the providers as loaded, the report and what the token
// walk found. Internal to the tool core; diagnose.h is its face.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "config_entries.h"
#include "diagnose.h"
#include "report.h"
#include "token/cryptoki.h"

namespace zul_tool {

using Bytes = std::vector<uint8_t>;

// One provider library, however many entries name it.
struct Provider {
  std::string library;
  std::vector<size_t> entries;            // configuration entries naming it
  CK_FUNCTION_LIST* functions = nullptr;  // set when usable
  bool initialised = false;
};

// What the equipment-ID walk came to.
struct EquipmentWalk {
  bool done = false;
  std::string answer;               // the ID and where it was read, or why not
  uint32_t code = 0;                // the walk ended on a malformed ID
  std::string malformed;            // the token that carries it
  std::vector<std::string> passed;  // tokens passed over, and why
  bool made_for_other = false;      // a label holds an ID block of another provider or serial
};

struct Diagnosis {
  explicit Diagnosis(const DiagnosisOptions& options) : o(options), report(options.raw) {}
  // Finalises the providers it initialised (not unloaded: the process ends
  // right after).
  ~Diagnosis();
  Diagnosis(const Diagnosis&) = delete;
  Diagnosis& operator=(const Diagnosis&) = delete;

  const DiagnosisOptions& o;
  Report report;
  std::vector<Entry> entries;
  std::vector<Provider> providers;
  std::string in_use;  // the token the library will use, when there is one
  EquipmentWalk equipment;
};

// diagnose.cpp: false (the reason on standard error) when the configuration
// does not parse.
bool Configure(Diagnosis* d);

// diagnose_providers.cpp: loads and initialises each provider.
void ReportProviders(Diagnosis* d);

// diagnose_tokens.cpp: each usable provider's slots and tokens; for doctor
// also the token in use and the equipment ID.
void ReportTokens(Diagnosis* d, bool doctor);

// diagnose_objects.cpp: the objects under the containers configured for
// `p` on one token; for doctor also the signing certificate's checks.
void ReportObjects(Diagnosis* d, const Provider& p, CK_SLOT_ID slot, const CK_TOKEN_INFO& ti,
                   bool doctor);

// diagnose_certificates.cpp
struct Key {
  Bytes modulus, exponent;
};
// What a container holds for signing.
struct SigningObjects {
  Bytes cert;             // the last signing certificate found
  int certs = 0;          // how many there are
  std::vector<Key> keys;  // signing keys with a readable modulus
  bool private_key_seen = false;
  bool logged_in = false;
};
Bytes Stripped(const Bytes& v);  // without leading zero bytes
// "; subject ...; valid ... to ... UTC", or why it cannot be read.
std::string CertificateSummary(const Bytes& der);
void CheckSigningCertificate(Report* report, const std::string& container, const CK_TOKEN_INFO& ti,
                             const SigningObjects& found);

// diagnose_equipid.cpp: the walk's step for a provider's first token, and
// the section of the report.
void ReadEquipmentId(EquipmentWalk* walk, const Provider& p, const CK_TOKEN_INFO& ti,
                     const std::string& who);
void ReportEquipmentId(Diagnosis* d);

// diagnose_setup.cpp
void ReportLogDirectory(Diagnosis* d);
void ReportBuild(Diagnosis* d);

}  // namespace zul_tool
