// Loading, initialising, finalising and unloading the configured providers.
#pragma once
#include "log/errors.h"

namespace zul {

// Resets the table's defaults and the session table, then loads and
// initialises every distinct configured library: 0, or 0x110000 when none.
// A function list missing an entry the library calls is refused; a provider
// the host already initialised is used as it is. Every provider loaded stays
// mapped for the life of the process.
Result Crypt_DllInitialize();
// Ends a session the module's context still holds, then finalises (except
// providers the host initialised) every usable slot and gives back its
// module reference (the provider stays mapped, so the next initialisation
// reaches the same one), and empties the context and the session table: 0,
// or 0x640000 + C_Finalize's value.
Result Crypt_DllFinalize();

}  // namespace zul
