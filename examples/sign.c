/* Signs a file with the token's signing key and hands the receiving side
 * what it needs to verify: the Base64 signature and the signing
 * certificate.
 *
 *   ZUL_CONFIG='/usr/lib/softhsm/libsofthsm2.so|10004|APP|OPER|' ZUL_PIN="$(cat pin.txt)" \
 *       sign FILE [SIGNATURE_FILE [CERTIFICATE_FILE]]
 *
 * The signature is RSA PKCS#1 v1.5 over SHA-1 of the file; the receiver
 * verifies it with the certificate's public key, for example
 *   openssl base64 -d -A -in SIGNATURE_FILE -out sig.bin
 *   openssl base64 -d -A -in CERTIFICATE_FILE | openssl x509 -inform DER -pubkey -noout >pub.pem
 *   openssl dgst -sha1 -verify pub.pem -signature sig.bin FILE */
#include <stdio.h>
#include <stdlib.h>

#include "common.h"

int main(int argc, char** argv) {
  /* Base64 is 4 * ceil(k / 3) characters for a k-byte signature (172 for
   * RSA 1024, 344 for RSA 2048) and carries no terminating zero; this
   * capacity fits every key size the library signs with. */
  char signature[ZUL_SIGNATURE_TEXT_CAPACITY];
  uint32_t signature_length = sizeof signature;
  /* The certificate's Base64 text: up to 8000 characters. */
  static char certificate[8000];
  uint32_t certificate_length = sizeof certificate;
  const char* pin;
  char* data;
  uint32_t data_length, rc;
  int status = 1;

  if (argc < 2) {
    fprintf(stderr, "usage: sign FILE [SIGNATURE_FILE [CERTIFICATE_FILE]]\n");
    return 2;
  }
  data = example_read_file(argv[1], &data_length, 0);
  if (data == NULL) return 2;
  if (example_start(1) != ZUL_OK || (pin = example_pin()) == NULL) {
    free(data);
    return example_finish(1);
  }

  /* Selection word 1: the configuration with an RSA 1024 key. */
  rc = ZUL_AppSignData(1, pin, (const uint8_t*)data, data_length, signature, &signature_length);
  if (rc == ZUL_ERR_BASE64_BUFFER_TOO_SMALL) {
    fprintf(stderr, "the signature needs more than %lu characters\n",
            (unsigned long)sizeof signature);
  } else if (rc != ZUL_OK) {
    example_report("ZUL_AppSignData", rc);
  } else {
    printf("signature (%lu Base64 characters): %.*s\n", (unsigned long)signature_length,
           (int)signature_length, signature);
    status = argc > 2 ? example_write_file(argv[2], signature, signature_length) : 0;
  }

  /* The receiver needs the public key: the signing certificate, read
   * without a PIN. */
  if (status == 0 && argc > 3) {
    rc = ZUL_AppGetSignCert(1, certificate, &certificate_length);
    if (rc != ZUL_OK) {
      example_report("ZUL_AppGetSignCert", rc);
      status = 1;
    } else {
      status = example_write_file(argv[3], certificate, certificate_length);
    }
  }
  free(data);
  return example_finish(status);
}
