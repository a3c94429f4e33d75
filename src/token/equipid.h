// The token's equipment ID: read without a session from the first usable
// token, either out of the enciphered ID block in its label (mode 1) or as
// its serial number (mode 2); and the issuing side that makes such a label.
#pragma once
#include <cstdint>

#include "crypto/equipcipher.h"
#include "log/errors.h"
#include "token/context.h"

namespace zul {

constexpr uint32_t kEquipIdModeLabel = 1;
constexpr uint32_t kEquipIdModeSerial = 2;

constexpr uint32_t kEquipIdMaxLength = 16;
constexpr uint32_t kEquipTagLength = 7;
constexpr uint32_t kEquipLabelLength = 32;   // CK_TOKEN_INFO.label
constexpr uint32_t kEquipSerialLength = 16;  // CK_TOKEN_INFO.serialNumber

// Walks the usable providers and their tokens (passing over tokens that
// have a session) and reads the ID of the first token according to
// EquipmentIdMode. `context` must be closed; it is bound to each provider
// while that provider is searched. On success `out` holds the ID without a
// terminator, `*out_length` (capacity on entry) its length, and
// `*provider_index` (when not null) the configuration slot of the provider.
Result Crypt_GetEquipmentID(CryptContext* context, char* out, uint32_t* out_length,
                            int32_t* provider_index);

// What a token label says about the equipment ID for one provider (mode 1).
enum class LabelIdFault {
  kNone,       // the ID is in `id`
  kNotBase64,  // not 32 Base64 characters: no ID block
  kNotABlock,  // does not decode to a 24-byte block (`code`)
  kNoKeys,     // the block cannot be deciphered: the build has no round keys (`code`)
  kOtherTag,   // the block is another provider's, or enciphered for another serial number
  kBadLength,  // the block's length is beyond 16
  kBadId,      // the ID is empty or not letters and digits (`length` is its length byte)
};
struct LabelId {
  LabelIdFault fault;
  Result code;      // the lower layer's status for kNotABlock and kNoKeys
  uint32_t length;  // the block's length byte, when there is a block of this provider
  uint8_t id[kEquipIdMaxLength];
};
// Reads the ID block of `label` (kEquipLabelLength characters) deciphered
// with `serial` for the provider named `library_name` as configured. Writes
// no log line: the walk of Crypt_GetEquipmentID and the diagnosis read
// labels alike.
LabelId DecodeEquipmentIdLabel(const uint8_t* label, const uint8_t serial[kEquipSerialLength],
                               const char* library_name);

// Issuing side. Builds the 24-byte ID block (first 7 bytes of the provider's
// library name as configured, zero-filled when shorter; the length; the ID;
// zero bytes), enciphers it with the build's round keys keyed by the token's
// 16-byte serial number and writes it as the 32 Base64 characters of a token
// label (no terminator). 0x270000 when the ID is empty, longer than 16 or not
// letters and digits; 0x3b0000 when the build has no round keys.
Result MakeEquipmentIdLabel(const char* library_name, const uint8_t serial[kEquipSerialLength],
                            const char* id, uint32_t id_length, char label[kEquipLabelLength]);

}  // namespace zul
