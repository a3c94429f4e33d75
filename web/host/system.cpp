/*
 * Wraps what differs between Windows and POSIX systems behind one set of functions, in two
 * versions chosen by _WIN32; reading a file, appending to one and the clock are shared at the end,
 * the first two on top of each version's own Open. Paths are UTF-8 strings, which the Windows
 * version widens just before a system call. BinaryStdio and RunProgram act on the whole process:
 * the first on its standard streams on Windows, the second on its environment.
 */
#include "system.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "message.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <iconv.h>
#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace zul_web {

#ifdef _WIN32
namespace {

// The first call measures and the second fills. Empty text returns early because the system call
// rejects a length of 0; a failed conversion gives an empty string too, so callers cannot tell the
// two apart.
std::wstring Wide(const std::string& text, UINT code_page) {
  if (text.empty()) return std::wstring();
  const int n =
      MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string Narrow(const std::wstring& text, UINT code_page) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                      nullptr);
  return out;
}

FILE* Open(const std::string& path, const char* mode) {
  return _wfopen(Wide(path, CP_UTF8).c_str(), Wide(mode, CP_UTF8).c_str());
}

}  // namespace

std::string ExecutablePath() {
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return Narrow(buffer, CP_UTF8);
}

std::string ExecutableDir() {
  std::string path = ExecutablePath();
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".\\") : path.substr(0, slash + 1);
}

// Text mode would turn a byte 0A into 0D 0A on output and drop the 0D of such a pair on input,
// which breaks the length and body of a frame. It must be called before the first frame.
void BinaryStdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

bool FileExists(const std::string& path) {
  return GetFileAttributesW(Wide(path, CP_UTF8).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Compares full path names without regard to case, so neither file has to exist, and a link and
// its target count as different.
bool SameFile(const std::string& a, const std::string& b) {
  wchar_t fa[MAX_PATH * 4], fb[MAX_PATH * 4];
  if (GetFullPathNameW(Wide(a, CP_UTF8).c_str(), MAX_PATH * 4, fa, nullptr) == 0) return false;
  if (GetFullPathNameW(Wide(b, CP_UTF8).c_str(), MAX_PATH * 4, fb, nullptr) == 0) return false;
  return CompareStringOrdinal(fa, -1, fb, -1, TRUE) == CSTR_EQUAL;
}

bool Utf8ToCp936(const std::string& utf8, std::string* out) {
  out->clear();
  if (utf8.empty()) return true;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      &wide[0], n);
  BOOL lost = FALSE;
  // Without best-fit mapping, a character that code page 936 lacks sets `lost` instead of becoming
  // a similar one, and the whole text is refused.
  const int m =
      WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide.data(), n, nullptr, 0, nullptr, &lost);
  bool ok = m > 0 && !lost;
  if (ok) {
    out->reserve(static_cast<size_t>(m) + 1);
    out->resize(static_cast<size_t>(m));
    WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide.data(), n, &(*out)[0], m, nullptr, &lost);
  }
  // The wide copy may hold a secret as well; `out` is left for the caller to wipe.
  Wipe(&wide[0], wide.size() * sizeof(wchar_t));
  return ok;
}

std::string Cp936ToUtf8(const std::string& text) { return Narrow(Wide(text, 936), CP_UTF8); }

// Returns nine entries, three browsers by three registry roots, whether a key was found or not, so
// the caller sees each place. `manifest` is filled only where the key has a string as its default
// value.
std::vector<Registration> FindRegistrations(const std::string& host_name) {
  struct Browser {
    const char* name;
    const char* key;
  };
  static const Browser kBrowsers[] = {
      {"Chrome", "Software\\Google\\Chrome\\NativeMessagingHosts\\"},
      {"Edge", "Software\\Microsoft\\Edge\\NativeMessagingHosts\\"},
      {"Chromium", "Software\\Chromium\\NativeMessagingHosts\\"},
  };
  struct Root {
    HKEY key;
    const char* name;
    REGSAM view;
  };
  // 32-bit and 64-bit processes see different parts of the machine-wide software keys by default,
  // so both views are asked for explicitly.
  static const Root kRoots[] = {
      {HKEY_CURRENT_USER, "HKEY_CURRENT_USER", 0},
      {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", KEY_WOW64_64KEY},
      {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE (32-bit view)", KEY_WOW64_32KEY},
  };
  std::vector<Registration> out;
  for (const Browser& b : kBrowsers) {
    for (const Root& r : kRoots) {
      Registration reg;
      reg.browser = b.name;
      const std::string sub = std::string(b.key) + host_name;
      reg.where = std::string(r.name) + "\\" + sub;
      HKEY key;
      if (RegOpenKeyExW(r.key, Wide(sub, CP_UTF8).c_str(), 0, KEY_READ | r.view, &key) ==
          ERROR_SUCCESS) {
        wchar_t value[MAX_PATH * 4];
        DWORD size = sizeof value;
        DWORD type = 0;
        if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ) {
          value[sizeof value / sizeof value[0] - 1] = L'\0';
          reg.manifest = Narrow(value, CP_UTF8);
          // A relative manifest path is taken from the key's owner's view:
          // none is expected, the template writes full paths.
        }
        RegCloseKey(key);
      }
      out.push_back(reg);
    }
  }
  return out;
}

int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& name, const std::string& value) {
  // Buffered output goes out first, or it could appear after what the child prints.
  std::fflush(stdout);
  // The value is code page 936, as the library and zul take it.
  if (_wputenv_s(Wide(name, CP_UTF8).c_str(), Wide(value, 936).c_str()) != 0) return -1;
  // Each argument quoted as the C run-time splits a command line.
  std::vector<std::wstring> quoted;
  for (const std::string& a : args) {
    const std::wstring w = Wide(a, CP_UTF8);
    std::wstring q = L"\"";
    size_t slashes = 0;
    for (const wchar_t c : w) {
      if (c == L'\\') {
        ++slashes;
      } else {
        // Backslashes are special only before a quote, where their number is doubled and one more
        // added: `a\"b` becomes `"a\\\"b"`.
        if (c == L'"') q.append(slashes + 1, L'\\');
        slashes = 0;
      }
      q.push_back(c);
    }
    // The closing quote comes next, so trailing backslashes are doubled: `C:\` becomes `"C:\\"`.
    q.append(slashes, L'\\');
    q.push_back(L'"');
    quoted.push_back(q);
  }
  const std::wstring path = Wide(program, CP_UTF8);
  std::vector<const wchar_t*> argv;
  argv.push_back(path.c_str());
  for (const std::wstring& q : quoted) argv.push_back(q.c_str());
  argv.push_back(nullptr);
  const intptr_t rc = _wspawnv(_P_WAIT, path.c_str(), argv.data());
  return rc < 0 ? -1 : static_cast<int>(rc);
}

