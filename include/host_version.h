/**
 * @file host_version.h
 * @brief Embeds a file version in a Linux host executable, for
 *        ZUL_GetDllVersion().
 *
 * Windows hosts carry a VERSIONINFO resource instead. On Linux, put
 * @code
 * ROZEDORIVEZ_HOST_VERSION(2, 5, 0, 17);
 * @endcode
 * at file scope in one source file of the executable. It places an ELF note
 * (owner "ROZEDORIVez", type 1, four 16-bit fields) in the program image,
 * where the library finds it at run time.
 *
 * @def ROZEDORIVEZ_HOST_VERSION(major, minor, build, revision)
 * @brief The host's file version major.minor.build.revision as an ELF note
 *        (Linux); expands to nothing elsewhere.
 * @param major first field, 0 to 65535
 * @param minor second field, 0 to 65535
 * @param build third field, 0 to 65535
 * @param revision fourth field, 0 to 65535
 */
#ifndef ROZEDORIVEZ_HOST_VERSION_H
#define ROZEDORIVEZ_HOST_VERSION_H

#if defined(__linux__)
#include <stdint.h>
#define ROZEDORIVEZ_HOST_VERSION(major, minor, build, revision)                                 \
  __attribute__((section(".note.rozedorivez.version"), aligned(4), used)) static const struct { \
    uint32_t namesz, descsz, type;                                                              \
    char name[12];                                                                              \
    uint16_t v[4];                                                                              \
  } rozedorivez_host_version_note = {                                                           \
      12, 8, 1, "ROZEDORIVez", {(major), (minor), (build), (revision)}}
#else
#define ROZEDORIVEZ_HOST_VERSION(major, minor, build, revision)
#endif

#endif
