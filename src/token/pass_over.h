// Which provider answers make the token search pass over one slot and go on
// with the next, shared by the library's search and `zul doctor`, which
// names the token that search will take.
#pragma once
#include "token/cryptoki.h"

namespace zul {

// Answers of C_OpenSession and C_GetTokenInfo that concern that one token
// (missing, unreadable, empty): the search goes on with the next one.
inline bool TokenCannotServe(CK_RV rv) {
  switch (rv) {
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_DEVICE_ERROR:
    case CKR_DEVICE_REMOVED:
      return true;
    default:
      return false;
  }
}

// A C_GetTokenInfo answer for a token that went away since the slot list
// (or its slot with it): it hides no other, the next slot may hold the card.
inline bool TokenInfoPassesOver(CK_RV rv) {
  return TokenCannotServe(rv) || rv == CKR_SLOT_ID_INVALID;
}

}  // namespace zul
