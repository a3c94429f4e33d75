// zul-web --register on Linux: a manifest in the first folder of each
// browser in the scope (every user's, or the current user's under HOME).
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "host.h"
#include "register.h"
#include "register_parts.h"
#include "system.h"

namespace zul_web {

namespace {

// The first place of each browser in the scope: where a manifest is written.
std::vector<Registration> WrittenPlaces(bool user) {
  std::vector<Registration> out;
  std::set<std::string> seen;
  for (const Registration& reg : FindRegistrations(kHostName))
    if (reg.user == user && seen.insert(reg.browser).second) out.push_back(reg);
  return out;
}

}  // namespace

int Register(bool user) {
  Tally tally;
  for (const Registration& reg : WrittenPlaces(user)) {
    if (!reg.looked) {
      tally.Done(false, "no home folder (HOME) for the user's manifests");
      continue;
    }
    const std::string path = ManifestIn(reg.where, kHostName);
    tally.Done(MakeFolders(reg.where) && WriteWholeFile(path, HostManifest(reg.family)),
               "manifest " + path);
  }
  return tally.Status();
}

int Unregister(bool user, bool settings) {
  Tally tally;
  for (const Registration& reg : WrittenPlaces(user)) {
    if (reg.manifest.empty()) continue;
    if (!NamesThisProgram(reg.manifest)) {
      std::printf("  kept    %s (it names another zul-web)\n", reg.manifest.c_str());
      continue;
    }
    tally.Done(RemoveFile(reg.manifest), "removed " + reg.manifest);
  }
  if (settings) RemoveSettings(&tally);
  return tally.Status();
}

}  // namespace zul_web
