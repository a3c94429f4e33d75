/* What every example needs beside the library: showing its code page 936
 * texts on this terminal, reading a file, and the settings that come from
 * the environment (a PIN is never a command-line argument: other users can
 * read those). */
#ifndef ZUL_EXAMPLE_COMMON_H
#define ZUL_EXAMPLE_COMMON_H

#include <stddef.h>

#include "ROZEDORIVez.h"

/* Call first: the terminal's encoding, the log directory (ZUL_LOG_DIR,
 * optional) and the configuration string (ZUL_CONFIG) for ZUL_DllInitialize.
 * Returns 0 when the library is ready for token calls, else the code. */
uint32_t example_start(int needs_token);

/* Finalises the library; returns `status` for main to hand back. */
int example_finish(int status);

/* The PIN from the environment (ZUL_PIN); null, with a message, when unset. */
const char* example_pin(void);

/* Writes "label: text\n", converting `length` bytes of code page 936 (or a
 * zero-terminated text when `length` is (size_t)-1) for the terminal. */
void example_print(const char* label, const char* text, size_t length);

/* Writes "call failed: 0x........ text" to stderr. */
void example_report(const char* call, uint32_t code);

/* The whole file in a buffer of its own (free it), zero-terminated. For a
 * `text` (Base64) trailing line breaks are dropped, so a file written with a
 * final newline reads as one run. Null, with a message, on failure. */
char* example_read_file(const char* path, uint32_t* length, int text);

/* Writes `length` bytes to a file; 0 on success. */
int example_write_file(const char* path, const void* data, size_t length);

#endif
