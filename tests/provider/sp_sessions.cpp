// The scripted provider's session and login entry points.
#include <cstring>

#include "sp_entries.h"

namespace sp {

CK_RV OpenSession(CK_SLOT_ID id, CK_FLAGS flags, CK_VOID_PTR app, CK_NOTIFY notify,
                  CK_SESSION_HANDLE_PTR handle) {
  Entry e("C_OpenSession");
  e.Handle(id);
  e.Arg(flags);
  // Packs which pointers were given into two bits, 1 for `app` and 2 for `notify`, so both
  // together record 3. The pointers themselves are not kept, and no notification is set up here.
  e.Arg2((app ? 1 : 0) | (notify ? 2 : 0));
  SP_PROLOGUE(e);
  Slot* slot = FindSlot(id);
  if (!slot) return e.Return(CKR_SLOT_ID_INVALID);
  if (!slot->token.present) return e.Return(CKR_TOKEN_NOT_PRESENT);
  if (!(flags & CKF_SERIAL_SESSION)) return e.Return(CKR_SESSION_PARALLEL_NOT_SUPPORTED);
  if (!handle) return e.Return(CKR_ARGUMENTS_BAD);
  // Refuses a read-only session while the security officer is logged in. Login checks the reverse,
  // refusing that login while a read-only session is open on the slot.
  if (slot->token.login == SP_LOGGED_IN_SO && !(flags & CKF_RW_SESSION))
    return e.Return(CKR_SESSION_READ_WRITE_SO_EXISTS);
  if (slot->token.write_protected && (flags & CKF_RW_SESSION))
    return e.Return(CKR_TOKEN_WRITE_PROTECTED);
  Session s;
  // The misbehaviour hands out handle 0 and does not advance the counter, so a second such session
  // replaces the first in the map.
  s.handle = Misbehaving(SP_MB_ZERO_SESSION) ? 0 : state().next_session++;
  s.slot = id;
  s.flags = flags;
  state().sessions[s.handle] = s;
  *handle = s.handle;
  // The handle exists only now, so it is recorded late, but it must come before Return, which
  // closes the record.
  e.Object(s.handle);
  return e.Return(CKR_OK);
}

CK_RV CloseSession(CK_SESSION_HANDLE h) {
  Entry e("C_CloseSession");
  e.Handle(h);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  // Closing the last session on a slot also logs its token out; DropSession takes care of that.
  DropSession(s->handle);
  return e.Return(CKR_OK);
}

CK_RV CloseAllSessions(CK_SLOT_ID id) {
  Entry e("C_CloseAllSessions");
  e.Handle(id);
  SP_PROLOGUE(e);
  if (!FindSlot(id)) return e.Return(CKR_SLOT_ID_INVALID);
  // Handles are gathered first because DropSession erases from the map this loop walks.
  std::vector<CK_SESSION_HANDLE> gone;
  for (const auto& s : state().sessions)
    if (s.second.slot == id) gone.push_back(s.first);
  for (CK_SESSION_HANDLE g : gone) DropSession(g);
  return e.Return(CKR_OK);
}

CK_RV GetSessionInfo(CK_SESSION_HANDLE h, CK_SESSION_INFO_PTR info) {
  Entry e("C_GetSessionInfo");
  e.Handle(h);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  if (!info) return e.Return(CKR_ARGUMENTS_BAD);
  bool rw = (s->flags & CKF_RW_SESSION) != 0;
  // Login belongs to the token, not the session, so all sessions on a slot report the same user
  // and differ only in read-only or read-write.
  CK_ULONG login = FindSlot(s->slot)->token.login;
  info->slotID = s->slot;
  info->flags = s->flags;
  info->ulDeviceError = 0;
  // There is no read-only officer state, as OpenSession and Login keep that combination out.
  if (login == SP_LOGGED_IN_SO)
    info->state = CKS_RW_SO_FUNCTIONS;
  else if (login == SP_LOGGED_IN_USER)
    info->state = rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
  else
    info->state = rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
  return e.Return(CKR_OK);
}

CK_RV GetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) {
  return NotSupported("C_GetOperationState");
}
CK_RV SetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE,
                        CK_OBJECT_HANDLE) {
  return NotSupported("C_SetOperationState");
}

CK_RV Login(CK_SESSION_HANDLE h, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
  Entry e("C_Login");
  e.Handle(h);
  e.Arg(user);
  e.Data(pin, length);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  if (user != CKU_SO && user != CKU_USER && user != CKU_CONTEXT_SPECIFIC)
    return e.Return(CKR_USER_TYPE_INVALID);
  if (!pin && length) return e.Return(CKR_ARGUMENTS_BAD);
  Token& t = FindSlot(s->slot)->token;
  // The context-specific user is a valid type, but no operation here waits for a second login, so
  // the answer is the same whatever the PIN.
  if (user == CKU_CONTEXT_SPECIFIC) return e.Return(CKR_OPERATION_NOT_INITIALIZED);
  CK_ULONG wanted = user == CKU_SO ? SP_LOGGED_IN_SO : SP_LOGGED_IN_USER;
  // An existing login is reported before the PIN is looked at, so these refusals do not count as
  // failed tries.
  if (t.login == wanted) return e.Return(CKR_USER_ALREADY_LOGGED_IN);
  if (t.login != SP_LOGGED_OUT) return e.Return(CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
  // A null PIN of length 0 is treated as an empty PIN, which matches a token set up without a user
  // PIN.
  Bytes given = pin ? Bytes(pin, pin + length) : Bytes();
  if (user == CKU_SO) {
    for (const auto& other : state().sessions)
      if (other.second.slot == s->slot && !(other.second.flags & CKF_RW_SESSION))
        return e.Return(CKR_SESSION_READ_ONLY_EXISTS);
    // Wrong officer PINs are not counted and lock nothing. A token set up without an officer PIN
    // refuses every value, even an empty one.
    if (!t.has_so_pin || given != t.so_pin) return e.Return(CKR_PIN_INCORRECT);
    t.login = SP_LOGGED_IN_SO;
    return e.Return(CKR_OK);
  }
  // Tested before the comparison, so a locked token refuses even the right PIN.
  if (t.locked) return e.Return(CKR_PIN_LOCKED);
  if (given != t.user_pin) {
    ++t.failed_tries;
    // A `max_tries` of 0 means no limit. With 3, the third wrong PIN in a row sets the lock but
    // still answers CKR_PIN_INCORRECT; the next try gets CKR_PIN_LOCKED.
    if (t.max_tries && t.failed_tries >= t.max_tries) t.locked = true;
    return e.Return(CKR_PIN_INCORRECT);
  }
  t.failed_tries = 0;
  t.login = SP_LOGGED_IN_USER;
  return e.Return(CKR_OK);
}

CK_RV Logout(CK_SESSION_HANDLE h) {
  Entry e("C_Logout");
  e.Handle(h);
  SP_PROLOGUE(e);
  SP_SESSION(e, s, h);
  Token& t = FindSlot(s->slot)->token;
  if (t.login == SP_LOGGED_OUT) return e.Return(CKR_USER_NOT_LOGGED_IN);
  // This logs out all sessions of the slot at once. Private objects stop being visible, so an
  // operation already started with a private key fails with CKR_KEY_HANDLE_INVALID on its next
  // use.
  t.login = SP_LOGGED_OUT;
  return e.Return(CKR_OK);
}

}  // namespace sp
