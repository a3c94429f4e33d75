// Finding a token, opening and closing sessions on the module's context.
#pragma once
#include <cstdint>

#include "log/errors.h"
#include "token/context.h"

namespace zul {

// Finds the first token without a session, opens a read-write session,
// chooses the configuration and logs in with the PIN.
Result Crypt_OpenSessionLogin(const uint8_t* pin, uint32_t pin_length, CryptContext* context);
// The same without logging in.
Result Crypt_OpenSession(CryptContext* context);
// Logs out and closes (for a context opened with a login).
Result Crypt_LogoutCloseSession(CryptContext* context);
// Closes (for a context opened without a login).
Result Crypt_CloseSession(CryptContext* context);
// Undoes whatever of an open is in place, after a failure.
Result Crypt_ErrorFinalize(CryptContext* context);

// Next SessionID to be given out; starts at 1, never reset.
extern uint32_t g_session_counter;

}  // namespace zul
