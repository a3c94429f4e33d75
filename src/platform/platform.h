// src/platform: the bottom layer, the only code that differs per operating
// system (and, in cpu.h, per processor). Uses nothing of the library.
//
// Everything that touches the operating system. posix.cpp and win32.cpp
// implement this header; no other file tests for the platform.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace zul::platform {

// Path separator of log paths. On POSIX a '\' given by a host is read as '/'.
extern const char kPathSeparator;

// --- dynamic loading --------------------------------------------------------
void* LoadModule(const char* name);  // null when it cannot be loaded
// The same, and the module stays mapped for the life of the process:
// ReleaseModule gives back the reference but never unloads it. For
// providers, some of which cannot be unloaded and loaded again in one
// process (their next initialisation crashes).
void* LoadModuleForLife(const char* name);
void* FindSymbol(void* module, const char* symbol);
void ReleaseModule(void* module);
// The loader's own account of why the last LoadModule of `name` failed
// (UTF-8; on Windows "error N: " and the system's message, `name` in the
// place the message leaves for it).
std::string LoaderMessage(const char* name);

// --- what a loader sees in a binary (binary.cpp) ----------------------------
struct BinaryKind {
  bool windows;         // a PE image, else ELF
  int bits;             // 32 or 64
  const char* machine;  // "x86", "x86-64", "ARM", "ARM64" or "unknown"
};
// This program as a loader sees it.
BinaryKind ThisProgram();
// Reads the file's ELF or PE header. False when the file cannot be opened;
// `known` false when it is neither.
bool ReadBinaryKind(const char* path, BinaryKind* kind, bool* known);

// --- local time -------------------------------------------------------------
struct LocalTime {
  int year, month, day, hour, minute, second;
};
LocalTime Now();

// --- directories and files --------------------------------------------------
bool DirectoryExists(const char* path);
bool MakeDirectory(const char* path);
// Calls `visit` for every entry name of `dir` (including "." and ".." where
// the system lists them). False when the directory cannot be listed.
bool ListDirectory(const char* dir, void (*visit)(const char* name, void* arg), void* arg);
void RemoveFile(const char* path);
// Appends bytes to a file, creating it, as one append at the end. When the
// bytes cannot all be written (a full disk, a file size limit) the file is
// cut back to where they began, so a reader never sees part of them. Only a
// regular (disk) file is written, and opening it never waits: a FIFO, a
// pipe or a device of that name is refused. False when the file cannot be
// opened or the bytes were not written.
bool AppendToFile(const char* path, const void* data, size_t length);

// --- code-page conversion ---------------------------------------------------
// Texts of the library are code page 936. Each converter writes at most
// `capacity` bytes (no terminator) and returns the count, or -1 when the
// input cannot be converted or does not fit.
long Utf8ToCodePage(const uint8_t* in, size_t length, char* out, size_t capacity);
long Utf16beToCodePage(const uint8_t* in, size_t length, char* out, size_t capacity);
long Utf16beToUtf8(const uint8_t* in, size_t length, char* out, size_t capacity);

// --- host executable version ------------------------------------------------
enum class VersionStep {
  kOk,
  kModulePath,  // the host's path could not be found
  kInfoSize,    // no version information
  kNoMemory,    // working memory not obtained
  kInfoRead,    // version information unreadable
  kQueryRoot,   // no fixed file information
};
// File version of the process's main executable: most and least
// significant words (major.minor, build.revision in 16-bit halves).
VersionStep HostFileVersion(uint32_t* most, uint32_t* least);

// --- locks ----------------------------------------------------------------
// Process-wide locks that exist from load time, with no set-up call. The
// thread that holds one may take it again.
enum class LockName {
  kModule,  // module state: providers, the token context, settings
  kLog,     // the log directory and the appending of a line
};
void Lock(LockName name);
void Unlock(LockName name);

class ScopedLock {
 public:
  explicit ScopedLock(LockName name) : name_(name) { Lock(name_); }
  ~ScopedLock() { Unlock(name_); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  LockName name_;
};

// Held by every export that touches module state, for its whole run: a host
// calling from several threads gets the results of calls made in turn.
class ModuleGuard : public ScopedLock {
 public:
  ModuleGuard() : ScopedLock(LockName::kModule) {}
};

// --- randomness -------------------------------------------------------------
// Fills `out` from the operating system's generator.
bool RandomBytes(uint8_t* out, size_t length);

}  // namespace zul::platform
