// Choosing one configuration when several share a provider.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zul {

// The algorithm the current export asked for.
extern uint32_t SelectedAlgorithm;

constexpr uint32_t kCandidateListCapacity = 20000;

// Candidate list: per candidate five zero-terminated strings (AlgorithmID in
// hexadecimal, algorithm name, application name, container name, position in
// the run in decimal), the list ended by an empty string. Builds the list of
// the run starting at `first_slot` (run_length + 1 candidates) into `out`;
// returns its length in bytes, or 0 when it does not fit.
uint32_t BuildCandidateList(int first_slot, uint32_t run_length, char* out, size_t capacity);

// The selection callback: the position of the one matching candidate, -1
// when its position is not a number, -2 for no match, -3 for several.
int32_t MERWAppSetValue(const char* list, uint32_t length);

// Whether AlgorithmID `id` answers the request `selected`.
bool AlgorithmMatches(uint32_t id, uint32_t selected);

}  // namespace zul
