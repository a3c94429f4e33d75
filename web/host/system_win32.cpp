// system.h on Windows: the registry keys the browsers read, UTF-16 paths,
// code page 936 through the system's conversion, _wspawnv for zul doctor.
#include "system_win32.h"

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <ctime>

#include "host.h"
#include "message.h"
#include "system.h"

namespace zul_web {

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

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// One argument as the C run-time splits a command line back into argv.
std::wstring Quoted(const std::wstring& w) {
  std::wstring q = L"\"";
  size_t slashes = 0;
  for (const wchar_t c : w) {
    if (c == L'\\') {
      ++slashes;
    } else {
      if (c == L'"') q.append(slashes + 1, L'\\');
      slashes = 0;
    }
    q.push_back(c);
  }
  q.append(slashes, L'\\');
  q.push_back(L'"');
  return q;
}

}  // namespace

FILE* OpenFile(const std::string& path, const char* mode) {
  return _wfopen(Wide(path, CP_UTF8).c_str(), Wide(mode, CP_UTF8).c_str());
}

std::string ZulPath() { return ExecutableDir() + "zul.exe"; }

uint64_t FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Wide(path, CP_UTF8).c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool RemoveFile(const std::string& path) { return DeleteFileW(Wide(path, CP_UTF8).c_str()) != 0; }

bool MakeFolders(const std::string& folder) {
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i < folder.size() && folder[i] != '\\' && folder[i] != '/') continue;
    const std::string part = folder.substr(0, i);
    if (!CreateDirectoryW(Wide(part, CP_UTF8).c_str(), nullptr) && !FileExists(part)) return false;
  }
  return true;
}

bool RenameOver(const std::string& from, const std::string& to) {
  return MoveFileExW(Wide(from, CP_UTF8).c_str(), Wide(to, CP_UTF8).c_str(),
                     MOVEFILE_REPLACE_EXISTING) != 0;
}

bool IsExecutable(const std::string& path) {
  // A program image starts with "MZ"; a folder or a text file does not.
  const DWORD attributes = GetFileAttributesW(Wide(path, CP_UTF8).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return false;
  FILE* f = OpenFile(path, "rb");
  if (f == nullptr) return false;
  char magic[2] = {0, 0};
  const bool image = std::fread(magic, 1, 2, f) == 2 && magic[0] == 'M' && magic[1] == 'Z';
  std::fclose(f);
  return image;
}

std::string HostPathOfManifest(const std::string& manifest, const std::string& path) {
  // "C:\...", "\\server\..." and "\..." are taken as they are; anything
  // else from the manifest's folder, as the browsers on Windows do.
  const bool absolute = (path.size() >= 3 && path[1] == ':' && IsSeparator(path[2])) ||
                        (!path.empty() && IsSeparator(path[0]));
  if (absolute || path.empty()) return path;
  const size_t slash = manifest.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : manifest.substr(0, slash + 1)) + path;
}

std::tm LocalTm(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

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

void BinaryStdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

bool FileExists(const std::string& path) {
  return GetFileAttributesW(Wide(path, CP_UTF8).c_str()) != INVALID_FILE_ATTRIBUTES;
}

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
  const int m =
      WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide.data(), n, nullptr, 0, nullptr, &lost);
  bool ok = m > 0 && !lost;
  if (ok) {
    out->reserve(static_cast<size_t>(m) + 1);
    out->resize(static_cast<size_t>(m));
    WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide.data(), n, &(*out)[0], m, nullptr, &lost);
  }
  Wipe(&wide[0], wide.size() * sizeof(wchar_t));
  return ok;
}

std::string Cp936ToUtf8(const std::string& text) { return Narrow(Wide(text, 936), CP_UTF8); }

