// The provider table: one slot per configuration entry, the provider loaded
// for it and its algorithm, application and container settings, with the
// module settings that choose how tokens are read and issued.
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
  // C_Initialize answered "already initialised" and the provider is not one
  // this module left initialised: another component of the host owns its
  // initialisation, so this module never finalises it.
  bool host_initialised;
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

// Writes the table's defaults into every slot (library names and run
// lengths are kept).
void ResetProviderDefaults();

constexpr uint32_t kCandidateListCapacity = 20000;

// Candidate list handed to the selection callback: per candidate five
// zero-terminated strings (AlgorithmID in hexadecimal, algorithm name,
// application name, container name, position in the run in decimal), the
// list ended by an empty string. Builds the list of the run starting at
// `first_slot` (run_length + 1 candidates) into `out`; returns its length in
// bytes, or 0 when it does not fit.
uint32_t BuildCandidateList(int first_slot, uint32_t run_length, char* out, size_t capacity);

}  // namespace zul
