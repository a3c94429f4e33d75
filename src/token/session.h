// Finding a token, opening and closing sessions on the module's context.
#pragma once
#include <cstdint>

#include "log/errors.h"
#include "token/context.h"
#include "token/cryptoki.h"

namespace zul {

// What the session is for: writing needs a read-write session; reading and
// signing take a read-only one when the token is write-protected.
enum class SessionAccess { kReadWrite, kReadIfProtected };

// Finds the first token without a session that can serve (initialised, with
// a user PIN, and opening a session), opens a read-write session, chooses
// the configuration and logs in with the PIN. A token another component
// already logged in counts as logged in; that login is never ended here.
Result Crypt_OpenSessionLogin(const uint8_t* pin, uint32_t pin_length, CryptContext* context,
                              SessionAccess access = SessionAccess::kReadWrite);
// For the operator's login proof: a login another component made never saw
// the PIN of this call, so it proves nothing. Answers as the token answered
// that login (CKR_USER_ALREADY_LOGGED_IN in the login category, logged as a
// failed C_Login); kOk for a login of our own.
Result RequireOwnLogin(const CryptContext* context);
// The same without logging in, for reading (read-only on a write-protected token).
Result Crypt_OpenSession(CryptContext* context);
// Logs out and closes (for a context opened with a login).
Result Crypt_LogoutCloseSession(CryptContext* context);
// Closes (for a context opened without a login).
Result Crypt_CloseSession(CryptContext* context);
// Undoes whatever of an open is in place, after a failure (through
// EndSession while a provider is bound).
Result Crypt_ErrorFinalize(CryptContext* context);
// How a failed operation undoes its session.
enum class Cleanup { kErrorFinalize, kLogoutClose };
// Undoes the context's session after a failed step of `who`; a cleanup that
// fails is logged under `step`.
void CleanUpAfterFailure(const char* who, const char* step, CryptContext* context,
                         Cleanup how = Cleanup::kErrorFinalize);

// Logs out (when `logout`) and closes the context's session, then frees its
// place `place` and empties the context. Provider failures are logged with
// `who` and returned (the logout's first). An answer that means the session
// or its token is gone (and, from the logout, that no user is logged in)
// counts as closed: the place is freed all the same. A logout that fails
// otherwise is still followed by the close, which ends the login with the
// token's last session; a line says so. After a close that fails the
// context keeps its session for a later cleanup.
Result EndSession(const char* who, CryptContext* context, int place, bool logout);

// The place of the session table that holds `session_id`, or -1.
int FindSessionPlace(uint32_t session_id);
// Frees place `i`: the last occupied place moves into it.
void FreeSessionPlace(int i);

// The context checks before an open: 0x160000 to 0x190000 for a context in
// use, 0x240000 when every place of the session table is taken. A session
// an earlier export's failed logout or close left in the context (one in
// the session table, with its provider bound) is ended first, so that the
// next export does its own work instead of paying for that failure; a
// cleanup that fails again leaves the context as it was, and it is refused.
Result CheckContextForOpen(CryptContext* context);

// The first token without a session, walking the usable providers from
// `first_provider` on and passing over tokens that are not initialised: the
// provider's slot, the token's slot and
// information, its identity and the free place for it. On success the
// context is bound to that provider's function list; 0x100000 when no
// provider has such a token (nothing bound), 0x7d0000 for a provider with
// more than 256 tokens, 0x240000 when no place is free. Logs with `who`.
struct FreeToken {
  int provider_slot;
  CK_SLOT_ID slot;
  CK_TOKEN_INFO info;
  uint8_t identity[32];
  int place;
};
Result FindFreeToken(const char* who, CryptContext* context, int first_provider, FreeToken* token);

// Next SessionID to be given out; starts at 1, never reset.
extern uint32_t g_session_counter;

}  // namespace zul