const std::vector<BrowserPlace>& BrowserPlaces() {
  static const std::vector<BrowserPlace> kPlaces = {
      {"Chrome", Family::kChromium, true, "Software\\Google\\Chrome\\NativeMessagingHosts\\"},
      {"Chrome", Family::kChromium, false, "Software\\Google\\Chrome\\NativeMessagingHosts\\"},
      {"Edge", Family::kChromium, true, "Software\\Microsoft\\Edge\\NativeMessagingHosts\\"},
      {"Edge", Family::kChromium, false, "Software\\Microsoft\\Edge\\NativeMessagingHosts\\"},
      {"Chromium", Family::kChromium, true, "Software\\Chromium\\NativeMessagingHosts\\"},
      {"Chromium", Family::kChromium, false, "Software\\Chromium\\NativeMessagingHosts\\"},
      {"Firefox", Family::kFirefox, true, "Software\\Mozilla\\NativeMessagingHosts\\"},
      {"Firefox", Family::kFirefox, false, "Software\\Mozilla\\NativeMessagingHosts\\"},
  };
  return kPlaces;
}

std::vector<RegistryView> RegistryViews(bool user) {
  if (user) return {{HKEY_CURRENT_USER, "HKEY_CURRENT_USER", 0}};
  return {{HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", KEY_WOW64_64KEY},
          {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE (32-bit view)", KEY_WOW64_32KEY}};
}

bool ReadHostKey(const RegistryView& view, const std::string& sub, bool* text,
                 std::wstring* value) {
  *text = false;
  value->clear();
  HKEY key;
  if (RegOpenKeyExW(view.root, Wide(sub, CP_UTF8).c_str(), 0, KEY_READ | view.view, &key) !=
      ERROR_SUCCESS)
    return false;
  wchar_t buffer[MAX_PATH * 4];
  DWORD size = sizeof buffer;
  DWORD type = 0;
  if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) ==
          ERROR_SUCCESS &&
      type == REG_SZ) {
    // The value need not end in a null character: its size says.
    value->assign(buffer, size / sizeof(wchar_t));
    while (!value->empty() && value->back() == L'\0') value->pop_back();
    *text = true;
  }
  RegCloseKey(key);
  return true;
}

std::vector<Registration> FindRegistrations(const std::string& host_name) {
  std::vector<Registration> out;
  for (const BrowserPlace& b : BrowserPlaces()) {
    for (const RegistryView& r : RegistryViews(b.user)) {
      Registration reg;
      reg.browser = b.browser;
      reg.family = b.family;
      reg.user = b.user;
      const std::string sub = std::string(b.where) + host_name;
      reg.where = std::string(r.name) + "\\" + sub;
      bool text = false;
      std::wstring value;
      if (ReadHostKey(r, sub, &text, &value) && text) reg.manifest = Narrow(value, CP_UTF8);
      out.push_back(reg);
    }
  }
  return out;
}

int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& name, const std::string& value) {
  std::fflush(stdout);
  // The value is code page 936, as the library and zul take it.
  if (_wputenv_s(Wide(name, CP_UTF8).c_str(), Wide(value, 936).c_str()) != 0) return -1;
  // _wspawnv joins its arguments into one command line unquoted: each one,
  // the program's own path among them (it may hold spaces), is quoted.
  const std::wstring path = Wide(program, CP_UTF8);
  std::vector<std::wstring> quoted = {Quoted(path)};
  for (const std::string& a : args) quoted.push_back(Quoted(Wide(a, CP_UTF8)));
  std::vector<const wchar_t*> argv;
  for (const std::wstring& q : quoted) argv.push_back(q.c_str());
  argv.push_back(nullptr);
  const intptr_t rc = _wspawnv(_P_WAIT, path.c_str(), argv.data());
  return rc < 0 ? -1 : static_cast<int>(rc);
}

std::string InstalledManifest(Family family) {
  return std::string("bin\\") + kHostName +
         (family == Family::kFirefox ? ".firefox.json" : ".json");
}

std::string HowToRegister(const std::string& browser, Family family) {
  if (family == Family::kFirefox)
    return "if " + browser +
           " is to sign, run zul-web --register (--user for this user alone), or set the "
           "default value of "
           "HKEY_LOCAL_MACHINE\\Software\\Mozilla\\NativeMessagingHosts\\" +
           std::string(kHostName) +
           " (HKEY_CURRENT_USER for one user) to the full path of the package's " +
           InstalledManifest(family);
  return "if " + browser +
         " is to sign, run zul-web --register (--user for this user alone), or import the "
         "package's web\\" +
         std::string(kHostName) + ".reg with its folder filled in";
}

// Windows keeps the settings beside the program only.
std::string SystemSettingsPath() { return std::string(); }

}  // namespace zul_web
