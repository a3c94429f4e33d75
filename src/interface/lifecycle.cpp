// Module lifecycle exports: configuration, finalisation, version, log
// directory and error texts.
#include <cstdio>
#include <cstring>

#include "ROZEDORIVez.h"
#include "interface/config.h"
#include "interface/selection.h"
#include "log/log.h"
#include "platform/platform.h"
#include "token/context.h"
#include "token/provider.h"
#include "token/provider_table.h"

namespace zul {

namespace {

// Set only after every step of ZUL_DllInitialize has succeeded, so a failed attempt can be
// repeated from the start.
bool g_initialised = false;

}  // namespace

}  // namespace zul

using namespace zul;

extern "C" {

ZUL_EXPORT uint32_t ZUL_CALL ZUL_DllInitialize(const char* configuration) noexcept {
  const zul::platform::ModuleGuard guard;
  // A second call succeeds without looking at its argument; a new configuration takes effect only
  // after ZUL_DllFinalize.
  if (g_initialised) return kOk;
  if (configuration == nullptr) return kErrInput;
  static ParsedConfiguration parsed;  // large; one initialisation at a time
  if (const char* fault = ParseConfigurationString(configuration, &parsed)) {
    WriteLog("ZUL_DllInitialize", "参数列表错", fault, kErrInput);
    return kErrInput;
  }
  // The string has been parsed completely by now, so a faulty entry anywhere in it means no
  // library list is handed on.
  Result r = Crypt_SetLibFiles(parsed.libraries);
  if (r != kOk) {
    WriteLog("ZUL_DllInitialize", "Crypt_SetLibFiles", "失败", r);
    return r;
  }
  r = Crypt_DllInitialize();
  if (r != kOk) {
    WriteLog("VEXSvrClt", "ZUL_DllInitialize", "Crypt_DllInitialize 失败", r);
    return r;
  }
  EquipmentIdMode = 1;
  // Entry i of `entries` belongs to item i of each packed list, since ParseEntry appends to all of
  // them together.
  r = Crypt_SetSymAppConList(parsed.entries, parsed.algorithm_names, parsed.applications,
                             parsed.containers, MERWAppSetValue);
  if (r != kOk) {
    WriteLog("ZUL_DllInitialize", "Crypt_SetSymAppConList", "失败", r);
    return r;
  }
  CardObjectMask = 0x1F;
  // ZUL_AppLoginVerify and ZUL_AppGetEquipID treat a null pointer here as not initialised, so it
  // is set only once the configuration is in place.
  g_context_pointer = &g_context;
  std::memset(&g_context, 0, sizeof g_context);
  g_initialised = true;
  return kOk;
}

ZUL_EXPORT uint32_t ZUL_CALL ZUL_DllFinalize(void) noexcept {
  const zul::platform::ModuleGuard guard;
  Result r = Crypt_DllFinalize();
  // A failure is only logged: the caller still gets kOk, and the flag is cleared so that the next
  // initialisation runs in full.
  if (r != kOk) WriteLog("ZUL_DllFinalize", "Crypt_DllFinalize", "失败", r);
  g_initialised = false;
  return kOk;
}

ZUL_EXPORT uint32_t ZUL_CALL ZUL_GetDllVersion(char* text) noexcept {
  if (text == nullptr) return kErrInput;
  uint32_t most = 0, least = 0;
  switch (platform::HostFileVersion(&most, &least)) {
    case platform::VersionStep::kOk:
      std::snprintf(text, 24, "%u.%u.%u.%u", most >> 16, most & 0xFFFF, least >> 16,
                    least & 0xFFFF);
      return kOk;
    // The failing steps other than kNoMemory share kNoCode, so only the log entry tells them
    // apart.
    case platform::VersionStep::kModulePath:
      WriteLog("ZUL_GetDllVersion", "GetModuleFileName", "获取控件版本号失败", kNoCode);
      return kNoCode;
    case platform::VersionStep::kInfoSize:
      WriteLog("ZUL_GetDllVersion", "GetFileVersionInfoSize", "获取版本信息长度错", kNoCode);
      return kNoCode;
    case platform::VersionStep::kNoMemory:
      WriteLog("ZUL_GetDllVersion", "malloc", "空间申请失败", kErrNoMemory);
      return kErrNoMemory;
    case platform::VersionStep::kInfoRead:
      WriteLog("ZUL_GetDllVersion", "GetFileVersionInfo", "获取版本信息错", kNoCode);
      return kNoCode;
    case platform::VersionStep::kQueryRoot:
      WriteLog("ZUL_GetDllVersion", "VerQueryValue", "获取版本信息错", kNoCode);
      return kNoCode;
  }
  // Reached only if the step is none of the values listed above.
  return kNoCode;
}

// Does not test g_initialised, so the directory can be given before ZUL_DllInitialize, whose
// failures are logged too.
ZUL_EXPORT uint32_t ZUL_CALL ZUL_InitLogFile(const char* directory) noexcept {
  const zul::platform::ModuleGuard guard;
  return InitLogFile(directory);
}

ZUL_EXPORT const char* ZUL_CALL ZUL_GetErrInfo(uint32_t code) noexcept { return ErrorText(code); }

}  // extern "C"
