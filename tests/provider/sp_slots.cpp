// The scripted provider's slot and token entry points.
#include <cstring>

#include "sp_entries.h"

namespace sp {

namespace {

// First ID of the made-up slots that pad the list. GetSlotList only lists them and creates no
// Slot, so FindSlot does not learn of them.
const CK_ULONG kSyntheticSlotBase = 0x70000;

}  // namespace

// Lists the real slots in the order they were added, optionally only those with a token, then
// bends the list to the scripted count. Because the count is applied last, padding appears even
// when only slots with a token were asked for.
CK_RV GetSlotList(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
  Entry e("C_GetSlotList");
  e.Arg(present);
  e.Length(count, list);
  SP_PROLOGUE(e);
  if (!count) return e.Return(CKR_ARGUMENTS_BAD);
  std::vector<CK_SLOT_ID> ids;
  for (const Slot& s : state().slots)
    if (!present || s.token.present) ids.push_back(s.id);
  CK_ULONG reported = state().reported_slots;
  // Pads or cuts to the scripted size. With two real slots, a count of 4 adds 0x70000 and 0x70001,
  // while a count of 1 keeps just the first real slot.
  if (reported != SP_REAL_SLOT_COUNT) {
    for (CK_ULONG i = 0; ids.size() < reported; ++i) ids.push_back(kSyntheticSlotBase + i);
    ids.resize(reported);
  }
  // The last token is inserted after the count was taken.
  if (!list && !ids.empty() && Misbehaving(SP_MB_SLOT_LIST_GROWS)) {
    *count = static_cast<CK_ULONG>(ids.size() - 1);
    // Only the length query is wrong: with three slots it answers 2, so a buffer sized from it is
    // one entry short on the second call.
    return e.Return(CKR_OK);
  }
  return e.Return(DeliverItems(ids.data(), static_cast<CK_ULONG>(ids.size()), list, count));
}

// Answers for an empty slot as well, unlike GetTokenInfo; the token's presence shows only in the
// flags.
CK_RV GetSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO_PTR info) {
  Entry e("C_GetSlotInfo");
  e.Handle(id);
  SP_PROLOGUE(e);
  Slot* slot = FindSlot(id);
  if (!slot) return e.Return(CKR_SLOT_ID_INVALID);
  if (!info) return e.Return(CKR_ARGUMENTS_BAD);
  // Clears the fields not set below, such as the version numbers.
  memset(info, 0, sizeof *info);
  Blank(info->slotDescription, sizeof info->slotDescription, "Scripted slot");
  Blank(info->manufacturerID, sizeof info->manufacturerID, "ZUL test");
  info->flags = CKF_REMOVABLE_DEVICE | (slot->token.present ? CKF_TOKEN_PRESENT : 0);
  return e.Return(CKR_OK);
}

CK_RV GetTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO_PTR info) {
  Entry e("C_GetTokenInfo");
  e.Handle(id);
  SP_PROLOGUE(e);
  Slot* slot = FindSlot(id);
  if (!slot) return e.Return(CKR_SLOT_ID_INVALID);
  if (!slot->token.present) return e.Return(CKR_TOKEN_NOT_PRESENT);
  if (!info) return e.Return(CKR_ARGUMENTS_BAD);
  const Token& t = slot->token;
  memset(info, 0, sizeof *info);
  // Label and serial number are fixed-width and already padded with spaces by CtlAddSlot, so they
  // are copied whole and have no terminating zero.
  memcpy(info->label, t.label, sizeof info->label);
  Blank(info->manufacturerID, sizeof info->manufacturerID, "ZUL test");
  Blank(info->model, sizeof info->model, "Scripted");
  memcpy(info->serialNumber, t.serial, sizeof info->serialNumber);
  // `missing_flags` is masked out last, so a test can hide any of these flags, including the
  // locked and write-protected ones. That changes only the report: Login and OpenSession read the
  // token's own fields.
  info->flags =
      (CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED |
       (t.locked ? CKF_USER_PIN_LOCKED : 0) | (t.write_protected ? CKF_WRITE_PROTECTED : 0)) &
      ~t.missing_flags;
  // Counted afresh from the session map on each call, so there is no separate counter to keep in
  // step. A read-write session counts in both totals.
  CK_ULONG sessions = 0, rw = 0;
  for (const auto& s : state().sessions) {
    if (s.second.slot != id) continue;
    ++sessions;
    if (s.second.flags & CKF_RW_SESSION) ++rw;
  }
  info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
  info->ulSessionCount = sessions;
  info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
  info->ulRwSessionCount = rw;
  // These PIN limits are only reported; Login compares the bytes and does not check the length
  // against them.
  info->ulMaxPinLen = 64;
  info->ulMinPinLen = 1;
  info->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
  info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
  info->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
  info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
  info->hardwareVersion.major = 1;
  info->firmwareVersion.major = 1;
  // The time is a character field, so it is blanked with spaces rather than left zero; the flags
  // above claim no clock.
  memset(info->utcTime, ' ', sizeof info->utcTime);
  return e.Return(CKR_OK);
}

// A type added here also needs a branch in GetMechanismInfo, which otherwise answers
// CKR_MECHANISM_INVALID for a mechanism this list offers.
const CK_MECHANISM_TYPE kMechanisms[] = {CKM_RSA_PKCS, CKM_RSA_X_509, SP_CKM_VENDOR_ECB};

CK_RV GetMechanismList(CK_SLOT_ID id, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
  Entry e("C_GetMechanismList");
  e.Handle(id);
  e.Length(count, list);
  SP_PROLOGUE(e);
  if (!FindSlot(id)) return e.Return(CKR_SLOT_ID_INVALID);
  if (!count) return e.Return(CKR_ARGUMENTS_BAD);
  // Element count taken from the array itself, currently 3, so it follows changes to the table.
  const CK_ULONG n = sizeof kMechanisms / sizeof kMechanisms[0];
  return e.Return(DeliverItems(kMechanisms, n, list, count));
}

CK_RV GetMechanismInfo(CK_SLOT_ID id, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
  Entry e("C_GetMechanismInfo");
  e.Handle(id);
  e.Arg(type);
  SP_PROLOGUE(e);
  if (!FindSlot(id)) return e.Return(CKR_SLOT_ID_INVALID);
  if (!info) return e.Return(CKR_ARGUMENTS_BAD);
  if (type == CKM_RSA_PKCS || type == CKM_RSA_X_509) {
    // RSA sizes are in bits. They are only reported: CheckRsaKey does not test the key's size.
    info->ulMinKeySize = 512;
    info->ulMaxKeySize = 4096;
    info->flags = CKF_HW | CKF_DECRYPT | CKF_SIGN;
  } else if (type == SP_CKM_VENDOR_ECB) {
    // This size is in bytes and matches the 16-byte key that DecryptInit insists on.
    info->ulMinKeySize = 16;
    info->ulMaxKeySize = 16;
    // No signing flag here, since SignInit refuses the vendor mechanism.
    info->flags = CKF_HW | CKF_DECRYPT;
  } else {
    return e.Return(CKR_MECHANISM_INVALID);
  }
  return e.Return(CKR_OK);
}

// Tokens and their PINs are set up through the control table's CtlAddSlot, so the standard calls
// for this only answer through NotSupported and ignore their arguments.
CK_RV InitToken(CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR) {
  return NotSupported("C_InitToken");
}
CK_RV InitPIN(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG) { return NotSupported("C_InitPIN"); }
CK_RV SetPIN(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG) {
  return NotSupported("C_SetPIN");
}

}  // namespace sp
