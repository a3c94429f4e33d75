// Win32 side of the platform layer (32-bit Windows DLL).
// windows.h first: bcrypt.h uses its types.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace zul::platform {

const char kPathSeparator = '\\';

namespace {

bool IsSlash(char c) { return c == '\\' || c == '/'; }

// "C:\x" or "\\server\share\x": a path that does not depend on the
// working directory.
bool IsFullPath(const char* p) {
  const bool drive = ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
                     p[1] == ':' && IsSlash(p[2]);
  return drive || (IsSlash(p[0]) && IsSlash(p[1]));
}

// A file named by a path loads from there, with the provider's own DLLs
// searched beside it first, then in the host's folder, the system folder and
// the folders the host added; never in the working directory. A system
// without these search flags (it lacks AddDllDirectory) gets the older
// search beside the file, which goes on to the working directory.
HMODULE LoadFullPath(const char* path) {
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  const bool search_flags =
      kernel != nullptr && GetProcAddress(kernel, "AddDllDirectory") != nullptr;
  const DWORD flags = search_flags
                          ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
                          : LOAD_WITH_ALTERED_SEARCH_PATH;
  return LoadLibraryExA(path, nullptr, flags);
}

// A bare name in the absolute folders of PATH, in their order, each tried
// by its full path. Relative entries (".", "bin") would depend on the
// working directory and are passed over. Null when none loads; `refusal`
// then holds the loader's answer for the first file found (0: none found).
HMODULE LoadFromPath(const char* name, DWORD* refusal) {
  const DWORD size = GetEnvironmentVariableA("PATH", nullptr, 0);
  if (size == 0) return nullptr;
  char* list = static_cast<char*>(std::malloc(size));
  if (list == nullptr) return nullptr;
  HMODULE module = nullptr;
  const DWORD got = GetEnvironmentVariableA("PATH", list, size);
  char* next = got > 0 && got < size ? list : nullptr;
  while (module == nullptr && next != nullptr) {
    char* entry = next;
    char* end = std::strchr(entry, ';');
    next = end != nullptr ? end + 1 : nullptr;
    if (end != nullptr) *end = '\0';
    if (*entry == '"') {
      ++entry;
      if (char* quote = std::strchr(entry, '"')) *quote = '\0';
    }
    if (!IsFullPath(entry)) continue;
    char candidate[MAX_PATH];
    const size_t length = std::strlen(entry);
    const char* sep = length > 0 && IsSlash(entry[length - 1]) ? "" : "\\";
    const int n = std::snprintf(candidate, sizeof candidate, "%s%s%s", entry, sep, name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof candidate) continue;
    const DWORD attributes = GetFileAttributesA(candidate);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      continue;
    module = LoadFullPath(candidate);
    if (module == nullptr && *refusal == 0) *refusal = GetLastError();
  }
  std::free(list);
  return module;
}

}  // namespace

// Providers load only from places the host controls, never from the
// working directory, which the host's user (or a document opened from a
// share) may fill: a name with a folder loads that file (a relative one as
// the host gave it, against the working directory); a bare name is searched
// in the host's folder, the system folder and the folders the host added,
// then in the absolute folders of PATH.
void* LoadModule(const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  if (std::strpbrk(name, "\\/:") != nullptr) {
    if (IsFullPath(name)) return reinterpret_cast<void*>(LoadFullPath(name));
    char full[MAX_PATH];
    const DWORD n = GetFullPathNameA(name, sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full) return nullptr;
    return reinterpret_cast<void*>(LoadFullPath(full));
  }
  HMODULE module = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module != nullptr) return reinterpret_cast<void*>(module);
  const DWORD not_found = GetLastError();
  DWORD refusal = 0;
  module = LoadFromPath(name, &refusal);
  if (module == nullptr) SetLastError(refusal != 0 ? refusal : not_found);
  return reinterpret_cast<void*>(module);
}

void* LoadModuleForLife(const char* name) {
  void* module = LoadModule(name);
  if (module == nullptr) return nullptr;
  // Pinned: the loader keeps it whatever FreeLibrary is called on it later.
  HMODULE pinned = nullptr;
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         static_cast<LPCSTR>(module), &pinned) == 0) {
    // Without the pin, a reference that is never given back does the same.
    HMODULE extra = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCSTR>(module), &extra);
  }
  return module;
}

