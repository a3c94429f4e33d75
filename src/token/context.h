// src/token: everything that speaks to a PKCS#11 provider (our Cryptoki
// declarations, the provider table, loading, sessions, objects, equipment ID,
// envelopes, card writing). Uses crypto, encoding, log and platform.
//
// The token context (the record of one open session) and the table of
// tokens that have a session.
#pragma once
#include <cstdint>

#include "log/errors.h"
#include "token/provider_table.h"

namespace zul {

struct CryptContext {
  uint32_t LoginID;       // 1 after a successful login
  uint32_t SessionID;     // from the session counter; 0 when no session
  unsigned long session;  // the provider's session handle
  CK_FUNCTION_LIST* pFunctionList;
  AlgorithmEntry algorithm;
  char algorithm_name[32];
  char application_name[64];
  char container_name[64];
  char library_name[64];
  // The login of LoginID was made by this context; a token that another
  // component of the host had already logged in is left logged in.
  bool login_ours;
};

// The module's one context, and the pointer the exports use (null until a
// successful initialisation).
extern CryptContext g_context;
extern CryptContext* g_context_pointer;

constexpr int kSessionPlaces = 4;

struct SessionPlace {
  uint32_t SessionID;    // 0 when free
  uint8_t identity[32];  // serialNumber, then 16 zero bytes
};

struct SessionTableData {
  SessionPlace place[kSessionPlaces];
};

extern SessionTableData SessionTable;

void ClearSessionTable();

// What every object operation needs of its context: a session (0x140000
// without) and a provider's function list (0x120000 without).
Result RequireSession(const CryptContext* context);

}  // namespace zul
