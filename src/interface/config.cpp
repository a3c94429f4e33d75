// The provider/configuration table and the two operations that fill it.
#include "interface/config.h"

#include <cstring>

#include "log/log.h"

namespace zul {

ProviderTableData ProviderTable;
SelectionCallback g_selection_callback = nullptr;
uint32_t EquipmentIdMode = 2;
uint32_t CardObjectMask = 0x1E;

uint32_t ParseHexPrefix(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit(p[2]) >= 0) p += 2;
  uint64_t value = 0;
  for (int d; (d = digit(*p)) >= 0; ++p) {
    value = value * 16 + static_cast<uint64_t>(d);
    if (value > 0xFFFFFFFFu) value = 0x100000000ull;  // saturate, keep reading
  }
  return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

void ResetProviderDefaults() {
  for (ProviderSlot& s : ProviderTable.slot) {
    s.algorithm = kDefaultAlgorithmEntry;
    std::memset(s.algorithm_name, 0, sizeof s.algorithm_name);
    std::memcpy(s.algorithm_name, "SSF33", 6);
    std::memset(s.application_name, 0, sizeof s.application_name);
    std::memset(s.container_name, 0, sizeof s.container_name);
  }
}

namespace {

// Copies a list item into a fixed field, cut to the field's width.
void CopyItem(char* field, size_t width, const char* item) {
  size_t n = strnlen(item, width - 1);
  std::memcpy(field, item, n);
  std::memset(field + n, 0, width - n);
}

}  // namespace

Result Crypt_SetLibFiles(const char* names) {
  for (ProviderSlot& s : ProviderTable.slot) std::memset(s.library_name, 0, sizeof s.library_name);
  ProviderTable.library_count = 0;
  uint32_t count = 0;
  if (names != nullptr) {
    for (const char* p = names; *p != '\0'; p += std::strlen(p) + 1) {
      if (count == MAX_LOAD_P11DLL_COUNT) return kErrNoCard;
      ProviderSlot& s = ProviderTable.slot[count];
      CopyItem(s.library_name, sizeof s.library_name, p);
      ProviderTable.library_count = ++count;
    }
  }
  for (ProviderSlot& s : ProviderTable.slot) s.run_length = 0;
  uint32_t a = 0;
  while (a + 1 < count) {
    uint32_t b = a + 1;
    while (b < count &&
           std::strcmp(ProviderTable.slot[b].library_name, ProviderTable.slot[a].library_name) ==
               0) {
      ++ProviderTable.slot[a].run_length;
      ++b;
    }
    a = b;
  }
  return kOk;
}

namespace {

// Applies one packed list to one field of the slots; "-" keeps the default.
Result ApplyList(const char* list, size_t field_offset, size_t width, const char* step) {
  if (list == nullptr || *list == '\0') return kOk;
  int slot = 0;
  for (const char* p = list; *p != '\0'; p += std::strlen(p) + 1, ++slot) {
    if (slot == MAX_LOAD_P11DLL_COUNT) {
      WriteLog("Crypt_SetSymAppConList", step, "失败", kErrNoCard);
      return kErrNoCard;
    }
    if (std::strcmp(p, "-") == 0) continue;
    char* field = reinterpret_cast<char*>(&ProviderTable.slot[slot]) + field_offset;
    CopyItem(field, width, p);
  }
  return kOk;
}

}  // namespace

Result Crypt_SetSymAppConList(const AlgorithmEntry* entries, const char* algorithm_names,
                              const char* application_names, const char* container_names,
                              SelectionCallback callback) {
  if (entries != nullptr) {
    for (int s = 0; s < MAX_LOAD_P11DLL_COUNT; ++s)
      for (int w = 0; w < 7; ++w)
        if (entries[s].word[w] != 0) ProviderTable.slot[s].algorithm.word[w] = entries[s].word[w];
  }
  Result r = ApplyList(algorithm_names, offsetof(ProviderSlot, algorithm_name),
                       sizeof(ProviderSlot::algorithm_name), "设置算法名称");
  if (r == kOk)
    r = ApplyList(application_names, offsetof(ProviderSlot, application_name),
                  sizeof(ProviderSlot::application_name), "设置应用名称");
  if (r == kOk)
    r = ApplyList(container_names, offsetof(ProviderSlot, container_name),
                  sizeof(ProviderSlot::container_name), "设置容器名称");
  if (r != kOk) return r;
  if (callback != nullptr) g_selection_callback = callback;
  return kOk;
}

}  // namespace zul
