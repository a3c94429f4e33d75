// src/log: the result codes, their texts and the daily log file. Uses the
// platform layer only.
//
// Result codes: one 32-bit value for every operation, 0 = success.
// Bits 16..23 carry the category, bits 0..15 a detail (provider return
// value, object count, or the low half of a lower layer's status).
#pragma once
#include <cstdint>

namespace zul {

using Result = uint32_t;

constexpr Result kOk = 0;

// Categories, each named once. The value is the code with detail 0.
constexpr Result kErrCertInfo = 0x020000;
constexpr Result kErrDer = 0x030000;
constexpr Result kErrPemDecode = 0x040000;
constexpr Result kErrPemEncode = 0x050000;
constexpr Result kErrNoCard = 0x100000;  // no usable token / too many items
constexpr Result kErrNoProvider = 0x110000;
constexpr Result kErrFunctionList = 0x120000;  // context without function list
constexpr Result kErrSessionId = 0x130000;
constexpr Result kErrSessionHandle = 0x140000;
constexpr Result kErrLoginId = 0x150000;
constexpr Result kErrFunctionListConflict = 0x160000;
constexpr Result kErrSessionIdConflict = 0x170000;
constexpr Result kErrSessionHandleConflict = 0x180000;
constexpr Result kErrLoginIdConflict = 0x190000;
constexpr Result kErrEquipmentId = 0x1b0000;
constexpr Result kErrModulusLength = 0x1c0000;
constexpr Result kErrPrivateKeyFormat = 0x1d0000;
constexpr Result kErrBlockLength = 0x1e0000;
constexpr Result kErrDigestType = 0x1f0000;
constexpr Result kErrEnvelopeType = 0x200000;
constexpr Result kErrObjectCount = 0x220000;     // detail = objects found
constexpr Result kErrTokenTableFull = 0x240000;  // "no card": SessionTable full / id missing
constexpr Result kErrDigestLength = 0x260000;
constexpr Result kErrInput = 0x270000;
constexpr Result kErrNoMemory = 0x280000;
constexpr Result kErrBufferTooSmall = 0x290000;
constexpr Result kErrMismatch = 0x2a0000;
constexpr Result kErrSymmKeyLength = 0x2b0000;
constexpr Result kErrSelectionRun = 0x380000;  // selection result outside the run
constexpr Result kErrSelection = 0x390000;     // no / several matching configurations
constexpr Result kErrNotSupported = 0x3b0000;
constexpr Result kErrPadding = 0x3d0000;  // decrypted block without its zero byte
constexpr Result kErrRsaPrivate = 0x450000;
constexpr Result kErrRsaPublic = 0x460000;
constexpr Result kErrOpenSession = 0x600000;
constexpr Result kErrLogin = 0x610000;
constexpr Result kErrLogout = 0x620000;
constexpr Result kErrCloseSession = 0x630000;
constexpr Result kErrFinalize = 0x640000;
constexpr Result kErrGetAttribute = 0x680000;
constexpr Result kErrFindFinal = 0x6e0000;
constexpr Result kErrFindInit = 0x6f0000;
constexpr Result kErrFind = 0x700000;
constexpr Result kErrCreateObject = 0x710000;
constexpr Result kErrSignInit = 0x720000;
constexpr Result kErrSign = 0x730000;
constexpr Result kErrDecrypt = 0x740000;
constexpr Result kErrDecryptInit = 0x750000;
constexpr Result kErrDestroyObject = 0x760000;
constexpr Result kErrSetAttribute = 0x770000;
constexpr Result kErrDecryptUpdate = 0x7b0000;
constexpr Result kErrDecryptFinal = 0x7c0000;
constexpr Result kErrSlotList = 0x7d0000;

constexpr Result kNoCode = 0xFFFFFFFFu;  // logged where a caller has no code

// A provider's CK_RV added to a call's category, as a 32-bit value.
constexpr Result WithProviderValue(Result category, unsigned long rv) {
  return category + static_cast<uint32_t>(rv);
}

// A lower layer's non-zero status placed under a category; 0 stays 0.
constexpr Result UnderCategory(Result category, uint32_t status) {
  return status == 0 ? 0 : category + (status & 0xFFFFu);
}

}  // namespace zul
