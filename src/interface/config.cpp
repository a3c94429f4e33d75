// Reading the configuration string: its entries checked and collected
// apart from the provider table until the whole string is valid.
#include "interface/config.h"

#include <cstdio>
#include <cstring>

namespace zul {

uint32_t ParseHexPrefix(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // The prefix is skipped only when a digit follows it; "0xg" therefore reads as 0 from its first
  // character.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit(p[2]) >= 0) p += 2;
  uint64_t value = 0;
  for (int d; (d = digit(*p)) >= 0; ++p) {
    value = value * 16 + static_cast<uint64_t>(d);
    // Pinned at 2^32, the value grows to at most 2^36 + 15 with the next digit and is pinned
    // again, so it neither overflows 64 bits nor falls back into range.
    if (value > 0xFFFFFFFFu) value = 0x100000000ull;  // saturate, keep reading
  }
  return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

namespace {

constexpr size_t kMaxEntryLength = 1023;

// Each item takes length + 1 bytes and the end mark one more, which is why the lists in
// ParsedConfiguration have one byte beyond their per-entry share. The caller must keep items
// within that share.
void Append(char* list, size_t* at, const char* text, size_t length) {
  std::memcpy(list + *at, text, length);
  *at += length;
  list[(*at)++] = '\0';
  list[*at] = '\0';  // the list's end mark, overwritten by the next item
}

// ParseEntry lets only codes 1, 2 and 4 through, so the default case stands for 4.
uint32_t KeyTypeFor(uint32_t symmetric_code) {
  switch (symmetric_code) {
    case 1:
      return 0x80000001;
    case 2:
      return 0x8000000B;
    default:
      return 0x00000401;
  }
}

// Checks one entry (`length` bytes at `entry`, no '!') and collects it.
// Returns null on success, else the message naming the fault.
const char* ParseEntry(const char* entry, size_t length, ParsedConfiguration* out) {
  if (out->count == MAX_LOAD_P11DLL_COUNT) return "动态库数量超出限制(MAX_LOAD_P11DLL_COUNT)";
  const char* end = entry + length;
  // The search is bounded by `end` because an entry may be followed by '!' and further entries
  // rather than a zero byte.
  auto find = [end](const char* from) -> const char* {
    const void* p = std::memchr(from, '|', static_cast<size_t>(end - from));
    return static_cast<const char*>(p);
  };
  const char* s1 = find(entry);
  if (s1 == nullptr) return "无动态库名称";
  size_t library_length = static_cast<size_t>(s1 - entry);
  // At most 63 characters plus the zero fill the 64 bytes each entry has in the list.
  if (library_length < 5 || library_length > kMaxConfigNameLength) return "无效动态库名称";
  const char* s2 = find(s1 + 1);
  if (s2 == nullptr) return "无算法ID";
  size_t id_length = static_cast<size_t>(s2 - (s1 + 1));
  if (id_length < 5) return "无效算法ID";
  char id_text[kMaxEntryLength + 1];
  // The field is shorter than its entry, which ParseConfigurationString caps at kMaxEntryLength,
  // so text and terminator fit.
  std::memcpy(id_text, s1 + 1, id_length);
  id_text[id_length] = '\0';
  const uint32_t id = ParseHexPrefix(id_text);
  const uint32_t symmetric = SymmetricCode(id);
  if (symmetric != 1 && symmetric != 2 && symmetric != 4) return "未知算法ID";
  const uint32_t asymmetric = AsymmetricCode(id);
  if (asymmetric < 1 || asymmetric > 3) return "未知算法名称";
  const char* s3 = find(s2 + 1);
  if (s3 == nullptr) return "无应用名";
  size_t app_length = static_cast<size_t>(s3 - (s2 + 1));
  if (app_length == 0 || app_length > kMaxConfigNameLength) return "无效应用名";
  const char* s4 = find(s3 + 1);
  if (s4 == nullptr) return "无容器名";
  size_t container_length = static_cast<size_t>(s4 - (s3 + 1));
  if (container_length == 0 || container_length > kMaxConfigNameLength) return "无效容器名";
  // An entry needs exactly four bars, the last one closing the container name:
  // "a.dll|0x101|app|box|" has the right shape, while leaving off the final bar fails as a missing
  // container name.
  if (find(s4 + 1) != nullptr) return "格式未知";

  // Nothing is written before this point, so a refused entry leaves the count and the lists as
  // they were.
  AlgorithmEntry& e = out->entries[out->count];
  std::memset(&e, 0, sizeof e);
  e.word[0] = id;
  e.word[1] = KeyTypeFor(symmetric);
  static const char* const kNames[] = {"RSA1024[%x]", "RSA2048[%x]", "SM2[%x]"};
  char name[32];
  // The range check on `asymmetric` keeps the index within 0..2. The longest result, an RSA name
  // with eight hex digits, is 17 characters and fits both `name` and the list's 32 bytes per
  // entry.
  int n = std::snprintf(name, sizeof name, kNames[asymmetric - 1], id);
  Append(out->libraries, &out->libraries_at, entry, library_length);
  Append(out->algorithm_names, &out->names_at, name, static_cast<size_t>(n));
  Append(out->applications, &out->applications_at, s2 + 1, app_length);
  Append(out->containers, &out->containers_at, s3 + 1, container_length);
  ++out->count;
  return nullptr;
}

}  // namespace

// Splits at '!' (runs and ends ignored) and parses every entry. Null on
// success, else the message of the first fault.
const char* ParseConfigurationString(const char* text, ParsedConfiguration* out) {
  // Clears the count and the list offsets too, which matters because the caller reuses one static
  // structure.
  std::memset(out, 0, sizeof *out);
  const char* p = text;
  for (;;) {
    while (*p == '!') ++p;
    // A string that is empty or holds only '!' succeeds with a count of 0.
    if (*p == '\0') return nullptr;
    const char* end = std::strchr(p, '!');
    size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (out->count == MAX_LOAD_P11DLL_COUNT) return "动态库数量超出限制(MAX_LOAD_P11DLL_COUNT)";
    if (length > kMaxEntryLength) return "格式未知";
    if (const char* fault = ParseEntry(p, length, out)) return fault;
    // Lands on the next '!' or on the terminator; the top of the loop handles both.
    p += length;
  }
}

}  // namespace zul
