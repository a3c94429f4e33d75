// What the Windows files of zul-web share beyond system.h: UTF-16 text and
// the registry views the browsers read.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace zul_web {

// UTF-16 from text in `code_page`, and back.
std::wstring Wide(const std::string& text, UINT code_page);
std::string Narrow(const std::wstring& text, UINT code_page);

// A registry root and view the browsers read host keys from.
struct RegistryView {
  HKEY root;
  const char* name;  // as a user reads it
  REGSAM view;
};
// The current user's (user), or both views of the machine's: the Chromium
// family reads the 32-bit view, 64-bit Firefox the 64-bit one.
std::vector<RegistryView> RegistryViews(bool user);
// Reads the default value of the key `sub` in `view`. False when the key
// cannot be opened; `*text` says whether the value is a string, `*value`
// holds it then.
bool ReadHostKey(const RegistryView& view, const std::string& sub, bool* text, std::wstring* value);

}  // namespace zul_web
