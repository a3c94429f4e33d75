// The shared failure path of the token exports.
#include "interface/export_failure.h"

#include "log/log.h"

namespace zul {

Result FailWithCleanup(const char* who, CryptContext* context, Cleanup how,
                       const char* cleanup_step, const char* step, const char* message,
                       Result code) {
  CleanUpAfterFailure(who, cleanup_step, context, how);
  WriteLog(who, step, message, code);
  return code;
}

}  // namespace zul