#else

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  // readlink writes no terminating NUL; the string is built from the length returned.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

std::string ExecutableDir() {
  const std::string path = ExecutablePath();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

void BinaryStdio() {}

namespace {

FILE* Open(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

// On false `out` is empty. With `lossy` a bad byte becomes three bytes of UTF-8, so that mode
// suits only a conversion to UTF-8: a bad byte between A and B gives five bytes.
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
    // iconv moves the pointers and counts past what it converted before it stopped, so the loop
    // can resume right after the byte replaced.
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
  // The working buffer may hold a secret, so it is wiped on success and on failure.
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

// Device and inode identify the file itself, so links and other spellings of a path match; both
// files must exist.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool Utf8ToCp936(const std::string& utf8, std::string* out) {
  return Convert("GBK", "UTF-8", utf8, out, false);
}

// The result of Convert is not passed on: a failure gives an empty string.
std::string Cp936ToUtf8(const std::string& text) {
  std::string out;
  Convert("UTF-8", "GBK", text, &out, true);
  return out;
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
  // `program` is used as a path, without a search through PATH. `argv` points into the caller's
  // strings, which have to live until this call returns.
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // A child ended by a signal has no exit code and gives -1; otherwise the result is 0 to 255.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::vector<Registration> FindRegistrations(const std::string& host_name) {
  struct Place {
    const char* browser;
    bool user;
    const char* folder;
  };
  static const Place kPlaces[] = {
      {"Chrome", true, "/.config/google-chrome/NativeMessagingHosts/"},
      {"Chrome", false, "/etc/opt/chrome/native-messaging-hosts/"},
      {"Edge", true, "/.config/microsoft-edge/NativeMessagingHosts/"},
      {"Edge", false, "/etc/opt/edge/native-messaging-hosts/"},
      {"Chromium", true, "/.config/chromium/NativeMessagingHosts/"},
      {"Chromium", false, "/etc/chromium/native-messaging-hosts/"},
  };
  std::vector<Registration> out;
  for (const Place& p : kPlaces) {
    Registration reg;
    reg.browser = p.browser;
    reg.where = (p.user ? Home() : std::string()) + p.folder;
    // Without HOME the folder would be sought below the root directory, so the entry is returned
    // but marked as not looked at.
    reg.looked = !p.user || !Home().empty();
    const std::string file = reg.where + host_name + ".json";
    if (reg.looked && FileExists(file)) reg.manifest = file;
    out.push_back(reg);
  }
  return out;
}

#endif

bool ReadWholeFile(const std::string& path, std::string* out, size_t limit) {
  FILE* f = Open(path, "rb");
  if (f == nullptr) return false;
  out->clear();
  char buffer[4096];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    out->append(buffer, n);
    // Checked after each piece, so a file of exactly `limit` bytes passes, and on false `out`
    // holds the part read so far.
    if (out->size() > limit) {
      ok = false;
      break;
    }
  }
  std::fclose(f);
  return ok;
}

bool AppendToFile(const std::string& path, const std::string& text) {
  FILE* f = Open(path, "ab");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose stands first so that the file is closed even after a short write; it also reports a
  // failure to flush what was buffered.
  return std::fclose(f) == 0 && ok;
}

std::string LocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
  return buffer;
}

}  // namespace zul_web
