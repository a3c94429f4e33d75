// The daily log file: one line per failure, appended to log_YYYYMMDD.txt in
// the directory the host named, and a purge of files older than the cut-off.
#include "log/log.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace zul {

namespace {

constexpr size_t kDirCapacity = 260;
constexpr size_t kFileNameLength = 16;  // log_YYYYMMDD.txt

// Empty while logging is off. Read and written under the log lock: exports
// that take no module lock write lines too.
char g_log_dir[kDirCapacity];

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

struct PurgeState {
  const char* dir;
  const char* cutoff;
};

void PurgeEntry(const char* name, void* arg) {
  const auto* s = static_cast<const PurgeState*>(arg);
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
  if (std::strncmp(name, "log_", 4) != 0) return;
  // strcmp orders by unsigned bytes, which is the ordering wanted here.
  if (std::strcmp(name, s->cutoff) > 0) return;
  char path[kDirCapacity + 256];
  int n = std::snprintf(path, sizeof path, "%s%s", s->dir, name);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return;
  platform::RemoveFile(path);
}

}  // namespace

bool MakeDirectoryPath(char* path, size_t capacity) {
  if (path == nullptr || path[0] == '\0') return false;
  const char sep = platform::kPathSeparator;
  size_t length = std::strlen(path);
  for (size_t i = 0; i < length; ++i)
    if (IsSeparator(path[i])) path[i] = sep;
  if (path[length - 1] != sep) {
    if (length + 2 > capacity) return false;
    path[length++] = sep;
    path[length] = '\0';
  }
  for (size_t i = 0; i < length; ++i) {
    if (path[i] != sep) continue;
    if (i == 0) {
      // A POSIX path starting at the root; on Windows an empty first
      // component (network or drive-relative path) can be neither found
      // nor created.
      if (sep == '/') continue;
      return false;
    }
    path[i] = '\0';
    bool ok = platform::DirectoryExists(path) || platform::MakeDirectory(path);
    path[i] = sep;
    if (!ok) return false;
  }
  return true;
}

void LogCutoffName(int year, int month, int day, char out[32]) {
  // Three months back by month arithmetic; the day is not fitted to the month.
  if (month >= 4) {
    month -= 3;
  } else {
    year -= 1;
    month += 9;
  }
  std::snprintf(out, 32, "log_%4d%02d%02d.txt", year, month, day);
}

const char* LogDirectory() { return g_log_dir; }

uint32_t InitLogFile(const char* directory) {
  const platform::LocalTime now = platform::Now();
  if (directory == nullptr || directory[0] == '\0') return 0;
  size_t length = std::strlen(directory);
  // Room for the separator, "LOG", its separator, the file name and the zero.
  if (length + 1 + 4 + kFileNameLength + 1 > kDirCapacity) return 0;
  char path[kDirCapacity];
  std::memcpy(path, directory, length + 1);
  if (!IsSeparator(path[length - 1])) path[length++] = '\\';
  std::memcpy(path + length, "LOG\\", 5);
  if (!MakeDirectoryPath(path, sizeof path)) return 0;
  {
    platform::ScopedLock lock(platform::LockName::kLog);
    std::memcpy(g_log_dir, path, std::strlen(path) + 1);
  }

  char cutoff[32];
  LogCutoffName(now.year, now.month, now.day, cutoff);
  PurgeState state{path, cutoff};
  if (!platform::ListDirectory(path, PurgeEntry, &state)) return 0xFFFFFFFFu;
  return 1;
}

void WriteLog(const char* first, const char* second, const char* message, uint32_t code) {
  const platform::LocalTime t = platform::Now();
  // Held to the end: one line is appended (or cut back) at a time.
  platform::ScopedLock lock(platform::LockName::kLog);
  if (g_log_dir[0] == '\0') return;
  char path[kDirCapacity + kFileNameLength];
  std::snprintf(path, sizeof path, "%slog_%4d%02d%02d.txt", g_log_dir, t.year, t.month, t.day);

  char line[2048];
  size_t at = 0;
  auto put = [&](int n) {
    if (n > 0) at += static_cast<size_t>(n);
    if (at > sizeof line - 3) at = sizeof line - 3;  // keep room for the line end
  };
  put(std::snprintf(line + at, sizeof line - at, "%s：  ", first ? first : ""));
  put(std::snprintf(line + at, sizeof line - at, "%s  ", second ? second : ""));
  if (message != nullptr) put(std::snprintf(line + at, sizeof line - at, " %s  ", message));
  if (code != 0) put(std::snprintf(line + at, sizeof line - at, " -%08x- ", code));
  put(std::snprintf(line + at, sizeof line - at, " %d-%d-%d %02d:%02d:%02d", t.year, t.month, t.day,
                    t.hour, t.minute, t.second));
  line[at++] = '\r';
  line[at++] = '\n';
  platform::AppendToFile(path, line, at);
}

}  // namespace zul
