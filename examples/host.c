/* A minimal host of ROZEDORIVez in C: the call order, error texts and two
 * exports that need no token. Build it against the installed package:
 *     cmake -S examples -B build/example -DCMAKE_PREFIX_PATH=<prefix>
 * Usage: host [CONFIGURATION [LOG_DIRECTORY]] */
#include <stdio.h>
#include <string.h>

#include "ROZEDORIVez.h"

/* Texts are code page 936 bytes; printed here as hexadecimal so that the
 * output reads the same on every terminal. */
static void print_text(const char* label, const char* text) {
  size_t i;
  printf("%s:", label);
  for (i = 0; text[i] != '\0'; ++i) printf(" %02x", (unsigned)(unsigned char)text[i]);
  printf("\n");
}

int main(int argc, char** argv) {
  static const uint8_t data[] = "hello";
  char packed[64];
  uint32_t packed_length = sizeof packed;
  uint32_t rc;

  /* 1. Optional: the daily log, before anything else so that it is logged. */
  if (argc > 2 && ZUL_InitLogFile(argv[2]) == 0) printf("log directory not usable\n");

  /* 2. Configure the providers once. */
  rc = ZUL_DllInitialize(argc > 1 ? argv[1] : "");
  printf("ZUL_DllInitialize: 0x%08lx\n", (unsigned long)rc);
  if (rc != 0) print_text("text", ZUL_GetErrInfo(rc));

  /* 3. Operations. Packing needs neither a token nor the configuration. */
  rc = ZUL_AppPackData(data, 5, packed, &packed_length);
  printf("ZUL_AppPackData: 0x%08lx", (unsigned long)rc);
  if (rc == 0)
    printf(" %.*s (%lu digits)", (int)packed_length, packed, (unsigned long)packed_length);
  printf("\n");

  /* 4. Finalise: the providers are unloaded; initialising again is allowed. */
  ZUL_DllFinalize();

  /* The text buffer is shared: copy a text before the next call. */
  print_text("0x270000", ZUL_GetErrInfo(0x270000));
  return 0;
}
