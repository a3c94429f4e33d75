// Registering zul-web with every browser family from the installed
// program's own path, for portable and per-user setups and for installers.
#pragma once
#include <string>

namespace zul_web {

// Writes the host's manifests (the Chromium family's and Firefox's) naming
// this program and, on Windows, the registry values that point at them:
// system-wide, or for the current user alone. 0 when every place was
// written, 1 otherwise (each failure printed).
int Register(bool user);
// Removes what Register wrote, in the same scope. A manifest that names
// another copy of zul-web is left alone. With `settings` also the
// zul-web.json beside this program (an uninstall, not an upgrade).
int Unregister(bool user, bool settings);
// Writes zul-web.json beside this program from an installer's properties,
// unless one is there already (a deployer's changes survive an upgrade).
// `origins` are separated by spaces or commas; `log` may be empty.
// A zul-web.json set aside before an upgrade (KeepSettings) is put back
// instead.
int WriteSettings(const std::string& config, const std::string& origins, const std::string& log);
// Before an upgrade removes this version: sets zul-web.json aside for the
// next version's WriteSettings.
int KeepSettings();

}  // namespace zul_web
