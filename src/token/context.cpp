// The module's token context and session table.
#include "token/context.h"

#include <cstring>

namespace zul {

CryptContext g_context;
CryptContext* g_context_pointer = nullptr;
SessionTableData SessionTable;

void ClearSessionTable() { std::memset(&SessionTable, 0, sizeof SessionTable); }

}  // namespace zul
