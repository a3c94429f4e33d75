// src/interface: the ZUL_ exports and what only they need (the parsing of
// the configuration string, the choice among configurations, packing). The
// top layer of the library: it may use every layer below, none uses it.
//
// Reading the configuration string that initialisation is given: every entry
// checked and collected apart from the provider table until all are valid.
#pragma once
#include <cstddef>
#include <cstdint>

#include "log/errors.h"
#include "token/provider_table.h"

namespace zul {

// Reads a hexadecimal number from the start of `text` (leading white space
// and "0x" accepted; stops at the first non-digit; no digit gives 0; a value
// beyond 32 bits reads as 0xFFFFFFFF).
uint32_t ParseHexPrefix(const char* text);

// The longest library, application or container name an entry may give.
constexpr size_t kMaxConfigNameLength = 63;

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

}  // namespace zul
