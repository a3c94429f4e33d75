// Issuing-side helpers of the zul tool: the parts of the job that the
// library's exports do not offer to a host (unpacking packed text, making an
// equipment-ID label). They use the library's own ciphers and digests from
// the static core and never its exports, so the tool keeps using the shared
// library for every export it calls.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zul_tool {

// Packed text (hexadecimal, a multiple of 16 digits) back to the bytes of its
// whole blocks. Returns a library result code (0 on success); 0x3b0000 when
// the build carries no key-derivation value.
uint32_t Unpack(const std::string& text, std::vector<uint8_t>* out);

// The 32-character label that carries an equipment ID for a token with the
// given serial number (at most 16 characters, blank-padded as the token
// reports it) found through a provider configured under `provider` (its
// first 7 characters form the tag). `id`: 1 to 16 ASCII letters and digits.
// 0x270000 for bad input; 0x3b0000 when the build has no round keys.
uint32_t MakeEquipmentLabel(const std::string& serial, const std::string& provider,
                            const std::string& id, std::string* label);

// Which of the functions that need a secret build setting this build
// carries: the static core is made from the same objects as the shared
// library, so it answers for both.
struct BuildFeatures {
  bool packing;       // ZUL_PACK_KEY: ZUL_AppPackData, zul pack and unpack
  bool equipment_id;  // ZUL_EQUIPID_ROUND_KEYS: equipment IDs in labels, zul label
};
BuildFeatures ThisBuild();

// One line for each feature: "<feature>: in this build", or what is missing
// and what the exports answer without it.
std::vector<std::string> DescribeBuild(const BuildFeatures& b);

}  // namespace zul_tool
