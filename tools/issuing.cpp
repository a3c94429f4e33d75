// Built against the library's internal headers and the static core; the rest
// of the tool sees only issuing.h.
#include "issuing.h"

#include <cstdio>
#include <cstring>

#include "ROZEDORIVez.h"
#include "interface/pack.h"
#include "log/errors.h"
#include "token/equipid.h"

namespace zul_tool {

// On success `out` holds just the bytes written; on a failure inside UnpackData it keeps its
// enlarged size, so callers look at it only after a 0.
uint32_t Unpack(const std::string& text, std::vector<uint8_t>* out) {
  const uint8_t* value = zul::PackKeyValue();
  if (value == nullptr) return zul::kErrNotSupported;
  // Checked before the casts below, which would cut a longer size to 32 bits.
  if (text.size() > 0xFFFFFFF0u) return zul::kErrInput;
  // Two hexadecimal digits make one byte: 32 digits need room for 16.
  out->assign(text.size() / 2, 0);
  // Capacity on the way in, length produced on the way out.
  uint32_t written = static_cast<uint32_t>(out->size());
  const uint32_t rc = zul::UnpackData(value, text.data(), static_cast<uint32_t>(text.size()),
                                      out->data(), &written);
  if (rc != 0) return rc;
  out->resize(written);
  return 0;
}

// Input is checked here only for the serial number, whose copy below must fit the fixed field; the
// provider and the ID are left to MakeEquipmentIdLabel.
uint32_t MakeEquipmentLabel(const std::string& serial, const std::string& provider,
                            const std::string& id, std::string* label) {
  if (serial.empty() || serial.size() > zul::kEquipSerialLength) return zul::kErrInput;
  // The token reports its serial number blank-padded to 16 characters.
  uint8_t serial_field[zul::kEquipSerialLength];
  // A serial of 10 characters thus keeps 6 trailing blanks.
  std::memset(serial_field, ' ', sizeof serial_field);
  std::memcpy(serial_field, serial.data(), serial.size());
  char text[zul::kEquipLabelLength];
  const uint32_t rc = zul::MakeEquipmentIdLabel(provider.c_str(), serial_field, id.data(),
                                                static_cast<uint32_t>(id.size()), text);
  if (rc != 0) return rc;
  // The length is given explicitly, so no terminating zero is needed in `text`.
  label->assign(text, sizeof text);
  return 0;
}

BuildFeatures ThisBuild() {
  BuildFeatures b;
  b.packing = zul::PackKeyValue() != nullptr;
  b.equipment_id = zul::EquipIdCipherAvailable();
  return b;
}

std::vector<std::string> DescribeBuild(const BuildFeatures& b) {
  char answer[16];
  std::snprintf(answer, sizeof answer, "0x%08lx",
                static_cast<unsigned long>(ZUL_ERR_NOT_SUPPORTED));
  // Captures the answer text by reference, so it must be called before this function returns.
  const auto missing = [&answer](const char* setting) {
    return std::string("not in this build (built without ") + setting + ": it answers " + answer +
           ")";
  };
  return {
      std::string("packing (ZUL_AppPackData): ") +
          (b.packing ? "in this build" : missing("ZUL_PACK_KEY")),
      std::string("equipment IDs in token labels (ZUL_AppGetEquipID): ") +
          (b.equipment_id ? "in this build" : missing("ZUL_EQUIPID_ROUND_KEYS")),
  };
}

}  // namespace zul_tool
