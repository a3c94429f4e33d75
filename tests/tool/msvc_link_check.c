/* Linked with the MSVC-compatible linker against ROZEDORIVez.lib alone, with
 * no C run-time: proves that the import library carries the decorated
 * __stdcall names an MSVC-built host asks for. Exit status 0 when the DLL's
 * text for 0x270000 is the expected one. */
#include "ROZEDORIVez.h"

int __stdcall check_entry(void) {
  static const char kWant[] = "\x5b\xca\xe4\xc8\xeb\xb4\xed\x5d"; /* [输入错] in code page 936 */
  const char* text = ZUL_GetErrInfo(0x270000);
  int i;
  for (i = 0; kWant[i] != '\0'; ++i) {
    if (text[i] != kWant[i]) return 1;
  }
  return text[i] == '\0' ? 0 : 1;
}
