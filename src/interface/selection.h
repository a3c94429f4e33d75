// Choosing one configuration when several share a provider.
#pragma once
#include <cstddef>
#include <cstdint>

#include "token/provider_table.h"

namespace zul {

// The algorithm the current export asked for.
extern uint32_t SelectedAlgorithm;

// The selection callback: the position of the one matching candidate, -1
// when its position is not a number, -2 for no match, -3 for several.
int32_t MERWAppSetValue(const char* list, uint32_t length);

// Whether AlgorithmID `id` answers the request `selected`.
bool AlgorithmMatches(uint32_t id, uint32_t selected);

}  // namespace zul
