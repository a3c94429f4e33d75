// Built against the library's internal headers and the static core; the rest
// of the tool sees only issuing.h.
#include "issuing.h"

#include <cstring>

#include "crypto/digest.h"
#include "crypto/equipcipher.h"
#include "crypto/secure.h"
#include "crypto/symm.h"
#include "log/errors.h"
#include "zul_settings.h"

namespace zul_tool {
namespace {

#if ZUL_PACK_KEY_PRESENT
// The build's key-derivation value: the receiving side holds the same one.
constexpr uint8_t kPackValue[16] = ZUL_PACK_KEY_BYTES;
#endif

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The pack key of the sending side: SHA-256 of 0..255 inverted, the value
// appended, MD5, inverted.
uint32_t PackKey(const uint8_t value[16], uint8_t key[16]) {
  uint8_t counting[256];
  for (int i = 0; i < 256; ++i) counting[i] = static_cast<uint8_t>(i);
  uint8_t first[64];
  uint32_t length = sizeof first;
  uint32_t rc =
      zul::Crypt_SoftDigest(zul::kDigestSha256, counting, sizeof counting, first, &length);
  if (rc != 0) return rc;
  uint8_t material[48];
  for (int i = 0; i < 32; ++i) material[i] = static_cast<uint8_t>(~first[i]);
  std::memcpy(material + 32, value, 16);
  uint8_t second[32];
  length = sizeof second;
  rc = zul::Crypt_SoftDigest(zul::kDigestMd5, material, sizeof material, second, &length);
  if (rc == 0) {
    for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(~second[i]);
  }
  zul::Wipe(material, sizeof material);
  zul::Wipe(second, sizeof second);
  return rc;
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

uint32_t Unpack(const std::string& text, std::vector<uint8_t>* out) {
#if ZUL_PACK_KEY_PRESENT
  if (text.size() % 16 != 0 || text.size() > 0xFFFFFFF0u) return zul::kErrInput;
  std::vector<uint8_t> bytes(text.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int hi = HexDigit(text[2 * i]);
    const int lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return zul::kErrInput;
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  out->assign(bytes.size(), 0);
  if (bytes.empty()) return 0;
  uint8_t key[16];
  uint32_t rc = PackKey(kPackValue, key);
  if (rc != 0) return rc;
  uint32_t written = 0;
  rc = zul::Crypt_SymmDecrypt(zul::kSymmIdea, bytes.data(), static_cast<uint32_t>(bytes.size()),
                              key, sizeof key, out->data(), &written);
  zul::Wipe(key, sizeof key);
  if (rc != 0) return rc;
  out->resize(written);
  return 0;
#else
  (void)text;
  (void)out;
  return zul::kErrNotSupported;
#endif
}

uint32_t MakeEquipmentLabel(const std::string& serial, const std::string& provider,
                            const std::string& id, std::string* label) {
  if (serial.empty() || serial.size() > 16 || provider.size() < 7 || id.empty() || id.size() > 16) {
    return zul::kErrInput;
  }
  for (char c : id) {
    if (!IsAlnum(c)) return zul::kErrInput;
  }
  // The token reports its serial number blank-padded to 16 characters.
  uint8_t serial_field[16];
  std::memset(serial_field, ' ', sizeof serial_field);
  std::memcpy(serial_field, serial.data(), serial.size());

  uint8_t block[zul::kEquipIdBlockLength] = {};
  std::memcpy(block, provider.data(), 7);
  block[7] = static_cast<uint8_t>(id.size());
  std::memcpy(block + 8, id.data(), id.size());
  uint8_t sealed[zul::kEquipIdBlockLength];
  const uint32_t rc = zul::EquipIdEncipher(serial_field, block, sealed);
  if (rc != 0) return rc;

  // 24 bytes are exactly 32 Base64 characters, without padding.
  label->clear();
  for (size_t i = 0; i < sizeof sealed; i += 3) {
    const uint32_t v = uint32_t{sealed[i]} << 16 | uint32_t{sealed[i + 1]} << 8 | sealed[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) label->push_back(kBase64[(v >> shift) & 63]);
  }
  return 0;
}

}  // namespace zul_tool
