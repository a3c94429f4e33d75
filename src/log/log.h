// The daily log file and the error texts.
#pragma once
#include <cstddef>
#include <cstdint>

#include "log/errors.h"

namespace zul {

// Appends one line (who, step, message or null, code; code 0 is left out)
// to the day's file. Writes nothing until a log directory was set.
void WriteLog(const char* first, const char* second, const char* message, uint32_t code);

// Creates every missing directory of `path` (rewritten in place to the
// platform's separators, with a trailing separator). `capacity` is the
// size of the buffer holding `path`.
bool MakeDirectoryPath(char* path, size_t capacity);

// Sets the log directory to <directory>\LOG\ and purges old daily files:
// 1 set, 0 not set (logging unchanged), 0xFFFFFFFF set but not purged.
uint32_t InitLogFile(const char* directory);

// The stored log directory ("" while logging is off); for tests.
const char* LogDirectory();

// Cut-off name for purging: files named at or before it are deleted.
void LogCutoffName(int year, int month, int day, char out[32]);

// Turns a result code into its text (code page 936). The returned buffer
// belongs to the calling thread and is overwritten by its next call.
const char* ErrorText(uint32_t code);

}  // namespace zul