void* FindSymbol(void* module, const char* symbol) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), symbol));
}

std::string LoaderMessage(const char* name) {
  const DWORD error = GetLastError();
  wchar_t* wide = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
  std::string text = "error " + std::to_string(error);
  if (n > 0 && wide != nullptr) {
    std::wstring message(wide, n);
    // Messages such as that of error 193 ("%1 is not a valid Win32
    // application") leave a place for the file's name: the name goes there,
    // as the loader was given it (the ANSI code page).
    const int name_size =
        name == nullptr ? 0 : MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    if (name_size > 1) {
      std::wstring wide_name(static_cast<size_t>(name_size), L'\0');
      MultiByteToWideChar(CP_ACP, 0, name, -1, &wide_name[0], name_size);
      wide_name.pop_back();
      for (size_t at = message.find(L"%1"); at != std::wstring::npos;
           at = message.find(L"%1", at + wide_name.size())) {
        message.replace(at, 2, wide_name);
      }
    }
    const int length = static_cast<int>(message.size());
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, message.data(), length, nullptr, 0, nullptr, nullptr);
    if (size > 0) {
      std::string utf8(static_cast<size_t>(size), '\0');
      WideCharToMultiByte(CP_UTF8, 0, message.data(), length, &utf8[0], size, nullptr, nullptr);
      while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' ')) {
        utf8.pop_back();
      }
      text += ": " + utf8;
    }
  }
  if (wide != nullptr) LocalFree(wide);
  return text;
}

void ReleaseModule(void* module) {
  if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}

LocalTime Now() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

