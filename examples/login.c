/* Proves an operator's login: the token signs a fresh challenge under the
 * PIN and the library checks it against the token's signing certificate.
 *
 *   ZUL_CONFIG='...' ZUL_PIN="$(cat pin.txt)" login
 *
 * Prints the device number written in the certificate and the algorithm ID
 * of the configuration that served the login. */
#include <stdio.h>

#include "common.h"

int main(void) {
  static char certificate[8000]; /* Base64, not zero-terminated */
  uint32_t certificate_length = sizeof certificate;
  /* Zero-terminated; the returned length does not count the zero. */
  char device_number[ZUL_DEVICE_NUMBER_CAPACITY];
  uint32_t device_number_length = sizeof device_number;
  uint32_t algorithm_id = 0, rc;
  const char* pin;

  if (example_start(1) != ZUL_OK || (pin = example_pin()) == NULL) return example_finish(1);
  rc = ZUL_AppLoginVerify(1, pin, certificate, &certificate_length, device_number,
                          &device_number_length, &algorithm_id);
  switch (rc) {
    case ZUL_OK:
      example_print("device number", device_number, device_number_length);
      printf("algorithm ID: %lx\n", (unsigned long)algorithm_id);
      printf("signing certificate: %lu Base64 characters\n", (unsigned long)certificate_length);
      return example_finish(0);
    case ZUL_ERR_PIN_INCORRECT:
      example_report("ZUL_AppLoginVerify", rc);
      fprintf(stderr, "wrong PIN: the token counts the failed tries\n");
      return example_finish(3);
    case ZUL_ERR_PIN_LOCKED:
      example_report("ZUL_AppLoginVerify", rc);
      fprintf(stderr, "the PIN is locked: the token must be unblocked by its issuer\n");
      return example_finish(4);
    default:
      if (ZUL_CODE_CATEGORY(rc) == ZUL_ERR_OBJECT_COUNT)
        fprintf(stderr, "%lu objects found where one was expected: is the container right?\n",
                (unsigned long)ZUL_CODE_DETAIL(rc));
      example_report("ZUL_AppLoginVerify", rc);
      return example_finish(1);
  }
}
