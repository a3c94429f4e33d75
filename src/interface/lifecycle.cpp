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

namespace zul {

namespace {

bool g_initialised = false;

constexpr size_t kMaxEntryLength = 1023;
constexpr size_t kMaxNameLength = 63;

// Everything one configuration string yields, kept apart until it is valid.
struct ParsedConfiguration {
  int count;
  AlgorithmEntry entries[MAX_LOAD_P11DLL_COUNT];
  char libraries[MAX_LOAD_P11DLL_COUNT * 64 + 1];
  char algorithm_names[MAX_LOAD_P11DLL_COUNT * 32 + 1];
  char applications[MAX_LOAD_P11DLL_COUNT * 64 + 1];
  char containers[MAX_LOAD_P11DLL_COUNT * 64 + 1];
  size_t libraries_at, names_at, applications_at, containers_at;
};

void Append(char* list, size_t* at, const char* text, size_t length) {
  std::memcpy(list + *at, text, length);
  *at += length;
  list[(*at)++] = '\0';
  list[*at] = '\0';  // the list's end mark, overwritten by the next item
}

uint32_t KeyTypeFor(uint32_t symmetric_code) {
  switch (symmetric_code) {
    case 1:
      return 0x80000001;
    case 2:
      return 0x8000000B;
    default:
      return 0x00000401;
  }
}

// Checks one entry (`length` bytes at `entry`, no '!') and collects it.
// Returns null on success, else the message naming the fault.
const char* ParseEntry(const char* entry, size_t length, ParsedConfiguration* out) {
  if (out->count == MAX_LOAD_P11DLL_COUNT) return "动态库数量超出限制(MAX_LOAD_P11DLL_COUNT)";
  const char* end = entry + length;
  auto find = [end](const char* from) -> const char* {
    const void* p = std::memchr(from, '|', static_cast<size_t>(end - from));
    return static_cast<const char*>(p);
  };
  const char* s1 = find(entry);
  if (s1 == nullptr) return "无动态库名称";
  size_t library_length = static_cast<size_t>(s1 - entry);
  if (library_length < 5 || library_length > kMaxNameLength) return "无效动态库名称";
  const char* s2 = find(s1 + 1);
  if (s2 == nullptr) return "无算法ID";
  size_t id_length = static_cast<size_t>(s2 - (s1 + 1));
  if (id_length < 5) return "无效算法ID";
  char id_text[kMaxEntryLength + 1];
  std::memcpy(id_text, s1 + 1, id_length);
  id_text[id_length] = '\0';
  const uint32_t id = ParseHexPrefix(id_text);
  const uint32_t symmetric = SymmetricCode(id);
  if (symmetric != 1 && symmetric != 2 && symmetric != 4) return "未知算法ID";
  const uint32_t asymmetric = AsymmetricCode(id);
  if (asymmetric < 1 || asymmetric > 3) return "未知算法名称";
  const char* s3 = find(s2 + 1);
  if (s3 == nullptr) return "无应用名";
  size_t app_length = static_cast<size_t>(s3 - (s2 + 1));
  if (app_length == 0 || app_length > kMaxNameLength) return "无效应用名";
  const char* s4 = find(s3 + 1);
  if (s4 == nullptr) return "无容器名";
  size_t container_length = static_cast<size_t>(s4 - (s3 + 1));
  if (container_length == 0 || container_length > kMaxNameLength) return "无效容器名";
  if (find(s4 + 1) != nullptr) return "格式未知";

  AlgorithmEntry& e = out->entries[out->count];
  std::memset(&e, 0, sizeof e);
  e.word[0] = id;
  e.word[1] = KeyTypeFor(symmetric);
  static const char* const kNames[] = {"RSA1024[%x]", "RSA2048[%x]", "SM2[%x]"};
  char name[32];
  int n = std::snprintf(name, sizeof name, kNames[asymmetric - 1], id);
  Append(out->libraries, &out->libraries_at, entry, library_length);
  Append(out->algorithm_names, &out->names_at, name, static_cast<size_t>(n));
  Append(out->applications, &out->applications_at, s2 + 1, app_length);
  Append(out->containers, &out->containers_at, s3 + 1, container_length);
  ++out->count;
  return nullptr;
}

// Splits at '!' (runs and ends ignored) and parses every entry. Null on
// success, else the message of the first fault.
const char* ParseConfiguration(const char* text, ParsedConfiguration* out) {
  std::memset(out, 0, sizeof *out);
  const char* p = text;
  for (;;) {
    while (*p == '!') ++p;
    if (*p == '\0') return nullptr;
    const char* end = std::strchr(p, '!');
    size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (out->count == MAX_LOAD_P11DLL_COUNT) return "动态库数量超出限制(MAX_LOAD_P11DLL_COUNT)";
    if (length > kMaxEntryLength) return "格式未知";
    if (const char* fault = ParseEntry(p, length, out)) return fault;
    p += length;
  }
}

}  // namespace

}  // namespace zul

using namespace zul;

extern "C" {

ZUL_EXPORT uint32_t ZUL_CALL ZUL_DllInitialize(const char* configuration) {
  if (g_initialised) return kOk;
  if (configuration == nullptr) return kErrInput;
  static ParsedConfiguration parsed;  // large; one initialisation at a time
  if (const char* fault = ParseConfiguration(configuration, &parsed)) {
    WriteLog("ZUL_DllInitialize", "参数列表错", fault, kErrInput);
    return kErrInput;
  }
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
  r = Crypt_SetSymAppConList(parsed.entries, parsed.algorithm_names, parsed.applications,
                             parsed.containers, MERWAppSetValue);
  if (r != kOk) {
    WriteLog("ZUL_DllInitialize", "Crypt_SetSymAppConList", "失败", r);
    return r;
  }
  CardObjectMask = 0x1F;
  g_context_pointer = &g_context;
  std::memset(&g_context, 0, sizeof g_context);
  g_initialised = true;
  return kOk;
}

ZUL_EXPORT uint32_t ZUL_CALL ZUL_DllFinalize(void) {
  Result r = Crypt_DllFinalize();
  if (r != kOk) WriteLog("ZUL_DllFinalize", "Crypt_DllFinalize", "失败", r);
  g_initialised = false;
  return kOk;
}

ZUL_EXPORT uint32_t ZUL_CALL ZUL_GetDllVersion(char* text) {
  if (text == nullptr) return kErrInput;
  uint32_t most = 0, least = 0;
  switch (platform::HostFileVersion(&most, &least)) {
    case platform::VersionStep::kOk:
      std::snprintf(text, 24, "%u.%u.%u.%u", most >> 16, most & 0xFFFF, least >> 16,
                    least & 0xFFFF);
      return kOk;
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
  return kNoCode;
}

ZUL_EXPORT uint32_t ZUL_CALL ZUL_InitLogFile(const char* directory) {
  return InitLogFile(directory);
}

ZUL_EXPORT const char* ZUL_CALL ZUL_GetErrInfo(uint32_t code) { return ErrorText(code); }

}  // extern "C"
