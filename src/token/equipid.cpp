// The equipment ID of the first usable token, read without opening a
// session, and the issuing side that writes it into a token label.
#include "token/equipid.h"

#include <cstring>

#include "encoding/base64.h"
#include "log/log.h"
#include "token/cryptoki.h"
#include "token/provider_table.h"
#include "token/session.h"

namespace zul {

namespace {

// Reading walks the providers from slot 0, takes the token information of each free token and gets
// the ID from its label or its serial number, as EquipmentIdMode says. The reading helpers answer
// with an IdRead that makes the loop return the ID, try the next provider or stop with an error.
// Issuing runs the label path backwards: a plain block is built, enciphered with the token's
// serial number and encoded as Base64. Both directions share the block layout and the tag made by
// TagOf, so a change to either must be made for both.
constexpr const char kWho[] = "Crypt_GetEquipmentID";
// The block is 7 tag bytes, one length byte and up to 16 ID characters, 24 bytes in all.
constexpr uint32_t kLengthOffset = 7;
constexpr uint32_t kIdOffset = 8;

// The padding sign is not accepted, since a full label has none. A blank-padded ordinary label
// fails here at its first blank.
bool IsBase64Char(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

bool IsLetterOrDigit(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The block's tag for a provider: the first 7 characters of its configured
// name, zero bytes after a shorter name.
void TagOf(const char* library_name, uint8_t tag[kEquipTagLength]) {
  // Clearing first gives short names a fixed tag: "abc" becomes those three letters and four zero
  // bytes. Names that agree in their first 7 characters share a tag.
  std::memset(tag, 0, kEquipTagLength);
  for (uint32_t i = 0; i < kEquipTagLength && library_name[i] != '\0'; ++i)
    tag[i] = static_cast<uint8_t>(library_name[i]);
}

// What reading one token's ID came to.
enum class Read { kFound, kNextProvider, kStop };

// `id` and `length` hold a result only when the outcome is kFound.
struct IdRead {
  Read outcome;
  Result code;  // for kStop
  uint8_t id[kEquipIdMaxLength];
  uint32_t length;
};

// Mode 1: the enciphered block in the label. A label that is not Base64 or
// carries another provider's tag belongs to no token of this provider.
void ReadFromLabel(const CK_TOKEN_INFO& info, const char* name, uint32_t capacity,
                   uint32_t* out_length, IdRead* r) {
  const LabelId d = DecodeEquipmentIdLabel(info.label, info.serialNumber, name);
  // A label that does not decode or has a foreign tag lets the search go on. Once the tag matches,
  // a malformed content ends it, and so does a failure to decipher.
  switch (d.fault) {
    case LabelIdFault::kNotBase64:
      WriteLog(kWho, name, "初始化数据代码错", kErrEquipmentId);
      r->outcome = Read::kNextProvider;
      return;
    case LabelIdFault::kNotABlock:
      WriteLog(kWho, name, "Crypt_DecodePEMBlock 失败", d.code);
      r->outcome = Read::kNextProvider;
      return;
    case LabelIdFault::kNoKeys:
      WriteLog(kWho, name, "EquipIdDecipher 失败", d.code);
      r->outcome = Read::kStop;
      r->code = d.code;
      return;
    case LabelIdFault::kOtherTag:
      WriteLog(kWho, name, "初始化数据格式错", kErrEquipmentId);
      r->outcome = Read::kNextProvider;
      return;
    case LabelIdFault::kBadLength:
      r->outcome = Read::kStop;
      r->code = kErrEquipmentId;
      return;
    case LabelIdFault::kBadId:
    case LabelIdFault::kNone:
      break;
  }
  r->outcome = Read::kStop;
  // The capacity is tested before the ID's validity, so a malformed 10-character ID with 8 bytes
  // of room reports the small buffer. With enough room, its length is still stored for the caller
  // before the error is returned.
  if (d.length > capacity) {
    r->code = kErrBufferTooSmall;
    return;
  }
  *out_length = d.length;
  if (d.fault == LabelIdFault::kBadId) {
    r->code = kErrEquipmentId;
    return;
  }
  std::memcpy(r->id, d.id, d.length);
  r->length = d.length;
  r->outcome = Read::kFound;
}

// Mode 2: the serial number without its trailing blanks.
void ReadFromSerial(const CK_TOKEN_INFO& info, uint32_t capacity, IdRead* r) {
  // The serial number is a fixed field padded with blanks and has no terminator, so it is measured
  // from the end. Blanks inside it are kept, and an all-blank field counts as no ID.
  uint32_t n = kEquipSerialLength;
  while (n > 0 && info.serialNumber[n - 1] == ' ') --n;
  r->outcome = Read::kStop;
  if (n == 0) {
    r->code = kErrEquipmentId;
    return;
  }
  if (n > capacity) {
    r->code = kErrBufferTooSmall;
    return;
  }
  std::memcpy(r->id, info.serialNumber, n);
  r->length = n;
  r->outcome = Read::kFound;
}

// The issuing side's plain block: tag, length, ID, zero bytes.
Result PlainIdBlock(const char* library_name, const char* id, uint32_t id_length,
                    uint8_t block[kEquipIdBlockLength]) {
  if (library_name == nullptr || id == nullptr) return kErrInput;
  if (id_length == 0 || id_length > kEquipIdMaxLength) return kErrInput;
  // The same character rule is applied when a label is read back, so an ID refused here could not
  // be read from a token either.
  for (uint32_t i = 0; i < id_length; ++i)
    if (!IsLetterOrDigit(static_cast<uint8_t>(id[i]))) return kErrInput;
  std::memset(block, 0, kEquipIdBlockLength);
  TagOf(library_name, block);
  // For a 10-character ID this byte is 10, the ID takes bytes 8 to 17, and bytes 18 to 23 stay
  // zero.
  block[kLengthOffset] = static_cast<uint8_t>(id_length);
  std::memcpy(block + kIdOffset, id, id_length);
  return kOk;
}

// 24 bytes are exactly 32 Base64 characters, with no padding.
Result LabelText(const uint8_t block[kEquipIdBlockLength], char label[kEquipLabelLength]) {
  uint32_t length = kEquipLabelLength;
  if (EncodeBase64(block, kEquipIdBlockLength, label, &length) != 0) return kErrInput;
  return kOk;
}

}  // namespace

LabelId DecodeEquipmentIdLabel(const uint8_t* label, const uint8_t serial[kEquipSerialLength],
                               const char* library_name) {
  LabelId d = {};
  for (uint32_t i = 0; i < kEquipLabelLength; ++i) {
    if (!IsBase64Char(label[i])) {
      d.fault = LabelIdFault::kNotBase64;
      return d;
    }
  }
  uint8_t block[kEquipIdBlockLength + 9];  // 33: what 32 characters may ask for
  uint32_t block_length = sizeof block;
  Result code = Crypt_DecodePEMBlock(reinterpret_cast<const char*>(label), kEquipLabelLength, block,
                                     &block_length);
  // A decode that succeeds with another size is treated as a failure too, because the fixed
  // offsets below need the full block.
  if (code == kOk && block_length != kEquipIdBlockLength) code = kErrPemDecode;
  if (code != kOk) {
    d.fault = LabelIdFault::kNotABlock;
    d.code = code;
    return d;
  }
  // Deciphering is done in place and has to come before the tag test, since the tag is part of the
  // enciphered block.
  code = EquipIdDecipher(serial, block, block);
  if (code != kOk) {
    d.fault = LabelIdFault::kNoKeys;
    d.code = code;
    return d;
  }
  uint8_t tag[kEquipTagLength];
  TagOf(library_name, tag);
  if (std::memcmp(block, tag, kEquipTagLength) != 0) {
    d.fault = LabelIdFault::kOtherTag;
    return d;
  }
  const uint32_t n = block[kLengthOffset];
  // The block holds at most 16 characters; a larger length is malformed.
  if (n > kEquipIdMaxLength) {
    d.fault = LabelIdFault::kBadLength;
    return d;
  }
  d.length = n;
  // A zero length is invalid although it passes the upper limit. The length is already stored at
  // this point, so a bad ID still reports it, but its characters are not copied out.
  bool valid = n != 0;
  for (uint32_t i = 0; i < n; ++i) valid = valid && IsLetterOrDigit(block[kIdOffset + i]);
  d.fault = valid ? LabelIdFault::kNone : LabelIdFault::kBadId;
  if (valid) std::memcpy(d.id, block + kIdOffset, n);
  return d;
}

Result Crypt_GetEquipmentID(CryptContext* context, char* out, uint32_t* out_length,
                            int32_t* provider_index) {
  Result r = CheckContextForOpen(context);
  if (r != kOk) return r;
  if (out == nullptr || out_length == nullptr) return kErrInput;
  const uint32_t capacity = *out_length;

  // The loop has no end condition of its own: it ends with an ID, a stop, or the error
  // FindFreeToken returns when it finds no further token.
  for (int next = 0;;) {
    FreeToken token;
    r = FindFreeToken(kWho, context, next, &token);
    if (r != kOk) return r;
    const int s = token.provider_slot;
    const char* name = ProviderTable.slot[s].library_name;
    const CK_TOKEN_INFO& info = token.info;
    // The next search starts behind this slot, so a skipped provider is not visited again.
    next = s + 1;

    IdRead read = {};
    if (EquipmentIdMode == kEquipIdModeLabel) {
      ReadFromLabel(info, name, capacity, out_length, &read);
    } else if (EquipmentIdMode == kEquipIdModeSerial) {
      ReadFromSerial(info, capacity, &read);
    } else {
      // With any other mode each token is passed over, and the call ends with the error of the
      // search.
      read.outcome = Read::kNextProvider;
    }
    if (read.outcome == Read::kStop) return read.code;
    if (read.outcome == Read::kNextProvider) {
      context->pFunctionList = nullptr;
      continue;
    }
    std::memcpy(out, read.id, read.length);
    *out_length = read.length;
    // No session was opened for the ID, so a successful call leaves no function list selected in
    // the context.
    context->pFunctionList = nullptr;
    if (provider_index != nullptr) *provider_index = s;
    return kOk;
  }
}

Result MakeEquipmentIdLabel(const char* library_name, const uint8_t serial[kEquipSerialLength],
                            const char* id, uint32_t id_length, char label[kEquipLabelLength]) {
  uint8_t block[kEquipIdBlockLength];
  Result code = PlainIdBlock(library_name, id, id_length, block);
  if (code != kOk || serial == nullptr || label == nullptr) return kErrInput;
  // Unlike the variant with explicit round keys, this enciphering can fail, and its own code is
  // passed on.
  code = EquipIdEncipher(serial, block, block);
  if (code != kOk) return code;
  return LabelText(block, label);
}

}  // namespace zul
