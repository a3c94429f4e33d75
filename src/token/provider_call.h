// Small pieces every caller of a provider shares: the answer of a call
// turned into a result, and one attribute of a template.
#pragma once
#include "log/errors.h"
#include "log/log.h"
#include "token/cryptoki.h"

namespace zul {

// 0 for CKR_OK; otherwise logs "`who` `library` `message`" with the
// provider's value and returns it under `category`.
inline Result ProviderResult(CK_RV rv, Result category, const char* who, const char* library,
                             const char* message) {
  if (rv == CKR_OK) return kOk;
  WriteLog(who, library, message, static_cast<uint32_t>(rv));
  return WithProviderValue(category, rv);
}

// A template attribute pointing at `length` bytes of `value`; providers only
// read what a creation or search template points at.
inline CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const void* value, CK_ULONG length) {
  return CK_ATTRIBUTE{type, const_cast<void*>(value), length};
}

}  // namespace zul
