/* Loads the library at run time, as most Windows hosts do, through the
 * header's function-pointer types; reports the host's version and shows an
 * error text.
 *
 *   loader [LIBRARY]     default: ROZEDORIVez.dll / libROZEDORIVez.so
 *
 * On Linux the host's version comes from the note ROZEDORIVEZ_HOST_VERSION
 * puts in the executable; on Windows from its VERSIONINFO resource
 * (loader.rc). */
#include <stdio.h>

#include "common.h"
#include "host_version.h"

#if defined(_WIN32)
#include <windows.h>
#define DEFAULT_LIBRARY "ROZEDORIVez.dll"
typedef HMODULE library_t;
static library_t open_library(const char* path) { return LoadLibraryA(path); }
static void* find_export(library_t library, const char* name) {
  return (void*)GetProcAddress(library, name);
}
static void close_library(library_t library) { FreeLibrary(library); }
#else
#include <dlfcn.h>
#define DEFAULT_LIBRARY "libROZEDORIVez.so"
typedef void* library_t;
static library_t open_library(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* find_export(library_t library, const char* name) { return dlsym(library, name); }
static void close_library(library_t library) { dlclose(library); }
#endif

ROZEDORIVEZ_HOST_VERSION(2, 5, 0, 17);

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : DEFAULT_LIBRARY;
  library_t library = open_library(path);
  ZUL_GetDllVersion_t get_version;
  ZUL_GetErrInfo_t get_text;
  char version[24]; /* the export needs 24 bytes */
  uint32_t rc;

  if (library == NULL) {
    fprintf(stderr, "cannot load %s\n", path);
    return 1;
  }
  /* Undecorated names; a data pointer is converted as POSIX allows. */
  get_version = (ZUL_GetDllVersion_t)find_export(library, "ZUL_GetDllVersion");
  get_text = (ZUL_GetErrInfo_t)find_export(library, "ZUL_GetErrInfo");
  if (get_version == NULL || get_text == NULL) {
    fprintf(stderr, "%s does not export the functions\n", path);
    close_library(library);
    return 1;
  }
  printf("header version: %d.%d.%d\n", ZUL_VERSION_MAJOR, ZUL_VERSION_MINOR, ZUL_VERSION_PATCH);
  rc = get_version(version);
  if (rc == ZUL_OK)
    printf("host version: %s\n", version);
  else
    printf("host version: none (0x%08lx)\n", (unsigned long)rc);
  example_print("text of 0x006100a4", get_text(ZUL_ERR_PIN_LOCKED), (size_t)-1);
  close_library(library);
  return 0;
}
