/* Reads the token's signing certificate (no PIN) and shows its fields, or
 * the fields of a certificate given as a Base64 file.
 *
 *   ZUL_CONFIG='...' certinfo            the token's signing certificate
 *   certinfo CERTIFICATE.b64              a file: no token, no initialisation
 *
 * Names are code page 936 from the library (ZUL_ITEM_UTF8 in the item would
 * ask for UTF-8 instead); the example converts them for the terminal. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common.h"

static const struct {
  uint32_t item;
  const char* name;
} kFields[] = {
    {ZUL_ITEM_SERIAL, "serial number"},        /* lowercase hexadecimal text */
    {ZUL_ITEM_ISSUER_CN, "issuer CN"},         /* names in code page 936 */
    {ZUL_ITEM_SUBJECT_O, "subject O"},         /* organizationName */
    {ZUL_ITEM_SUBJECT_CN, "subject CN"},       /* the commonName */
    {ZUL_ITEM_NOT_BEFORE, "not before"},       /* YYYYMMDDHHMMSS */
    {ZUL_ITEM_NOT_AFTER, "not after"},         /* YYYYMMDDHHMMSS */
    {ZUL_ITEM_DEVICE_NUMBER, "device number"}, /* extension 1.3.6.1.4.1.5315.100.5.9 */
};

int main(int argc, char** argv) {
  static char certificate[8000];
  uint32_t certificate_length = sizeof certificate;
  /* Raw answers are at most 1023 bytes and carry no terminating zero. */
  uint8_t field[1024];
  uint32_t field_length, rc;
  size_t i;

  if (argc > 1) {
    char* text = example_read_file(argv[1], &certificate_length, 1);
    if (text == NULL) return 2;
    if (certificate_length > sizeof certificate) {
      fprintf(stderr, "%s: more than %lu characters\n", argv[1], (unsigned long)sizeof certificate);
      free(text);
      return 2;
    }
    memcpy(certificate, text, certificate_length);
    free(text);
    example_start(0);
  } else {
    if (example_start(1) != ZUL_OK) return example_finish(1);
    rc = ZUL_AppGetSignCert(1, certificate, &certificate_length);
    ZUL_DllFinalize(); /* the fields need no token */
    if (rc != ZUL_OK) {
      example_report("ZUL_AppGetSignCert", rc);
      return 1;
    }
  }
  printf("certificate: %lu Base64 characters\n", (unsigned long)certificate_length);

  for (i = 0; i < sizeof kFields / sizeof kFields[0]; ++i) {
    field_length = sizeof field;
    rc = ZUL_GetCertInfo(certificate, certificate_length, kFields[i].item | ZUL_ITEM_FORM_RAW,
                         field, &field_length);
    if (rc != ZUL_OK) {
      example_report("ZUL_GetCertInfo", rc);
      return 1;
    }
    /* An empty answer: the certificate has no such field. */
    example_print(kFields[i].name, (const char*)field, field_length);
  }

  /* The public key (DER RSAPublicKey) as hexadecimal: 2n digits and a zero. */
  field_length = sizeof field;
  rc = ZUL_GetCertInfo(certificate, certificate_length, ZUL_ITEM_PUBLIC_KEY | ZUL_ITEM_FORM_HEX,
                       field, &field_length);
  if (rc == ZUL_ERR_BUFFER_TOO_SMALL) {
    /* A 2048-bit key is 270 bytes: 541 bytes of room; larger keys need more. */
    printf("public key: larger than %lu bytes\n", (unsigned long)(sizeof field - 1) / 2);
  } else if (rc != ZUL_OK) {
    example_report("ZUL_GetCertInfo", rc);
    return 1;
  } else {
    printf("public key: %lu bytes, %.16s...\n", (unsigned long)field_length / 2, (char*)field);
  }

  /* The subject key identifier as Base64: not zero-terminated. */
  field_length = sizeof field;
  rc = ZUL_GetCertInfo(certificate, certificate_length,
                       ZUL_ITEM_SUBJECT_KEY_ID | ZUL_ITEM_FORM_BASE64, field, &field_length);
  if (rc != ZUL_OK) {
    example_report("ZUL_GetCertInfo", rc);
    return 1;
  }
  printf("subject key id: %.*s\n", (int)field_length, (char*)field);
  return 0;
}
