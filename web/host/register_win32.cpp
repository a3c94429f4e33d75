// zul-web --register on Windows: the manifests beside the program (Firefox's
// in firefox\) and, for each browser, the registry value naming its
// manifest, under HKEY_CURRENT_USER or in both views of HKEY_LOCAL_MACHINE.
#include <windows.h>

#include <cstdio>
#include <string>

#include "host.h"
#include "register.h"
#include "register_parts.h"
#include "system.h"
#include "system_win32.h"

namespace zul_web {

namespace {

// Firefox's manifest, of its own kind, has a folder of its own.
std::string FirefoxFolder() { return ExecutableDir() + "firefox"; }

std::string ManifestPath(Family family) {
  return ManifestIn(family == Family::kFirefox ? FirefoxFolder() + "\\" : ExecutableDir(),
                    kHostName);
}

}  // namespace

int Register(bool user) {
  Tally tally;
  MakeFolders(FirefoxFolder());
  for (const Family family : {Family::kChromium, Family::kFirefox}) {
    const std::string path = ManifestPath(family);
    tally.Done(WriteWholeFile(path, HostManifest(family)), "manifest " + path);
  }
  for (const BrowserPlace& place : BrowserPlaces()) {
    if (place.user != user) continue;
    const std::wstring value = Wide(ManifestPath(place.family), CP_UTF8);
    const std::string sub = std::string(place.where) + kHostName;
    for (const RegistryView& r : RegistryViews(user)) {
      HKEY key;
      bool ok = RegCreateKeyExW(r.root, Wide(sub, CP_UTF8).c_str(), 0, nullptr, 0,
                                KEY_SET_VALUE | r.view, nullptr, &key, nullptr) == ERROR_SUCCESS;
      if (ok) {
        ok = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
             ERROR_SUCCESS;
        RegCloseKey(key);
      }
      tally.Done(ok, std::string(r.name) + "\\" + sub);
    }
  }
  return tally.Status();
}

int Unregister(bool user, bool settings) {
  Tally tally;
  for (const BrowserPlace& place : BrowserPlaces()) {
    if (place.user != user) continue;
    const std::string sub = std::string(place.where) + kHostName;
    for (const RegistryView& r : RegistryViews(user)) {
      // Only a key that points at this program's manifest.
      bool text = false;
      std::wstring value;
      if (!ReadHostKey(r, sub, &text, &value)) continue;
      if (text &&
          CompareStringOrdinal(value.c_str(), -1, Wide(ManifestPath(place.family), CP_UTF8).c_str(),
                               -1, TRUE) != CSTR_EQUAL) {
        std::printf("  kept    %s\\%s (it names another manifest)\n", r.name, sub.c_str());
        continue;
      }
      const bool ok =
          RegDeleteKeyExW(r.root, Wide(sub, CP_UTF8).c_str(), r.view, 0) == ERROR_SUCCESS;
      tally.Done(ok, "removed " + std::string(r.name) + "\\" + sub);
    }
  }
  for (const Family family : {Family::kChromium, Family::kFirefox}) {
    const std::string path = ManifestPath(family);
    if (FileExists(path) && NamesThisProgram(path)) tally.Done(RemoveFile(path), "removed " + path);
  }
  RemoveDirectoryW(Wide(FirefoxFolder(), CP_UTF8).c_str());
  if (settings) RemoveSettings(&tally);
  return tally.Status();
}

}  // namespace zul_web
