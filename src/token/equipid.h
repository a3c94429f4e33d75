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

// Issuing side. Builds the 24-byte ID block (first 7 bytes of the provider's
// library name as configured, zero-filled when shorter; the length; the ID;
// zero bytes), enciphers it keyed by the token's 16-byte serial number and
// writes it as the 32 Base64 characters of a token label (no terminator).
// 0x270000 when the ID is empty, longer than 16 or not letters and digits.
Result MakeEquipmentIdLabelWithKeys(const uint8_t round_keys[kEquipRoundKeysLength],
                                    const char* library_name,
                                    const uint8_t serial[kEquipSerialLength], const char* id,
                                    uint32_t id_length, char label[kEquipLabelLength]);
// The same with the build's round keys; 0x3b0000 when the build has none.
Result MakeEquipmentIdLabel(const char* library_name, const uint8_t serial[kEquipSerialLength],
                            const char* id, uint32_t id_length, char label[kEquipLabelLength]);

}  // namespace zul
