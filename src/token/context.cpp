// The module's token context and session table.
#include "token/context.h"

#include <cstring>

namespace zul {

CryptContext g_context;
CryptContext* g_context_pointer = nullptr;
SessionTableData SessionTable;

void ClearSessionTable() { std::memset(&SessionTable, 0, sizeof SessionTable); }

Result RequireSession(const CryptContext* context) {
  if (context->session == 0) return kErrSessionHandle;
  if (context->pFunctionList == nullptr) return kErrFunctionList;
  return kOk;
}

}  // namespace zul
