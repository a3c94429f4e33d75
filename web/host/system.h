// What zul-web needs of the operating system: its own folder, files,
// binary standard streams, conversion between UTF-8 (the browser's side) and
// code page 936 (the library's side), and where each browser looks for a
// native messaging host. system_posix.cpp and system_win32.cpp implement
// it, system.cpp the parts that are the same on both; no other file of
// zul-web tests for the system.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace zul_web {

// The folder of the running executable, with a trailing separator.
std::string ExecutableDir();
// The system-wide zul-web.json read when none is beside the program; empty
// where the system has no such place.
std::string SystemSettingsPath();
std::string ExecutablePath();
// The zul installed beside zul-web.
std::string ZulPath();
// Standard input and output as bytes (no text-mode translation).
void BinaryStdio();

// Path names are UTF-8 throughout zul-web.
FILE* OpenFile(const std::string& path, const char* mode);
bool ReadWholeFile(const std::string& path, std::string* out, size_t limit);
bool AppendToFile(const std::string& path, const std::string& text);
// Writes `text` as the whole of the file (a new file renamed over it).
bool WriteWholeFile(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
// The size of a file; 0 when it does not exist.
uint64_t FileSize(const std::string& path);
bool RemoveFile(const std::string& path);
// Makes `folder` and every missing folder above it.
bool MakeFolders(const std::string& folder);
// Renames `from` to `to`, replacing `to`.
bool RenameOver(const std::string& from, const std::string& to);
// Whether two paths name the same file.
bool SameFile(const std::string& a, const std::string& b);
// Whether `path` is a file this system would start as a program.
bool IsExecutable(const std::string& path);
// The program a manifest's "path" names, as the browsers read it: relative
// to the manifest's folder where the system's browsers take that, empty
// where they refuse a relative path.
std::string HostPathOfManifest(const std::string& manifest, const std::string& path);

// Code page 936 bytes from UTF-8; false when a character has no form there.
// `out` is reserved before it fills (it may receive a PIN).
bool Utf8ToCp936(const std::string& utf8, std::string* out);
// UTF-8 from code page 936 bytes (unconvertible bytes become U+FFFD).
std::string Cp936ToUtf8(const std::string& text);

// The local time as "YYYY-MM-DD HH:MM:SS".
std::string LocalTime();
// `t` in the local time zone.
std::tm LocalTm(std::time_t t);
// Seconds since 1970 (UTC).
int64_t NowSeconds();

// Runs `program` with `args`, with `name`=`value` in its environment; its
// output goes to ours. Its exit status; -1 when it cannot be started.
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& name, const std::string& value);

// The two kinds of host manifest: Chromium's browsers name the extension in
// "allowed_origins", Firefox in "allowed_extensions".
enum class Family { kChromium, kFirefox };

// One place a browser looks for the host's manifest.
struct Registration {
  std::string browser;  // "Chrome", "Edge", "Chromium", "Firefox"
  Family family = Family::kChromium;
  std::string where;     // the registry key or the folder, as a user reads it
  std::string manifest;  // the manifest path found there, empty when none
  bool looked = true;    // false: the place cannot exist on this system
  bool user = false;     // a place of the current user's (else of every user's)
};
// One place a browser reads host manifests from: a folder (a user's folder
// relative to the home folder) or, on Windows, a registry key under
// HKEY_CURRENT_USER (user) or HKEY_LOCAL_MACHINE, to which the host's name
// is added. --check looks in every place, --register writes the first of
// each browser in its scope.
struct BrowserPlace {
  const char* browser;
  Family family;
  bool user;
  const char* where;
};
const std::vector<BrowserPlace>& BrowserPlaces();
// Every place each known browser looks for `host_name`, user places first.
std::vector<Registration> FindRegistrations(const std::string& host_name);
// The manifest the install carries for `family`, as a deployer finds it.
std::string InstalledManifest(Family family);
// The manifest file of `host_name` in `folder` (which ends in a separator).
std::string ManifestIn(const std::string& folder, const std::string& host_name);
// What a deployer does to register the host for `browser`.
std::string HowToRegister(const std::string& browser, Family family);

}  // namespace zul_web
