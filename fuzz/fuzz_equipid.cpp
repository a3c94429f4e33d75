// The equipment ID: the label of a token (decoded and deciphered) or its
// serial number, read through ZUL_AppGetEquipID from the scripted provider;
// labels made by the issuing side and read back; labels holding any block
// enciphered with the build's round keys; and the block cipher with round
// keys from the input, each path against the portable one.
//
// Input, after the path byte (fuzz_paths.h): byte 0 the case (low two bits,
// below; bit 2: the ID from the serial number instead of the label; bit 3:
// a second provider of another name after the first; bit 4: the block of
// kAnyBlock starts with the provider's tag); byte 1 the ID
// capacity; the provider's name (a length byte, at most 12, and the bytes);
// the token's 16-byte serial number; then the case's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ROZEDORIVez.h"
#include "crypto/equipcipher.h"
#include "encoding/base64.h"
#include "fuzz_paths.h"
#include "fuzz_script.h"
#include "fuzz_token.h"
#include "log/errors.h"
#include "token/equipid.h"

namespace {

enum Case : uint8_t {
  kReadLabel,   // the rest is the token's label (32 bytes)
  kIssueLabel,  // the rest is an ID: issued, written as the label, read back
  kCipher,      // 272 bytes of round keys, then a 24-byte block
  kAnyBlock,    // a 24-byte block, enciphered and written as the label
};

bool LetterOrDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The ID the library reads from a token with this label and serial number.
uint32_t ReadId(const std::string& name, bool second_provider, const uint8_t* label,
                size_t label_length, const uint8_t serial[16], uint32_t capacity, char* out,
                uint32_t* out_length) {
  const SP_Control& control = zt::FreshProvider(name.c_str(), "OPER");
  if (second_provider) {
    zul::ProviderSlot& other = zul::ProviderTable.slot[1];
    other = zul::ProviderTable.slot[0];
    std::memcpy(other.library_name, "otherprovider", 14);
  }
  const SP_TokenSetup setup = {label, label_length, serial,   16, nullptr, 0, nullptr,
                               0,     CK_TRUE,      CK_FALSE, 0};
  const CK_SLOT_ID slot = control.AddSlot(&setup);
  if (slot == SP_BAD_SLOT) std::abort();
  *out_length = capacity;
  const uint32_t code = ZUL_AppGetEquipID(out, out_length);
  // The ID is read without a session, and the context is left empty.
  if (!zt::ContextEmpty() || control.SessionCount(slot) != 0) std::abort();
  if (code == 0 && (*out_length == 0 || *out_length > capacity || *out_length > 16)) std::abort();
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!zt::TakeCpuPath(&data, &size)) return 0;
  zt::Script in(data, size);
  const uint8_t how = in.Byte();
  const uint32_t capacity = in.Byte() % 24;
  size_t got = 0;
  const uint8_t* name_bytes = in.Take(in.Byte() % 13, &got);
  // The configured name as the table holds it: up to its first zero byte.
  const std::string name(reinterpret_cast<const char*>(name_bytes),
                         strnlen(reinterpret_cast<const char*>(name_bytes), got));
  uint8_t serial[16] = {};
  std::memcpy(serial, in.Take(16, &got), got);
  zul::EquipmentIdMode = (how & 4) ? zul::kEquipIdModeSerial : zul::kEquipIdModeLabel;
  const bool second = (how & 8) != 0;
  char id[32];
  uint32_t id_length = 0;

