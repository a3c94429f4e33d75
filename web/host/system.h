// What zul-web needs of the operating system: its own folder, files,
// binary standard streams, conversion between UTF-8 (the browser's side) and
// code page 936 (the library's side), and where each browser looks for a
// native messaging host. Windows and POSIX differ only in system.cpp.
#pragma once
#include <string>
#include <vector>

namespace zul_web {

// The folder of the running executable, with a trailing separator.
std::string ExecutableDir();
std::string ExecutablePath();
// Standard input and output as bytes (no text-mode translation).
void BinaryStdio();

// Path names are UTF-8 throughout zul-web.
bool ReadWholeFile(const std::string& path, std::string* out, size_t limit);
bool AppendToFile(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
// Whether two paths name the same file.
bool SameFile(const std::string& a, const std::string& b);

// Code page 936 bytes from UTF-8; false when a character has no form there.
// `out` is reserved before it fills (it may receive a PIN).
bool Utf8ToCp936(const std::string& utf8, std::string* out);
// UTF-8 from code page 936 bytes (unconvertible bytes become U+FFFD).
std::string Cp936ToUtf8(const std::string& text);

// The local time as "YYYY-MM-DD HH:MM:SS".
std::string LocalTime();

// Runs `program` with `args`, with `name`=`value` in its environment; its
// output goes to ours. Its exit status; -1 when it cannot be started.
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& name, const std::string& value);

// One place a browser looks for the host's manifest.
struct Registration {
  std::string browser;   // "Chrome", "Edge", "Chromium"
  std::string where;     // the registry key or the folder, as a user reads it
  std::string manifest;  // the manifest path found there, empty when none
  bool looked = true;    // false: the place cannot exist on this system
};
// Every place each known browser looks for `host_name`, user places first.
std::vector<Registration> FindRegistrations(const std::string& host_name);

}  // namespace zul_web
