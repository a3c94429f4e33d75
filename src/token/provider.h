// Loading, initialising, finalising and unloading the configured providers.
#pragma once
#include "log/errors.h"

namespace zul {

// Resets the table's defaults and the session table, then loads and
// initialises every distinct configured library: 0, or 0x110000 when none.
Result Crypt_DllInitialize();
// Finalises and unloads every usable slot: 0, or 0x640000 + C_Finalize's value.
Result Crypt_DllFinalize();

}  // namespace zul