  switch (how & 3) {
    case kReadLabel: {
      const uint8_t* label = in.Take(32, &got);
      const uint32_t code = ReadId(name, second, label, got, serial, capacity, id, &id_length);
      if (code != 0) break;
      if (zul::EquipmentIdMode == zul::kEquipIdModeSerial) {
        // The serial number without its trailing blanks.
        uint32_t n = 16;
        while (n > 0 && serial[n - 1] == ' ') --n;
        if (id_length != n || std::memcmp(id, serial, n) != 0) std::abort();
        break;
      }
      for (uint32_t i = 0; i < id_length; ++i)
        if (!LetterOrDigit(id[i])) std::abort();
      // The issuing side makes a label that reads back as the same ID (for
      // the first provider's name: the ID may be the second one's).
      if (second) break;
      char made[zul::kEquipLabelLength];
      if (zul::MakeEquipmentIdLabel(name.c_str(), serial, id, id_length, made) != 0) std::abort();
      char again[32];
      uint32_t again_length = 0;
      if (ReadId(name, false, reinterpret_cast<const uint8_t*>(made), sizeof made, serial, 16,
                 again, &again_length) != 0 ||
          again_length != id_length || std::memcmp(again, id, id_length) != 0)
        std::abort();
      break;
    }
    case kIssueLabel: {
      const uint8_t* wanted = in.Take(20, &got);
      const char* text = reinterpret_cast<const char*>(wanted);
      const uint32_t n = static_cast<uint32_t>(got);
      char made[zul::kEquipLabelLength];
      const uint32_t made_code = zul::MakeEquipmentIdLabel(name.c_str(), serial, text, n, made);
      bool valid = n >= 1 && n <= 16;
      for (uint32_t i = 0; i < n; ++i) valid = valid && LetterOrDigit(text[i]);
      if ((made_code == 0) != valid) std::abort();
      if (!valid) break;
      zul::EquipmentIdMode = zul::kEquipIdModeLabel;
      const uint32_t code = ReadId(name, second, reinterpret_cast<const uint8_t*>(made),
                                   sizeof made, serial, capacity, id, &id_length);
      if (n > capacity) {
        if (code != zul::kErrBufferTooSmall) std::abort();
      } else if (code != 0 || id_length != n || std::memcmp(id, text, n) != 0) {
        std::abort();
      }
      break;
    }
    case kAnyBlock: {
      // The label holds whatever block the issuing side might have
      // enciphered: it reads as an ID only with the provider's tag, a length
      // of 1 to 16 and that many letters and digits.
      uint8_t block[zul::kEquipIdBlockLength] = {};
      std::memcpy(block, in.Take(sizeof block, &got), got);
      uint8_t tag[zul::kEquipTagLength] = {};
      std::memcpy(tag, name.data(), name.size() < sizeof tag ? name.size() : sizeof tag);
      if (how & 16) std::memcpy(block, tag, sizeof tag);
      uint8_t sealed[sizeof block];
      if (zul::EquipIdEncipher(serial, block, sealed) != 0) std::abort();
      char label[zul::kEquipLabelLength + 1];
      uint32_t label_length = sizeof label;
      if (zul::Crypt_EncodePEMBlock(sealed, sizeof sealed, label, &label_length) != 0 ||
          label_length != zul::kEquipLabelLength)
        std::abort();
      zul::EquipmentIdMode = zul::kEquipIdModeLabel;
      const uint32_t code = ReadId(name, false, reinterpret_cast<const uint8_t*>(label),
                                   label_length, serial, capacity, id, &id_length);
      const uint32_t n = block[zul::kEquipTagLength];
      bool valid = n >= 1 && n <= 16;
      for (uint32_t i = 0; i < n && valid; ++i)
        valid = LetterOrDigit(static_cast<char>(block[zul::kEquipTagLength + 1 + i]));
      if (std::memcmp(block, tag, sizeof tag) != 0) {
        if (code == 0) std::abort();  // another provider's label
      } else if (n > 16) {
        if (code != zul::kErrEquipmentId) std::abort();
      } else if (n > capacity) {
        if (code != zul::kErrBufferTooSmall) std::abort();
      } else if (!valid) {
        if (code != zul::kErrEquipmentId) std::abort();
      } else if (code != 0 || id_length != n ||
                 std::memcmp(id, block + zul::kEquipTagLength + 1, n) != 0) {
        std::abort();
      }
      break;
    }
    default: {
      uint8_t keys[zul::kEquipRoundKeysLength] = {};
      std::memcpy(keys, in.Take(sizeof keys, &got), got);
      uint8_t block[zul::kEquipIdBlockLength] = {};
      std::memcpy(block, in.Take(sizeof block, &got), got);
      uint8_t plain[sizeof block], back[sizeof block], portable[sizeof block];
      zul::EquipIdDecipherWithKeys(keys, serial, block, plain);
      zul::EquipIdEncipherWithKeys(keys, serial, plain, back);
      if (std::memcmp(back, block, sizeof block) != 0) std::abort();
      const uint32_t previous = zul::cpu::Restrict(0);
      zul::EquipIdDecipherWithKeys(keys, serial, block, portable);
      zul::cpu::Restrict(previous);
      if (std::memcmp(portable, plain, sizeof block) != 0) std::abort();
      // One block in place, both ways.
      uint8_t one[zul::kEquipBlockLength];
      std::memcpy(one, block, sizeof one);
      zul::EquipBlockEncipher(keys, serial, one);
      zul::EquipBlockDecipher(keys, serial, one);
      if (std::memcmp(one, block, sizeof one) != 0) std::abort();
      break;
    }
  }
  return 0;
}
