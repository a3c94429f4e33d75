// The provider table and the operations that fill it from a configuration,
// and the candidate list a run of slots offers the selection callback.
#include "token/provider_table.h"

#include <cstdio>
#include <cstring>

#include "log/log.h"

namespace zul {

// Holds the global provider table and fills it from packed lists: zero-terminated strings laid end
// to end, closed by an empty one. Crypt_SetLibFiles stores the library names and marks runs of
// equal neighbours, and BuildCandidateList later writes one such run out in the same packed form.
// Crypt_DllInitialize calls ResetProviderDefaults, so values from Crypt_SetSymAppConList last only
// when they are set after it.
ProviderTableData ProviderTable;
SelectionCallback g_selection_callback = nullptr;
uint32_t EquipmentIdMode = 2;
uint32_t CardObjectMask = 0x1E;

// Leaves library_name and run_length alone, because Crypt_DllInitialize resets first and then
// loads by those names.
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
  // Stopping at width - 1 leaves at least one zero byte, so the field is always terminated.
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
  // run_length counts the followers, not the slot itself: names A, A, A, B give slot 0 the value 2
  // and the other slots 0. Writing a + 1 < count also keeps an empty list out of the loop.
  while (a + 1 < count) {
    uint32_t b = a + 1;
    while (b < count && std::strcmp(ProviderTable.slot[b].library_name,
                                    ProviderTable.slot[a].library_name) == 0) {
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
    // Tested before the write, so an item too many never lands past the table; the items before it
    // stay applied.
    if (slot == MAX_LOAD_P11DLL_COUNT) {
      WriteLog("Crypt_SetSymAppConList", step, "失败", kErrNoCard);
      return kErrNoCard;
    }
    // An empty item would end the list, so a slot is skipped with "-".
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
    // `entries` must hold MAX_LOAD_P11DLL_COUNT elements; a zero word keeps the slot's present
    // value.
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
  // A null callback leaves the one set earlier in place.
  if (callback != nullptr) g_selection_callback = callback;
  return kOk;
}

uint32_t BuildCandidateList(int first_slot, uint32_t run_length, char* out, size_t capacity) {
  size_t at = 0;
  // The bound is inclusive because run_length leaves out the first slot: 2 means three slots, each
  // adding five strings.
  for (uint32_t position = 0; position <= run_length; ++position) {
    int s = first_slot + static_cast<int>(position);
    if (s < 0 || s >= MAX_LOAD_P11DLL_COUNT) return 0;
    const ProviderSlot& slot = ProviderTable.slot[s];
    char id[16];
    char pos[16];
    std::snprintf(id, sizeof id, "%x", slot.algorithm.word[0]);
    std::snprintf(pos, sizeof pos, "%u", position);
    const char* fields[5] = {id, slot.algorithm_name, slot.application_name, slot.container_name,
                             pos};
    for (const char* f : fields) {
      size_t n = strnlen(f, 64);
      // With at = 0 and n = 3, a capacity of 4 is refused: text and terminator fill it, leaving no
      // byte for the end mark.
      if (at + n + 1 >= capacity) return 0;  // keep room for the end mark
      std::memcpy(out + at, f, n);
      at += n;
      out[at++] = '\0';
    }
  }
  if (at + 1 > capacity) return 0;
  out[at++] = '\0';
  return static_cast<uint32_t>(at);
}

}  // namespace zul
