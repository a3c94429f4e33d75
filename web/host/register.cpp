#include "register.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host.h"
#include "message.h"
#include "system.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zul_web {

namespace {

// The Chromium family allows extensions by origin, Firefox by add-on ID.
std::string Manifest(bool firefox) {
  const std::string allowed =
      firefox
          ? "\"allowed_extensions\": [" + JsonQuote(ZUL_WEB_GECKO_ID) + "]"
          : "\"allowed_origins\": [" +
                JsonQuote(std::string("chrome-extension://") + ZUL_WEB_EXTENSION_ID + "/") + "]";
  return std::string("{\n  \"name\": ") + JsonQuote(kHostName) +
         ",\n  \"description\": \"ROZEDORIVez web signing host\",\n  \"path\": " +
         JsonQuote(ExecutablePath()) + ",\n  \"type\": \"stdio\",\n  " + allowed + "\n}\n";
}

#ifdef _WIN32
// Paths are UTF-8 in zul-web; the system takes them as UTF-16.
std::wstring W(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

bool RemoveOne(const std::string& path) { return DeleteFileW(W(path).c_str()) != 0; }
#else
bool RemoveOne(const std::string& path) { return unlink(path.c_str()) == 0; }
#endif

bool MoveOver(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return MoveFileExW(W(from).c_str(), W(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// Written whole or not at all: a browser never reads half a manifest.
bool WriteWhole(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".new";
  if (FileExists(temporary)) RemoveOne(temporary);
  return AppendToFile(temporary, text) && MoveOver(temporary, path);
}

// Whether the manifest at `path` names this program (what Unregister may
// remove).
bool NamesThisProgram(const std::string& path) {
  std::string text;
  Json json;
  if (!ReadWholeFile(path, &text, 64 * 1024) || !ParseJson(text.data(), text.size(), &json) ||
      json.kind != Json::kObject)
    return false;
  const Json* p = json.Get("path");
  return p != nullptr && p->kind == Json::kString && SameFile(p->text, ExecutablePath());
}

struct Tally {
  int failures = 0;
  void Done(bool ok, const std::string& what) {
    if (!ok) ++failures;
    std::printf("  %s %s\n", ok ? "ok     " : "FAILED ", what.c_str());
  }
};

#ifdef _WIN32

// The family's key under HKCU or HKLM, and whether it is Firefox's.
struct Family {
  const char* key;
  bool firefox;
};
const Family kFamilies[] = {
    {"Software\\Google\\Chrome\\NativeMessagingHosts\\", false},
    {"Software\\Microsoft\\Edge\\NativeMessagingHosts\\", false},
    {"Software\\Chromium\\NativeMessagingHosts\\", false},
    {"Software\\Mozilla\\NativeMessagingHosts\\", true},
};

// The registry views written under HKLM: the Chromium family reads the
// 32-bit view first, and 64-bit Firefox the 64-bit one; both, so that every
// build of each browser finds the host. (A 32-bit system has one view.)
std::vector<REGSAM> Views(bool user) {
  if (user) return {0};
  BOOL wow = FALSE;
  IsWow64Process(GetCurrentProcess(), &wow);
  if (wow) return {KEY_WOW64_32KEY, KEY_WOW64_64KEY};
  return {0};
}

std::string ManifestPath(bool firefox) {
  return ExecutableDir() + (firefox ? "firefox\\" : "") + kHostName + ".json";
}

#else

struct Family {
  const char* user_folder;    // under the home folder
  const char* system_folder;  // system-wide
  bool firefox;
};
const Family kFamilies[] = {
    {"/.config/google-chrome/NativeMessagingHosts/", "/etc/opt/chrome/native-messaging-hosts/",
     false},
    {"/.config/microsoft-edge/NativeMessagingHosts/", "/etc/opt/edge/native-messaging-hosts/",
     false},
    {"/.config/chromium/NativeMessagingHosts/", "/etc/chromium/native-messaging-hosts/", false},
    {"/.mozilla/native-messaging-hosts/", "/usr/lib/mozilla/native-messaging-hosts/", true},
};

// The family's folder in the scope; empty when the user has no home.
std::string Folder(const Family& f, bool user) {
  if (!user) return f.system_folder;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::string();
  return std::string(home) + f.user_folder;
}

bool MakeFolders(const std::string& folder) {
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i < folder.size() && folder[i] != '/') continue;
    const std::string part = folder.substr(0, i);
    if (mkdir(part.c_str(), 0755) != 0 && !FileExists(part)) return false;
  }
  return true;
}

#endif

}  // namespace

#ifdef _WIN32

int Register(bool user) {
  Tally tally;
  CreateDirectoryW(W(ExecutableDir() + "firefox").c_str(), nullptr);
  for (const bool firefox : {false, true}) {
    const std::string path = ManifestPath(firefox);
    tally.Done(WriteWhole(path, Manifest(firefox)), "manifest " + path);
  }
  const HKEY root = user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  const std::string root_name = user ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\";
  for (const Family& f : kFamilies) {
    const std::wstring value = W(ManifestPath(f.firefox));
    for (const REGSAM view : Views(user)) {
      const std::string sub = std::string(f.key) + kHostName;
      HKEY key;
      bool ok = RegCreateKeyExW(root, W(sub).c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                                &key, nullptr) == ERROR_SUCCESS;
      if (ok) {
        ok = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
             ERROR_SUCCESS;
        RegCloseKey(key);
      }
      tally.Done(ok, root_name + sub + (view == KEY_WOW64_64KEY ? " (64-bit view)" : ""));
    }
  }
  return tally.failures == 0 ? 0 : 1;
}

int Unregister(bool user, bool settings) {
  Tally tally;
  const HKEY root = user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  const std::string root_name = user ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\";
  for (const Family& f : kFamilies) {
    for (const REGSAM view : Views(user)) {
      const std::string sub = std::string(f.key) + kHostName;
      // Only a key that points at this program's manifest.
      HKEY key;
      if (RegOpenKeyExW(root, W(sub).c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) continue;
      wchar_t value[MAX_PATH * 4] = {};
      DWORD size = sizeof value - sizeof(wchar_t);
      DWORD type = 0;
      const bool read = RegQueryValueExW(key, nullptr, nullptr, &type,
                                         reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS;
      RegCloseKey(key);
      if (read && type == REG_SZ &&
          CompareStringOrdinal(value, -1, W(ManifestPath(f.firefox)).c_str(), -1, TRUE) !=
              CSTR_EQUAL) {
        std::printf("  kept    %s%s (it names another manifest)\n", root_name.c_str(), sub.c_str());
        continue;
      }
      const bool ok = RegDeleteKeyExW(root, W(sub).c_str(), view, 0) == ERROR_SUCCESS;
      tally.Done(ok,
                 "removed " + root_name + sub + (view == KEY_WOW64_64KEY ? " (64-bit view)" : ""));
    }
  }
  for (const bool firefox : {false, true}) {
    const std::string path = ManifestPath(firefox);
    if (FileExists(path) && NamesThisProgram(path)) tally.Done(RemoveOne(path), "removed " + path);
  }
  RemoveDirectoryW(W(ExecutableDir() + "firefox").c_str());
  const std::string beside = ExecutableDir() + "zul-web.json";
  if (settings && FileExists(beside)) tally.Done(RemoveOne(beside), "removed " + beside);
  return tally.failures == 0 ? 0 : 1;
}

#else

int Register(bool user) {
  Tally tally;
  for (const Family& f : kFamilies) {
    const std::string folder = Folder(f, user);
    if (folder.empty()) {
      tally.Done(false, "no home folder (HOME) for the user's manifests");
      continue;
    }
    const std::string path = folder + kHostName + ".json";
    tally.Done(MakeFolders(folder) && WriteWhole(path, Manifest(f.firefox)), "manifest " + path);
  }
  return tally.failures == 0 ? 0 : 1;
}

int Unregister(bool user, bool settings) {
  Tally tally;
  for (const Family& f : kFamilies) {
    const std::string folder = Folder(f, user);
    const std::string path = folder + kHostName + ".json";
    if (folder.empty() || !FileExists(path)) continue;
    if (!NamesThisProgram(path)) {
      std::printf("  kept    %s (it names another zul-web)\n", path.c_str());
      continue;
    }
    tally.Done(RemoveOne(path), "removed " + path);
  }
  const std::string beside = ExecutableDir() + "zul-web.json";
  if (settings && FileExists(beside)) tally.Done(RemoveOne(beside), "removed " + beside);
  return tally.failures == 0 ? 0 : 1;
}

#endif

namespace {
// An installer's property as it arrives: surrounding blanks dropped.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}
}  // namespace

int WriteSettings(const std::string& given_config, const std::string& origins,
                  const std::string& given_log) {
  const std::string config = Trim(given_config);
  const std::string log = Trim(given_log);
  const std::string path = ExecutableDir() + "zul-web.json";
  if (FileExists(path)) {
    std::printf("  kept    %s (already there)\n", path.c_str());
    return 0;
  }
  const std::string aside = path + ".upgrade";
  if (FileExists(aside)) {
    Tally tally;
    tally.Done(MoveOver(aside, path), "settings " + path + " (kept from the version before)");
    return tally.failures == 0 ? 0 : 1;
  }
  if (config.empty()) {
    std::fputs("zul-web: no configuration string: zul-web.json is not written\n", stderr);
    return 1;
  }
  std::string list;
  size_t start = 0;
  while (start <= origins.size()) {
    size_t end = origins.find_first_of(" ,", start);
    if (end == std::string::npos) end = origins.size();
    const std::string o = origins.substr(start, end - start);
    if (!o.empty()) {
      if (!IsOriginSyntax(o)) {
        std::fprintf(stderr, "zul-web: \"%s\" is not an exact scheme://host[:port]\n", o.c_str());
        return 1;
      }
      list += (list.empty() ? "" : ", ") + JsonQuote(o);
    }
    start = end + 1;
  }
  std::string text = "{\n  \"config\": " + JsonQuote(config) + ",\n  \"origins\": [" + list + "]";
  if (!log.empty()) text += ",\n  \"log\": " + JsonQuote(log);
  text += "\n}\n";
  Tally tally;
  tally.Done(WriteWhole(path, text), "settings " + path);
  return tally.failures == 0 ? 0 : 1;
}

int KeepSettings() {
  const std::string path = ExecutableDir() + "zul-web.json";
  if (!FileExists(path)) return 0;
  Tally tally;
  tally.Done(MoveOver(path, path + ".upgrade"), "set aside " + path + " for the next version");
  return tally.failures == 0 ? 0 : 1;
}

}  // namespace zul_web
