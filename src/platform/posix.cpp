// POSIX side of the platform layer (Linux).
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <link.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/utf8.h"

namespace zul::platform {

const char kPathSeparator = '/';

void* LoadModule(const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* LoadModuleForLife(const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  return dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

void* FindSymbol(void* module, const char* symbol) {
  if (module == nullptr) return nullptr;
  return dlsym(module, symbol);
}

std::string LoaderMessage(const char*) {
  const char* message = dlerror();
  return message != nullptr ? message : "no message";
}

void ReleaseModule(void* module) {
  if (module != nullptr) dlclose(module);
}

LocalTime Now() {
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

bool DirectoryExists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// An existing entry counts only when it is a directory: a file of the same
// name is in the way. Folders the library makes (the log's) are the host's
// and its group's only: the log names the host's providers and when the
// token was used, which is nobody else's business, and no other user may
// plant or remove files in them.
bool MakeDirectory(const char* path) {
  return mkdir(path, 0750) == 0 || (errno == EEXIST && DirectoryExists(path));
}

bool ListDirectory(const char* dir, void (*visit)(const char* name, void* arg), void* arg) {
  DIR* d = opendir(dir);
  if (d == nullptr) return false;
  while (struct dirent* e = readdir(d)) visit(e->d_name, arg);
  closedir(d);
  return true;
}

void RemoveFile(const char* path) { unlink(path); }

bool AppendToFile(const char* path, const void* data, size_t length) {
  // O_APPEND: each write goes to the end as the system finds it, so lines
  // of other writers are never overwritten. O_NOFOLLOW: a symbolic link
  // named like the file is refused, so lines never land in the file it
  // points to. O_NONBLOCK and the check after it: only a regular file is
  // written; a FIFO or a device named like the file would otherwise block
  // the writer (with the process-wide lock held) or take the lines away.
  // The file is readable by the host's group, as its folder.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0640);
  if (fd < 0) return false;
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    close(fd);
    return false;
  }
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(fd, p + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool whole = done == length;
  if (!whole && done > 0) {
    // Cut the torn piece off again, unless someone appended after it.
    const off_t end = lseek(fd, 0, SEEK_CUR);
    struct stat st;
    if (end >= static_cast<off_t>(done) && fstat(fd, &st) == 0 && st.st_size == end &&
        ftruncate(fd, end - static_cast<off_t>(done)) != 0) {
      // Nothing more can be done: the piece stays.
    }
  }
  close(fd);
  return whole;
}

namespace {

pthread_mutex_t g_locks[] = {PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP,
                             PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP};

}  // namespace

void Lock(LockName name) { pthread_mutex_lock(&g_locks[static_cast<int>(name)]); }
void Unlock(LockName name) { pthread_mutex_unlock(&g_locks[static_cast<int>(name)]); }

namespace {

// Length of the well-formed character at `in` that the target code page
// lacks (it is written as "?"), or 0 when the input itself is malformed.
using UnmappableLength = size_t (*)(const uint8_t* in, size_t left);

size_t Utf16beCharLength(const uint8_t*, size_t left) {
  if (left < 2) return 0;
  // Every 16-bit unit the code page lacks, a lone surrogate included, is one "?".
  return 2;
}

// One conversion through iconv; -1 on invalid input or when it does not fit.
long Convert(const char* to, const char* from, const char* in, size_t length, char* out,
             size_t capacity, UnmappableLength unmappable = nullptr) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
  char* src = const_cast<char*>(in);
  size_t src_left = length;
  char* dst = out;
  size_t dst_left = capacity;
  bool ok = true;
  for (;;) {
    if (iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<size_t>(-1)) break;
    const size_t n = errno == EILSEQ && unmappable != nullptr
                         ? unmappable(reinterpret_cast<const uint8_t*>(src), src_left)
                         : 0;
    if (n == 0 || dst_left == 0) {
      ok = false;
      break;
    }
    *dst++ = '?';
    --dst_left;
    src += n;
    src_left -= n;
  }
  // Flush any shift state.
  if (ok && iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) ok = false;
  iconv_close(cd);
  if (!ok || src_left != 0) return -1;
  return static_cast<long>(capacity - dst_left);
}

// The library's fixed text encoding on POSIX: code page 936.
constexpr const char kCodePage[] = "GBK";

}  // namespace

long Utf8ToCodePage(const uint8_t* in, size_t length, char* out, size_t capacity) {
  return Convert(kCodePage, "UTF-8", reinterpret_cast<const char*>(in), length, out, capacity,
                 Utf8CharLength);
}

long Utf16beToCodePage(const uint8_t* in, size_t length, char* out, size_t capacity) {
  return Convert(kCodePage, "UTF-16BE", reinterpret_cast<const char*>(in), length, out, capacity,
                 Utf16beCharLength);
}

long Utf16beToUtf8(const uint8_t* in, size_t length, char* out, size_t capacity) {
  return Convert("UTF-8", "UTF-16BE", reinterpret_cast<const char*>(in), length, out, capacity);
}

namespace {

// Version note a host embeds with ROZEDORIVEZ_HOST_VERSION (host_version.h).
constexpr char kNoteOwner[] = "ROZEDORIVez";
constexpr uint32_t kNoteType = 1;

struct NoteSearch {
  bool found;
  uint16_t v[4];
};

bool ScanNotes(const uint8_t* p, size_t size, NoteSearch* s) {
  size_t at = 0;
  while (at + 12 <= size) {
    uint32_t namesz, descsz, type;
    std::memcpy(&namesz, p + at, 4);
    std::memcpy(&descsz, p + at + 4, 4);
    std::memcpy(&type, p + at + 8, 4);
    size_t name_at = at + 12;
    size_t desc_at = name_at + ((namesz + 3u) & ~3u);
    size_t next = desc_at + ((descsz + 3u) & ~3u);
    if (desc_at > size || next > size) return false;
    if (type == kNoteType && namesz == sizeof kNoteOwner && descsz == 8 &&
        std::memcmp(p + name_at, kNoteOwner, sizeof kNoteOwner) == 0) {
      std::memcpy(s->v, p + desc_at, 8);
      s->found = true;
      return true;
    }
    at = next;
  }
  return false;
}

int VisitProgram(struct dl_phdr_info* info, size_t, void* arg) {
  auto* s = static_cast<NoteSearch*>(arg);
  // The first object reported is the main program.
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const auto* p = reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr);
    if (ScanNotes(p, ph.p_memsz, s)) break;
  }
  return 1;  // only the main program
}

}  // namespace

VersionStep HostFileVersion(uint32_t* most, uint32_t* least) {
  char path[260];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return VersionStep::kModulePath;
  NoteSearch s{};
  dl_iterate_phdr(VisitProgram, &s);
  if (!s.found) return VersionStep::kInfoSize;
  *most = (static_cast<uint32_t>(s.v[0]) << 16) | s.v[1];
  *least = (static_cast<uint32_t>(s.v[2]) << 16) | s.v[3];
  return VersionStep::kOk;
}

bool RandomBytes(uint8_t* out, size_t length) {
  while (length > 0) {
    ssize_t n = getrandom(out, length, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace zul::platform
