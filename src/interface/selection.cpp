// Selection of one configuration among the run of a provider, following the
// algorithm the caller asked for.
#include "interface/selection.h"

#include <cstdio>
#include <cstring>

#include "interface/config.h"
#include "log/log.h"

namespace zul {

// Picks the one configuration, out of a packed list of zero-terminated strings, whose algorithm
// answers the stored request. MERWAppSetValue copies the list into a shared buffer, reads five
// strings per candidate, counts matches through AlgorithmMatches and turns the fifth string of a
// sole match into the returned number. SelectedAlgorithm must be set before that call.
uint32_t SelectedAlgorithm = 0;

bool AlgorithmMatches(uint32_t id, uint32_t selected) {
  // Small requests compare only part of the id: 0x00120000 answers 2 by its low nibble and 18 by
  // the whole byte 0x12.
  if (selected >= 1 && selected <= 16) return ((id >> 16) & 0xF) == selected;
  if (selected >= 17 && selected <= 254) return ((id >> 16) & 0xFF) == selected;
  return id == selected;
}

namespace {

// Next zero-terminated string of the working copy, or null at its end.
const char* NextString(const char* buffer, size_t length, size_t* at) {
  if (*at >= length) return nullptr;
  const char* s = buffer + *at;
  size_t n = strnlen(s, length - *at);
  if (*at + n >= length) return nullptr;  // unterminated
  *at += n + 1;
  return s;
}

bool ParseDecimal(const char* text, int32_t* value) {
  if (text[0] == '\0' || std::strlen(text) > 99) return false;
  int64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Checked after every digit, so v never exceeds 2147483647 * 10 + 9 and cannot overflow 64
    // bits.
    if (v > 0x7FFFFFFF) return false;
  }
  *value = static_cast<int32_t>(v);
  return true;
}

char g_working[kCandidateListCapacity];

}  // namespace

int32_t MERWAppSetValue(const char* list, uint32_t length) {
  size_t usable = 0;
  if (list != nullptr) {
    usable = length > kCandidateListCapacity ? kCandidateListCapacity : length;
    std::memcpy(g_working, list, usable);
  }
  int matches = 0;
  const char* position = nullptr;
  size_t at = 0;
  for (;;) {
    const char* id = NextString(g_working, usable, &at);
    if (id == nullptr || id[0] == '\0') break;
    const char* skipped[3];
    for (const char*& s : skipped) s = NextString(g_working, usable, &at);
    const char* pos = NextString(g_working, usable, &at);
    // A failed NextString leaves the offset where it was, so one missing string makes the later
    // ones null too, and a cut-off candidate ends the walk.
    if (skipped[2] == nullptr || pos == nullptr) break;
    if (std::strlen(id) > 255) continue;
    if (AlgorithmMatches(ParseHexPrefix(id), SelectedAlgorithm)) {
      ++matches;
      position = pos;
    }
  }
  if (matches == 1) {
    int32_t value;
    return ParseDecimal(position, &value) ? value : -1;
  }
  if (matches == 0) {
    WriteLog("ROZEDORIVez.dll", "MERWAppSetValue", "用户要求的算法在算法配置列表中不存在",
             kErrInput);
    return -2;
  }
  WriteLog("ROZEDORIVez.dll", "MERWAppSetValue",
           "用户要求的算法在算法配置列表中存在多个，系统无法定位用哪一个", kErrInput);
  return -3;
}

}  // namespace zul