bool DirectoryExists(const char* path) {
  DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// An existing entry counts only when it is a directory: a file of the same
// name is in the way.
// No security descriptor of its own: the folder takes the access rules its
// parent (the host's folder) passes on, as the host's other files do.
bool MakeDirectory(const char* path) {
  return CreateDirectoryA(path, nullptr) != 0 ||
         (GetLastError() == ERROR_ALREADY_EXISTS && DirectoryExists(path));
}

bool ListDirectory(const char* dir, void (*visit)(const char* name, void* arg), void* arg) {
  char pattern[MAX_PATH + 4];
  int n = std::snprintf(pattern, sizeof pattern, "%s*.*", dir);
  if (n < 0 || static_cast<size_t>(n) >= sizeof pattern) return false;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(pattern, &fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  do {
    visit(fd.cFileName, arg);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return true;
}

void RemoveFile(const char* path) { DeleteFileA(path); }

bool AppendToFile(const char* path, const void* data, size_t length) {
  if (length > 0xFFFFFFFFu) return false;
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // FILE_APPEND_DATA alone: every write goes to the end of the file. A
  // reparse point (a symbolic link or junction) named like the file is
  // opened itself, not followed, and refused: lines never land in the file
  // it points to.
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileA(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, kShare, nullptr,
                         OPEN_ALWAYS, kFlags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // Only a disk file: a pipe or a device named like the file could block
  // the writer or take the lines away.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || GetFileInformationByHandle(h, &info) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(h);
    return false;
  }
  LARGE_INTEGER start;
  const bool sized = GetFileSizeEx(h, &start) != 0;
  DWORD written = 0;
  const bool whole =
      WriteFile(h, data, static_cast<DWORD>(length), &written, nullptr) != 0 && written == length;
  LARGE_INTEGER end;
  const bool cut = !whole && written > 0 && sized && GetFileSizeEx(h, &end) != 0 &&
                   end.QuadPart == start.QuadPart + written;
  CloseHandle(h);
  if (cut) {
    // Cut the torn piece off again; an append-only handle cannot set the end.
    h = CreateFileA(path, GENERIC_WRITE, kShare, nullptr, OPEN_EXISTING, kFlags, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      if (SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) SetEndOfFile(h);
      CloseHandle(h);
    }
  }
  return whole;
}

namespace {

// Critical sections need a set-up call: the first Lock makes them, guarded
// by a once-control that is itself set up statically.
CRITICAL_SECTION g_locks[2];
INIT_ONCE g_locks_once = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK MakeLocks(PINIT_ONCE, PVOID, PVOID*) {
  for (CRITICAL_SECTION& cs : g_locks) InitializeCriticalSection(&cs);
  return TRUE;
}

}  // namespace

void Lock(LockName name) {
  InitOnceExecuteOnce(&g_locks_once, MakeLocks, nullptr, nullptr);
  EnterCriticalSection(&g_locks[static_cast<int>(name)]);
}

void Unlock(LockName name) { LeaveCriticalSection(&g_locks[static_cast<int>(name)]); }

namespace {

// The texts converted are certificate attribute values of at most 1023
// bytes; one UTF-16 unit per input byte is always enough room. Fixed room
// keeps every converter free of allocation, so nothing can throw.
constexpr size_t kMaxConvertedUnits = 1024;

struct Wide {
  wchar_t unit[kMaxConvertedUnits];
  int count;
};

// UTF-16 text (host byte order) to a narrow code page; -1 on failure.
long WideTo(UINT code_page, const Wide& w, char* out, size_t capacity) {
  if (w.count == 0) return 0;
  int need = WideCharToMultiByte(code_page, 0, w.unit, w.count, nullptr, 0, nullptr, nullptr);
  if (need <= 0 || static_cast<size_t>(need) > capacity) return -1;
  int n = WideCharToMultiByte(code_page, 0, w.unit, w.count, out, need, nullptr, nullptr);
  return n == need ? n : -1;
}

bool NarrowToWide(UINT code_page, const char* in, size_t length, Wide* w) {
  w->count = 0;
  if (length == 0) return true;
  if (length > kMaxConvertedUnits) return false;
  const int n = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, in, static_cast<int>(length),
                                    w->unit, static_cast<int>(kMaxConvertedUnits));
  if (n <= 0) return false;
  w->count = n;
  return true;
}

bool Utf16beToWide(const uint8_t* in, size_t length, Wide* w) {
  w->count = 0;
  if (length % 2 != 0 || length / 2 > kMaxConvertedUnits) return false;
  for (size_t i = 0; i < length / 2; ++i)
    w->unit[i] = static_cast<wchar_t>((in[2 * i] << 8) | in[2 * i + 1]);
  w->count = static_cast<int>(length / 2);
  return true;
}

}  // namespace

long Utf8ToCodePage(const uint8_t* in, size_t length, char* out, size_t capacity) {
  Wide w;
  if (!NarrowToWide(CP_UTF8, reinterpret_cast<const char*>(in), length, &w)) return -1;
  return WideTo(CP_ACP, w, out, capacity);
}

long Utf16beToCodePage(const uint8_t* in, size_t length, char* out, size_t capacity) {
  Wide w;
  if (!Utf16beToWide(in, length, &w)) return -1;
  return WideTo(CP_ACP, w, out, capacity);
}

long Utf16beToUtf8(const uint8_t* in, size_t length, char* out, size_t capacity) {
  Wide w;
  if (!Utf16beToWide(in, length, &w)) return -1;
  return WideTo(CP_UTF8, w, out, capacity);
}

VersionStep HostFileVersion(uint32_t* most, uint32_t* least) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return VersionStep::kModulePath;
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(path, &handle);
  if (size == 0) return VersionStep::kInfoSize;
  void* info = std::malloc(size);
  if (info == nullptr) return VersionStep::kNoMemory;
  VersionStep step = VersionStep::kOk;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_length = 0;
  if (!GetFileVersionInfoA(path, 0, size, info)) {
    step = VersionStep::kInfoRead;
  } else if (!VerQueryValueA(info, "\\", reinterpret_cast<void**>(&fixed), &fixed_length) ||
             fixed == nullptr || fixed_length < sizeof(VS_FIXEDFILEINFO)) {
    step = VersionStep::kQueryRoot;
  } else {
    *most = fixed->dwFileVersionMS;
    *least = fixed->dwFileVersionLS;
  }
  std::free(info);
  return step;
}

bool RandomBytes(uint8_t* out, size_t length) {
  while (length > 0) {
    ULONG chunk = length > 0x10000 ? 0x10000 : static_cast<ULONG>(length);
    if (BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return false;
    out += chunk;
    length -= chunk;
  }
  return true;
}

}  // namespace zul::platform
