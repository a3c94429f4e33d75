/* Packs a file for transport: IDEA ciphertext as lowercase hexadecimal,
 * under a key derived from the build's key-derivation value. No token.
 *
 *   pack FILE
 *
 * The receiving side holds the same value: it derives the same key, turns
 * the text back into bytes (two digits a byte), deciphers them block by
 * block (IDEA, electronic codebook) and keeps the first N bytes, N being
 * the original length sent beside the text (a last partial block was padded
 * with 8 - r bytes of value 8 - r; whole blocks were not padded). The zul
 * tool's `unpack --length N` is such a receiver. */
#include <stdio.h>
#include <stdlib.h>

#include "common.h"

int main(int argc, char** argv) {
  char* data;
  char* packed;
  uint32_t data_length, packed_length, rc;

  if (argc != 2) {
    fprintf(stderr, "usage: pack FILE\n");
    return 2;
  }
  data = example_read_file(argv[1], &data_length, 0);
  if (data == NULL) return 2;
  example_start(0);

  /* The capacity must be greater than 2 * length + 32; the text is 2n
   * digits (n the length rounded up to 8) and a terminating zero. */
  packed_length = ZUL_PACK_CAPACITY(data_length);
  packed = (char*)malloc(packed_length);
  if (packed == NULL) {
    free(data);
    return 1;
  }
  rc = ZUL_AppPackData((const uint8_t*)data, data_length, packed, &packed_length);
  if (rc == ZUL_OK) {
    /* Empty data gives an empty text and writes nothing, not even the zero. */
    printf("%lu bytes packed into %lu digits\n", (unsigned long)data_length,
           (unsigned long)packed_length);
    printf("%.*s\n", (int)packed_length, packed);
  } else if (rc == ZUL_ERR_NOT_SUPPORTED) {
    example_report("ZUL_AppPackData", rc);
    fprintf(stderr, "this build of the library has no key-derivation value\n");
  } else {
    example_report("ZUL_AppPackData", rc);
  }
  free(packed);
  free(data);
  return rc == ZUL_OK ? 0 : 1;
}
