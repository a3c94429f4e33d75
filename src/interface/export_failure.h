// The failure path of a token export once a session was asked for.
#pragma once
#include "log/errors.h"
#include "token/context.h"
#include "token/session.h"

namespace zul {

// Undoes the session (a failed cleanup logged under `cleanup_step`), logs
// "`who` `step` `message`" with the step's code and returns the code.
Result FailWithCleanup(const char* who, CryptContext* context, Cleanup how,
                       const char* cleanup_step, const char* step, const char* message,
                       Result code);

// The usual case: the context finalised, the cleanup named after the step.
inline Result FailOpenStep(const char* who, CryptContext* context, const char* step,
                           const char* message, Result code) {
  return FailWithCleanup(who, context, Cleanup::kErrorFinalize, step, step, message, code);
}

}  // namespace zul
