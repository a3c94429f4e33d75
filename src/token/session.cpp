// Token context and sessions: one context, at most four tokens with an open
// session, recorded by serial number so no token gets a second session.
#include "token/session.h"

#include <cstring>
#include <memory>
#include <new>

#include "log/log.h"
#include "token/cryptoki.h"
#include "token/pass_over.h"
#include "token/provider_call.h"
#include "token/provider_table.h"

namespace zul {

uint32_t g_session_counter = 1;

namespace {

constexpr CK_ULONG kSlotListCapacity = 256;

// How the search opens a session on the token it takes; `session` is the
// opened handle.
struct SessionRequest {
  SessionAccess access;
  CK_SESSION_HANDLE session;
};

// FindFreeToken, and with a request the token taken is the first on which
// the session opens: a token that cannot serve is logged and passed over.
Result SearchTokens(const char* who, CryptContext* context, int first_provider, FreeToken* token,
                    SessionRequest* request);

bool PlaceFree(const SessionPlace& p) { return p.SessionID == 0; }

void CopyConfiguration(const ProviderSlot& from, CryptContext* context) {
  context->algorithm = from.algorithm;
  std::memcpy(context->algorithm_name, from.algorithm_name, sizeof context->algorithm_name);
  std::memcpy(context->application_name, from.application_name, sizeof context->application_name);
  std::memcpy(context->container_name, from.container_name, sizeof context->container_name);
}

// What opening a session on a found token came to.
struct Taken {
  enum Outcome { kOpened, kPassOver, kStop } outcome;
  Result code;  // for kStop
};

// Opens the session of `request` on `slot`: read-write, or read-only when
// the request allows it and the token is write-protected.
Taken OpenOnToken(const char* who, CK_FUNCTION_LIST* f, const char* name, CK_SLOT_ID slot,
                  SessionRequest* request) {
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  CK_RV rv =
      f->C_OpenSession(slot, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &session);
  if (rv == CKR_TOKEN_WRITE_PROTECTED && request->access == SessionAccess::kReadIfProtected)
    rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
  if (rv != CKR_OK && TokenCannotServe(rv)) {
    WriteLog(who, name, "C_OpenSession 失败", static_cast<uint32_t>(rv));
    return {Taken::kPassOver, kOk};
  }
  if (Result r = ProviderResult(rv, kErrOpenSession, who, name, "C_OpenSession 失败"))
    return {Taken::kStop, r};
  if (session == CK_INVALID_HANDLE) {
    // No session can have handle 0: whatever the provider opened cannot be
    // used, and is handed back in case it took the handle for one.
    WriteLog(who, name, "C_OpenSession 返回无效会话句柄", 0);
    f->C_CloseSession(CK_INVALID_HANDLE);
    return {Taken::kStop, kErrOpenSession};
  }
  request->session = session;
  return {Taken::kOpened, kOk};
}

// The shared body of both open operations; `login` tells whether a PIN is used.
Result Open(const char* who, bool login, SessionAccess access, const uint8_t* pin,
            uint32_t pin_length, CryptContext* context) {
  Result r = CheckContextForOpen(context);
  if (r != kOk) return r;
  FreeToken token;
  SessionRequest request = {access, 0};
  r = SearchTokens(who, context, 0, &token, &request);
  if (r != kOk) return r;
  const ProviderSlot& provider = ProviderTable.slot[token.provider_slot];
  CK_FUNCTION_LIST* f = provider.function_list;
  const char* name = provider.library_name;

  const CK_SESSION_HANDLE session = request.session;
  context->session = session;
  SessionPlace& place = SessionTable.place[token.place];
  std::memcpy(place.identity, token.identity, sizeof place.identity);
  place.SessionID = g_session_counter;
  context->SessionID = g_session_counter;
  ++g_session_counter;
  // Named now so that a cleanup after a failed selection or login reports
  // the provider that owns the session.
  std::memcpy(context->library_name, provider.library_name, sizeof context->library_name);

  int chosen = token.provider_slot;
  if (provider.run_length != 0) {
    if (g_selection_callback == nullptr) return kErrSelectionRun;
    // 20 000 bytes: on the heap, not on a small host thread's stack.
    std::unique_ptr<char[]> list(new (std::nothrow) char[kCandidateListCapacity]);
    if (!list) return kErrNoMemory;
    uint32_t length = BuildCandidateList(token.provider_slot, provider.run_length, list.get(),
                                         kCandidateListCapacity);
    int32_t selected = g_selection_callback(list.get(), length);
    if (selected < 0 || static_cast<uint32_t>(selected) > provider.run_length) return kErrSelection;
    chosen += selected;
  }
  CopyConfiguration(ProviderTable.slot[chosen], context);

  if (login) {
    const CK_RV rv = f->C_Login(session, CKU_USER, const_cast<CK_UTF8CHAR_PTR>(pin), pin_length);
    // Another component of the host logged in to this token: the token is
    // usable, and that login is not ours to end.
    const bool already = rv == CKR_USER_ALREADY_LOGGED_IN;
    if (!already) {
      if (Result login_result = ProviderResult(rv, kErrLogin, who, name, "C_Login 失败"))
        return login_result;
    }
    context->LoginID = 1;
    context->login_ours = !already;
  }
  return kOk;
}

// Whether a provider's answer to a closing call means that there is nothing
// left to close: the session or its token is gone. A logout also finds
// nothing to undo when the user is no longer logged in.
bool CountsAsClosed(CK_RV rv, bool logout) {
  switch (rv) {
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_SESSION_CLOSED:
    case CKR_DEVICE_REMOVED:
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_DEVICE_ERROR:
      return true;
    case CKR_USER_NOT_LOGGED_IN:
      return logout;
    default:
      return false;
  }
}

// Frees the session's place and empties the context.
void Release(CryptContext* context, int place) {
  FreeSessionPlace(place);
  context->LoginID = 0;
  context->login_ours = false;
  context->SessionID = 0;
  context->session = 0;
  context->pFunctionList = nullptr;
}

// The shared body of both close operations.
Result Close(const char* who, bool logout, CryptContext* context) {
  if (Result r = RequireSession(context)) return r;
  if (context->SessionID == 0) return kErrSessionId;
  if (context->LoginID != (logout ? 1u : 0u)) return kErrLoginId;
  int place = FindSessionPlace(context->SessionID);
  if (place < 0) return kErrTokenTableFull;
  return EndSession(who, context, place, logout);
}

}  // namespace

int FindSessionPlace(uint32_t session_id) {
  for (int i = 0; i < kSessionPlaces; ++i)
    if (session_id != 0 && SessionTable.place[i].SessionID == session_id) return i;
  return -1;
}

void FreeSessionPlace(int i) {
  int last = -1;
  for (int j = kSessionPlaces - 1; j >= 0; --j)
    if (!PlaceFree(SessionTable.place[j])) {
      last = j;
      break;
    }
  if (last < 0) last = i;
  if (last != i) SessionTable.place[i] = SessionTable.place[last];
  std::memset(&SessionTable.place[last], 0, sizeof(SessionPlace));
}

Result CheckContextForOpen(CryptContext* context) {
  // A leftover session is in the session table; a context made up by hand
  // (a handle without a place) is refused as it is.
  if (context->session != 0 && context->pFunctionList != nullptr) Crypt_ErrorFinalize(context);
  if (context->session != 0) return kErrSessionHandleConflict;
  if (context->pFunctionList != nullptr) return kErrFunctionListConflict;
  if (context->LoginID != 0) return kErrLoginIdConflict;
  if (context->SessionID != 0) return kErrSessionIdConflict;
  for (const SessionPlace& p : SessionTable.place)
    if (PlaceFree(p)) return kOk;
  return kErrTokenTableFull;
}

Result FindFreeToken(const char* who, CryptContext* context, int first_provider, FreeToken* token) {
  return SearchTokens(who, context, first_provider, token, nullptr);
}

namespace {

Result SearchTokens(const char* who, CryptContext* context, int first_provider, FreeToken* token,
                    SessionRequest* request) {
  for (int s = first_provider < 0 ? 0 : first_provider; s < MAX_LOAD_P11DLL_COUNT; ++s) {
    const ProviderSlot& provider = ProviderTable.slot[s];
    if (provider.module == nullptr || provider.function_list == nullptr) continue;
    context->session = 0;
    context->pFunctionList = provider.function_list;
    CK_FUNCTION_LIST* f = provider.function_list;
    const char* name = provider.library_name;

    CK_ULONG count = 0;
    CK_RV rv = f->C_GetSlotList(CK_TRUE, nullptr, &count);
    if (rv != CKR_OK) {
      WriteLog(who, name, "C_GetSlotList 失败", static_cast<uint32_t>(rv));
      context->pFunctionList = nullptr;
      continue;
    }
    if (count == 0) {
      WriteLog(who, name, "SlotCount = 0", 0);
      context->pFunctionList = nullptr;
      continue;
    }
    if (count > kSlotListCapacity) {
      WriteLog(who, name, "SlotCount > 256", static_cast<uint32_t>(count));
      return kErrSlotList;
    }
    CK_SLOT_ID slots[kSlotListCapacity];
    // The whole list's room: a token inserted since the count still fits.
    count = kSlotListCapacity;
    rv = f->C_GetSlotList(CK_TRUE, slots, &count);
    if (rv != CKR_OK) {
      WriteLog(who, name, "C_GetSlotList 失败", static_cast<uint32_t>(rv));
      context->pFunctionList = nullptr;
      continue;
    }
    // A provider may report a longer list the second time; never read past ours.
    if (count > kSlotListCapacity) count = kSlotListCapacity;

    for (CK_ULONG k = 0; k < count; ++k) {
      rv = f->C_GetTokenInfo(slots[k], &token->info);
      if (rv != CKR_OK) {
        WriteLog(who, name, "C_GetTokenInfo 失败", static_cast<uint32_t>(rv));
        if (TokenInfoPassesOver(rv)) continue;
        break;
      }
      // An empty token holds no card; one without a user PIN has no
      // session to offer (its label can still be read).
      if ((token->info.flags & CKF_TOKEN_INITIALIZED) == 0) {
        WriteLog(who, name, "令牌未初始化", 0);
        continue;
      }
      if (request != nullptr && (token->info.flags & CKF_USER_PIN_INITIALIZED) == 0) {
        WriteLog(who, name, "用户PIN未初始化", 0);
        continue;
      }
      std::memset(token->identity, 0, sizeof token->identity);
      std::memcpy(token->identity, token->info.serialNumber, sizeof token->info.serialNumber);
      int place = -1;
      bool has_session = false;
      for (int i = 0; i < kSessionPlaces; ++i) {
        if (PlaceFree(SessionTable.place[i])) {
          place = i;
          break;
        }
        if (std::memcmp(SessionTable.place[i].identity, token->identity, 32) == 0) {
          has_session = true;
          break;
        }
      }
      if (has_session) continue;
      if (place < 0) return kErrTokenTableFull;
      if (request != nullptr) {
        const Taken taken = OpenOnToken(who, f, name, slots[k], request);
        if (taken.outcome == Taken::kPassOver) continue;
        if (taken.outcome == Taken::kStop) return taken.code;
      }
      token->provider_slot = s;
      token->slot = slots[k];
      token->place = place;
      return kOk;
    }
    context->pFunctionList = nullptr;
  }
  return kErrNoCard;
}

}  // namespace

Result Crypt_OpenSessionLogin(const uint8_t* pin, uint32_t pin_length, CryptContext* context,
                              SessionAccess access) {
  return Open("Crypt_OpenSessionLogin", true, access, pin, pin_length, context);
}

Result RequireOwnLogin(const CryptContext* context) {
  if (context->login_ours) return kOk;
  return ProviderResult(CKR_USER_ALREADY_LOGGED_IN, kErrLogin, "Crypt_OpenSessionLogin",
                        context->library_name, "C_Login 失败");
}

Result Crypt_OpenSession(CryptContext* context) {
  return Open("Crypt_OpenSession", false, SessionAccess::kReadIfProtected, nullptr, 0, context);
}

Result Crypt_LogoutCloseSession(CryptContext* context) {
  return Close("Crypt_LogoutCloseSession", true, context);
}

Result Crypt_CloseSession(CryptContext* context) {
  return Close("Crypt_CloseSession", false, context);
}

Result EndSession(const char* who, CryptContext* context, int place, bool logout) {
  CK_FUNCTION_LIST* f = context->pFunctionList;
  const char* name = context->library_name;
  Result first = kOk;
  // A logout answered "gone" still ends with a close, for a provider whose
  // session survived; whatever the close answers, the session is over.
  bool gone = false;
  // A logout that failed otherwise is followed by the close all the same:
  // closing the token's last session ends the login, which must not outlive
  // the library's use of the token.
  bool logout_failed = false;
  // A login another component made stays; closing this session ends only ours.
  if (logout && context->login_ours) {
    const CK_RV rv = f->C_Logout(context->session);
    first = ProviderResult(rv, kErrLogout, who, name, "C_Logout 失败");
    if (first != kOk) {
      if (CountsAsClosed(rv, true))
        gone = true;
      else
        logout_failed = true;
    }
  }
  if (logout && !logout_failed) {
    context->LoginID = 0;
    context->login_ours = false;
  }
  const CK_RV rv = f->C_CloseSession(context->session);
  const Result closed = ProviderResult(rv, kErrCloseSession, who, name, "C_CloseSession 失败");
  // The first failure is the answer, whether or not the session is released.
  const Result answer = first != kOk ? first : closed;
  // Still open: the context keeps it (and, after a failed logout, its login
  // mark) for a later cleanup.
  if (closed != kOk && !gone && !CountsAsClosed(rv, false)) return answer;
  if (logout_failed) WriteLog(who, name, "C_Logout 失败后已关闭会话", 0);
  Release(context, place);
  return answer;
}

Result Crypt_ErrorFinalize(CryptContext* context) {
  int place = -1;
  if (context->session != 0) {
    place = FindSessionPlace(context->SessionID);
    if (place < 0) return kErrTokenTableFull;
    if (context->pFunctionList != nullptr)
      return EndSession("Crypt_ErrorFinalize", context, place, context->LoginID == 1);
    // Without a function list there is no provider to tell.
    Release(context, place);
  }
  context->LoginID = 0;
  context->login_ours = false;
  context->pFunctionList = nullptr;
  return kOk;
}

void CleanUpAfterFailure(const char* who, const char* step, CryptContext* context, Cleanup how) {
  Result r = how == Cleanup::kLogoutClose ? Crypt_LogoutCloseSession(context)
                                          : Crypt_ErrorFinalize(context);
  if (r != kOk) WriteLog(who, step, "Crypt_ErrorFinalize失败", kNoCode);
}

}  // namespace zul
