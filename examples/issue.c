/* Issues a card: the token already holds its signing key pair; the
 * certificates, the KMS's key and the key envelope come as Base64 files (one
 * unbroken run each, no header lines).
 *
 *   ZUL_CONFIG='...' ZUL_PIN="$(cat pin.txt)" issue SIGN.b64 ENC.b64 CA.b64 KMS.b64 ENVELOPE.b64
 *
 * On a failure after the login the token may be partly written; issuing
 * again with the same inputs clears the container (all but the signing key
 * pair and certificate) and writes it afresh. */
#include <stdio.h>
#include <stdlib.h>

#include "common.h"

int main(int argc, char** argv) {
  static const char* const kNames[5] = {"signing certificate", "encryption certificate",
                                        "CA certificate", "KMS key or certificate", "key envelope"};
  char* text[5] = {NULL, NULL, NULL, NULL, NULL};
  uint32_t length[5] = {0, 0, 0, 0, 0};
  const char* pin;
  uint32_t rc = ZUL_ERR_INPUT;
  int i, status = 2;

  if (argc != 6) {
    fprintf(stderr, "usage: issue SIGN.b64 ENC.b64 CA.b64 KMS.b64 ENVELOPE.b64\n");
    return 2;
  }
  for (i = 0; i < 5; ++i) {
    text[i] = example_read_file(argv[i + 1], &length[i], 1);
    if (text[i] == NULL) goto done;
    printf("%s: %lu characters\n", kNames[i], (unsigned long)length[i]);
  }
  status = 1;
  if (example_start(1) != ZUL_OK || (pin = example_pin()) == NULL) goto done;

  rc = ZUL_AppWriteCard(1, pin, text[0], length[0], text[1], length[1], text[2], length[2], text[3],
                        length[3], text[4], length[4]);
  if (rc == ZUL_OK) {
    printf("card issued\n");
    status = 0;
  } else {
    example_report("ZUL_AppWriteCard", rc);
    if (ZUL_CODE_CATEGORY(rc) == 0x040000u)
      fprintf(stderr, "an input is not one run of Base64: nothing was written to the token\n");
    else
      fprintf(stderr, "the token may be partly written: issue again; the log names the step\n");
  }
done:
  for (i = 0; i < 5; ++i) free(text[i]);
  return example_finish(status);
}
