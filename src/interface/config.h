// The configuration tables that initialisation builds: one slot per
// configuration entry, the provider loaded for it, and the module settings.
#pragma once
#include <cstddef>
#include <cstdint>

#include "log/errors.h"

struct CK_FUNCTION_LIST;

namespace zul {

constexpr int MAX_LOAD_P11DLL_COUNT = 48;

// Seven words: 0 AlgorithmID, 1 symmetric key type, 3 symmetric mechanism;
// the others are carried, not interpreted.
struct AlgorithmEntry {
  uint32_t word[7];
};

constexpr AlgorithmEntry kDefaultAlgorithmEntry = {
    {0x00011111, 0x80000001, 0x80000001, 0x80000002, 0x80000003, 0x80000004, 0x80000005}};

// AlgorithmID fields.
constexpr uint32_t SymmetricCode(uint32_t algorithm_id) { return algorithm_id & 0xF; }
constexpr uint32_t AsymmetricCode(uint32_t algorithm_id) { return (algorithm_id >> 16) & 0xF; }

struct ProviderSlot {
  char library_name[64];
  uint32_t run_length;  // following slots naming the same library (first of a run only)
  void* module;
  CK_FUNCTION_LIST* function_list;
  AlgorithmEntry algorithm;
  char algorithm_name[32];
  char application_name[64];
  char container_name[64];
};

struct ProviderTableData {
  ProviderSlot slot[MAX_LOAD_P11DLL_COUNT];
  uint32_t library_count;
};

extern ProviderTableData ProviderTable;

// Picks the configuration of a run: position in the run, or a negative result.
using SelectionCallback = int32_t (*)(const char* list, uint32_t length);
extern SelectionCallback g_selection_callback;

extern uint32_t EquipmentIdMode;
extern uint32_t CardObjectMask;

// Stores the library names of a packed list in slots 0, 1, ... and computes
// the run lengths. 0x100000 for a 49th name.
Result Crypt_SetLibFiles(const char* names);

// Overlays configured values on the table's defaults; any argument may be
// null, an absent or empty list changes nothing. `entries` holds 48 records.
Result Crypt_SetSymAppConList(const AlgorithmEntry* entries, const char* algorithm_names,
                              const char* application_names, const char* container_names,
                              SelectionCallback callback);

// Reads a hexadecimal number from the start of `text` (leading white space
// and "0x" accepted; stops at the first non-digit; no digit gives 0; a value
// beyond 32 bits reads as 0xFFFFFFFF).
uint32_t ParseHexPrefix(const char* text);

// Everything one configuration string yields, kept apart until it is valid:
// one AlgorithmEntry per entry (words 0 and 1) and four packed lists.
struct ParsedConfiguration {
  int count;
  AlgorithmEntry entries[MAX_LOAD_P11DLL_COUNT];
  char libraries[MAX_LOAD_P11DLL_COUNT * 64 + 1];
  char algorithm_names[MAX_LOAD_P11DLL_COUNT * 32 + 1];
  char applications[MAX_LOAD_P11DLL_COUNT * 64 + 1];
  char containers[MAX_LOAD_P11DLL_COUNT * 64 + 1];
  size_t libraries_at, names_at, applications_at, containers_at;
};

// Splits a configuration string at "!" and checks every entry. Null on
// success, else the message naming the first fault.
const char* ParseConfigurationString(const char* text, ParsedConfiguration* out);

// Writes the table's defaults into every slot (library names and run
// lengths are kept).
void ResetProviderDefaults();

}  // namespace zul
