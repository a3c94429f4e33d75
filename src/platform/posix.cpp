// POSIX side of the platform layer (Linux).
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <iconv.h>
#include <link.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace zul::platform {

const char kPathSeparator = '/';

void* LoadModule(const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(void* module, const char* symbol) {
  if (module == nullptr) return nullptr;
  return dlsym(module, symbol);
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

bool MakeDirectory(const char* path) { return mkdir(path, 0777) == 0 || errno == EEXIST; }

bool ListDirectory(const char* dir, void (*visit)(const char* name, void* arg), void* arg) {
  DIR* d = opendir(dir);
  if (d == nullptr) return false;
  while (struct dirent* e = readdir(d)) visit(e->d_name, arg);
  closedir(d);
  return true;
}

void RemoveFile(const char* path) { unlink(path); }

namespace {

// One conversion through iconv; -1 on invalid input or when it does not fit.
long Convert(const char* to, const char* from, const char* in, size_t length, char* out,
             size_t capacity) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
  char* src = const_cast<char*>(in);
  size_t src_left = length;
  char* dst = out;
  size_t dst_left = capacity;
  size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
  if (r != static_cast<size_t>(-1)) {
    // Flush any shift state.
    r = iconv(cd, nullptr, nullptr, &dst, &dst_left);
  }
  iconv_close(cd);
  if (r == static_cast<size_t>(-1) || src_left != 0) return -1;
  return static_cast<long>(capacity - dst_left);
}

// The library's fixed text encoding on POSIX: code page 936.
constexpr const char kCodePage[] = "GBK";

}  // namespace

long Utf8ToCodePage(const uint8_t* in, size_t length, char* out, size_t capacity) {
  return Convert(kCodePage, "UTF-8", reinterpret_cast<const char*>(in), length, out, capacity);
}

long Utf16beToCodePage(const uint8_t* in, size_t length, char* out, size_t capacity) {
  return Convert(kCodePage, "UTF-16BE", reinterpret_cast<const char*>(in), length, out, capacity);
}

long Utf16beToUtf8(const uint8_t* in, size_t length, char* out, size_t capacity) {
  return Convert("UTF-8", "UTF-16BE", reinterpret_cast<const char*>(in), length, out, capacity);
}

long CodePageToUtf8(const char* in, size_t length, char* out, size_t capacity) {
  return Convert("UTF-8", kCodePage, in, length, out, capacity);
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
