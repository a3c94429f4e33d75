// What the registration of both systems shares (register.cpp); each
// system's Register and Unregister are in register_posix.cpp and
// register_win32.cpp.
#pragma once
#include <string>

#include "system.h"

namespace zul_web {

// The host manifest of `family`, naming this program by its full path.
std::string HostManifest(Family family);
// Whether the manifest at `path` names this program (what Unregister may
// remove).
bool NamesThisProgram(const std::string& path);

// Each step's result, printed as it comes; Register and Unregister answer 1
// when any failed.
struct Tally {
  int failures = 0;
  void Done(bool ok, const std::string& what);
  int Status() const { return failures == 0 ? 0 : 1; }
};

// Unregister's last step when asked: the settings beside the program.
void RemoveSettings(Tally* tally);

}  // namespace zul_web
