// system.h on Linux (and other POSIX systems): the browsers' manifest
// folders, iconv for code page 936, posix_spawn for zul doctor.
#include <iconv.h>
#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "host.h"
#include "message.h"
#include "system.h"
extern char** environ;

namespace zul_web {

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

std::string ExecutableDir() {
  const std::string path = ExecutablePath();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string ZulPath() { return ExecutableDir() + "zul"; }

void BinaryStdio() {}

FILE* OpenFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

namespace {

bool Convert(const char* to, const char* from, const std::string& text, std::string* out,
             bool lossy) {
  out->clear();
  if (text.empty()) return true;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out->reserve(text.size() * 4 + 4);
  std::string buffer(text.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* o = &buffer[0];
  size_t o_left = buffer.size();
  bool ok = true;
  while (in_left > 0) {
    if (iconv(cd, &in, &in_left, &o, &o_left) != static_cast<size_t>(-1)) break;
    if (!lossy || in_left == 0) {
      ok = false;
      break;
    }
    // An unconvertible byte: the replacement character in its place.
    ++in;
    --in_left;
    if (o_left < 3) {
      ok = false;
      break;
    }
    std::memcpy(o, "\xEF\xBF\xBD", 3);
    o += 3;
    o_left -= 3;
  }
  iconv_close(cd);
  if (ok) out->assign(buffer.data(), buffer.size() - o_left);
  Wipe(&buffer);
  return ok;
}

std::string Home() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

}  // namespace

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

uint64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool MakeFolders(const std::string& folder) {
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i < folder.size() && folder[i] != '/') continue;
    const std::string part = folder.substr(0, i);
    if (mkdir(part.c_str(), 0755) != 0 && !FileExists(part)) return false;
  }
  return true;
}

bool RenameOver(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsExecutable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string HostPathOfManifest(const std::string&, const std::string& path) {
  // Both browser families on Linux refuse a relative "path".
  return !path.empty() && path[0] == '/' ? path : std::string();
}

bool Utf8ToCp936(const std::string& utf8, std::string* out) {
  return Convert("GBK", "UTF-8", utf8, out, false);
}

std::string Cp936ToUtf8(const std::string& text) {
  std::string out;
  Convert("UTF-8", "GBK", text, &out, true);
  return out;
}

std::tm LocalTm(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& name, const std::string& value) {
  std::fflush(stdout);
  if (setenv(name.c_str(), value.c_str(), 1) != 0) return -1;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

const std::vector<BrowserPlace>& BrowserPlaces() {
  static const std::vector<BrowserPlace> kPlaces = {
      {"Chrome", Family::kChromium, true, "/.config/google-chrome/NativeMessagingHosts/"},
      {"Chrome", Family::kChromium, false, "/etc/opt/chrome/native-messaging-hosts/"},
      {"Edge", Family::kChromium, true, "/.config/microsoft-edge/NativeMessagingHosts/"},
      {"Edge", Family::kChromium, false, "/etc/opt/edge/native-messaging-hosts/"},
      {"Chromium", Family::kChromium, true, "/.config/chromium/NativeMessagingHosts/"},
      {"Chromium", Family::kChromium, false, "/etc/chromium/native-messaging-hosts/"},
      {"Firefox", Family::kFirefox, true, "/.mozilla/native-messaging-hosts/"},
      {"Firefox", Family::kFirefox, false, "/usr/lib/mozilla/native-messaging-hosts/"},
      {"Firefox", Family::kFirefox, false, "/usr/lib64/mozilla/native-messaging-hosts/"},
  };
  return kPlaces;
}

std::vector<Registration> FindRegistrations(const std::string& host_name) {
  std::vector<Registration> out;
  for (const BrowserPlace& p : BrowserPlaces()) {
    Registration reg;
    reg.browser = p.browser;
    reg.family = p.family;
    reg.where = (p.user ? Home() : std::string()) + p.where;
    reg.looked = !p.user || !Home().empty();
    reg.user = p.user;
    const std::string file = ManifestIn(reg.where, host_name);
    if (reg.looked && FileExists(file)) reg.manifest = file;
    out.push_back(reg);
  }
  return out;
}

std::string InstalledManifest(Family family) {
  return std::string(family == Family::kFirefox ? "bin/firefox/" : "bin/") + kHostName + ".json";
}

std::string HowToRegister(const std::string& browser, Family family) {
  return "if " + browser +
         " is to sign, run zul-web --register (as root, for every user) or zul-web --register "
         "--user, or copy the installed " +
         InstalledManifest(family) +
         ", its \"path\" filled in with the full path of zul-web, into one of its folders";
}

std::string SystemSettingsPath() { return "/etc/rozedorivez/zul-web.json"; }

}  // namespace zul_web
