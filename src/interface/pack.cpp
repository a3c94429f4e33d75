// Data packing and its receiving side (the export is in pack_export.cpp,
// so that tools can link the receiving side without it).
#include "interface/pack.h"

#include <cstring>

#include "crypto/digest.h"
#include "crypto/secure.h"
#include "crypto/symm.h"
#include "encoding/hex.h"
#include "log/log.h"
#include "zul_settings.h"

namespace zul {
namespace {

constexpr uint32_t kBlock = 8;  // IDEA block
// Ciphertext enciphered and written out per step: a whole number of blocks.
constexpr uint32_t kPackChunk = 8192;
static_assert(kPackChunk % kBlock == 0, "whole blocks a step");

#if ZUL_PACK_KEY_PRESENT
// A build setting, not a value of the source.
constexpr uint8_t kPackValue[kPackValueLength] = ZUL_PACK_KEY_BYTES;
#endif

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const uint8_t* PackKeyValue() {
#if ZUL_PACK_KEY_PRESENT
  return kPackValue;
#else
  return nullptr;
#endif
}

Result DerivePackKey(const uint8_t value[kPackValueLength], uint8_t key[kPackKeyLength]) {
  uint8_t counting[256];
  for (int i = 0; i < 256; ++i) counting[i] = static_cast<uint8_t>(i);

  uint8_t first[64];  // room for the capacity handed to the digest
  uint32_t length = sizeof first;
  Result rc = Crypt_SoftDigest(kDigestSha256, counting, sizeof counting, first, &length);
  if (rc != kOk) return rc;

  uint8_t material[32 + kPackValueLength];
  for (int i = 0; i < 32; ++i) material[i] = static_cast<uint8_t>(~first[i]);
  std::memcpy(material + 32, value, kPackValueLength);

  uint8_t second[32];
  length = sizeof second;
  rc = Crypt_SoftDigest(kDigestMd5, material, sizeof material, second, &length);
  if (rc == kOk) {
    for (uint32_t i = 0; i < kPackKeyLength; ++i) key[i] = static_cast<uint8_t>(~second[i]);
  }
  Wipe(material, sizeof material);
  Wipe(second, sizeof second);
  return rc;
}

Result PackData(const uint8_t* value, const uint8_t* data, uint32_t data_length, char* out,
                uint32_t* out_length) {
  if (value == nullptr) {
    WriteLog("ZUL_AppPackData", "DerivePackKey", "未设置密钥派生值", kErrNotSupported);
    return kErrNotSupported;
  }
  if (out == nullptr || out_length == nullptr || (data == nullptr && data_length != 0)) {
    return kErrInput;
  }
  // 64-bit arithmetic: 2 * data_length + 32 must not wrap.
  if (uint64_t{*out_length} <= 2 * uint64_t{data_length} + 32) return kErrBufferTooSmall;

  uint8_t key[kPackKeyLength];
  Result rc = DerivePackKey(value, key);
  if (rc != kOk) return rc;

  // The ciphertext passes through a fixed buffer a stretch at a time and
  // is written out as text behind it, so memory stays the same whatever
  // the length.
  uint8_t cipher[kPackChunk];
  const uint32_t rest = data_length % kBlock;
  const uint32_t whole = data_length - rest;
  uint32_t n = 0;
  while (rc == kOk && n < whole) {
    const uint32_t take = whole - n < kPackChunk ? whole - n : kPackChunk;
    uint32_t written = 0;
    rc = Crypt_SymmEncrypt(kSymmIdea, data + n, take, key, kPackKeyLength, cipher, &written);
    if (rc == kOk) WriteHexLower(cipher, written, out + 2 * size_t{n});
    n += take;
  }
  if (rc == kOk && rest != 0) {
    // Only a partial last block is padded, with 8 - r bytes of value 8 - r.
    uint8_t last[kBlock];
    std::memcpy(last, data + whole, rest);
    std::memset(last + rest, static_cast<int>(kBlock - rest), kBlock - rest);
    uint32_t appended = 0;
    rc = Crypt_SymmEncrypt(kSymmIdea, last, kBlock, key, kPackKeyLength, cipher, &appended);
    if (rc == kOk) WriteHexLower(cipher, appended, out + 2 * size_t{n});
    n += appended;
    Wipe(last, sizeof last);
  }
  Wipe(key, sizeof key);
  if (rc != kOk) return rc;

  if (n != 0) out[2 * size_t{n}] = '\0';
  *out_length = 2 * n;
  return kOk;
}

Result UnpackData(const uint8_t* value, const char* text, uint32_t text_length, uint8_t* out,
                  uint32_t* out_length) {
  if (value == nullptr) return kErrNotSupported;
  if (out_length == nullptr || (text == nullptr && text_length != 0) ||
      (out == nullptr && text_length != 0)) {
    return kErrInput;
  }
  if (text_length % (2 * kBlock) != 0) return kErrInput;
  const uint32_t n = text_length / 2;
  if (*out_length < n) return kErrBufferTooSmall;
  for (uint32_t i = 0; i < text_length; ++i) {
    if (HexDigit(text[i]) < 0) return kErrInput;
  }
  if (n == 0) {
    *out_length = 0;
    return kOk;
  }

  uint8_t key[kPackKeyLength];
  Result rc = DerivePackKey(value, key);
  if (rc != kOk) return rc;
  for (uint32_t i = 0; i < n; ++i) {
    out[i] = static_cast<uint8_t>((HexDigit(text[2 * i]) << 4) | HexDigit(text[2 * i + 1]));
  }
  uint32_t written = 0;
  rc = Crypt_SymmDecrypt(kSymmIdea, out, n, key, kPackKeyLength, out, &written);
  Wipe(key, sizeof key);
  if (rc != kOk) return rc;
  *out_length = written;
  return kOk;
}

}  // namespace zul
