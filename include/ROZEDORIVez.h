/* ROZEDORIVez: client-side PKI library for USB tokens reached through
 * PKCS#11 providers. Host-facing interface.
 *
 * Every function returns a 32-bit result code (0 = success) unless noted;
 * ZUL_GetErrInfo turns a code into its text. Texts are code page 936 (GBK).
 * Buffers come with an in/out length: capacity on entry, bytes written on
 * return. The exports are not thread-safe: call them one at a time. */
#ifndef ROZEDORIVEZ_H
#define ROZEDORIVEZ_H

#include <stdint.h>

/* Version of the library. The build reads it from here: the DLL's version
 * resource, the package files and `zul version` all carry this number. */
#define ZUL_VERSION_MAJOR 1
#define ZUL_VERSION_MINOR 0
#define ZUL_VERSION_PATCH 0

#if defined(_WIN32)
#define ZUL_CALL __stdcall
#else
#define ZUL_CALL
#endif

#if defined(_WIN32)
#define ZUL_EXPORT
#else
#define ZUL_EXPORT __attribute__((visibility("default")))
#endif

/* No export lets a C++ exception out; C++ hosts see that in the type. */
#ifdef __cplusplus
#define ZUL_NOEXCEPT noexcept
#else
#define ZUL_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Lifecycle: configure providers ("lib|algid|app|container|tail!..."). */
ZUL_EXPORT uint32_t ZUL_CALL ZUL_DllInitialize(const char* configuration) ZUL_NOEXCEPT;
ZUL_EXPORT uint32_t ZUL_CALL ZUL_DllFinalize(void) ZUL_NOEXCEPT;
/* Host executable's file version as "a.b.c.d"; `text` holds 24 bytes or more. */
ZUL_EXPORT uint32_t ZUL_CALL ZUL_GetDllVersion(char* text) ZUL_NOEXCEPT;

/* Signing with the token's signing key; the signature comes back as Base64. */
ZUL_EXPORT uint32_t ZUL_CALL ZUL_AppSignData(uint32_t algorithm, const char* pin,
                                             const uint8_t* data, uint32_t data_length,
                                             char* signature_text,
                                             uint32_t* signature_text_length) ZUL_NOEXCEPT;
/* The signing certificate as Base64, without a PIN. */
ZUL_EXPORT uint32_t ZUL_CALL ZUL_AppGetSignCert(uint32_t algorithm, char* certificate_text,
                                                uint32_t* certificate_text_length) ZUL_NOEXCEPT;

/* Card issuing: certificates, KMS key or certificate and key envelope as Base64. */
ZUL_EXPORT uint32_t ZUL_CALL ZUL_AppWriteCard(uint32_t algorithm, const char* pin,
                                              const char* sign_cert, uint32_t sign_cert_length,
                                              const char* enc_cert, uint32_t enc_cert_length,
                                              const char* ca_cert, uint32_t ca_cert_length,
                                              const char* kms_key, uint32_t kms_key_length,
                                              const char* envelope,
                                              uint32_t envelope_length) ZUL_NOEXCEPT;

/* Any field of a Base64 certificate; bits 16..23 of `item` select the output
 * form (1 Base64, 2 lowercase hexadecimal, otherwise raw). */
ZUL_EXPORT uint32_t ZUL_CALL ZUL_GetCertInfo(const char* cert_text, uint32_t cert_text_length,
                                             uint32_t item, uint8_t* out,
                                             uint32_t* out_length) ZUL_NOEXCEPT;

/* Packs data for transport: IDEA ciphertext as lowercase hexadecimal. */
ZUL_EXPORT uint32_t ZUL_CALL ZUL_AppPackData(const uint8_t* data, uint32_t data_length, char* out,
                                             uint32_t* out_length) ZUL_NOEXCEPT;

/* Proves the operator's token and PIN; returns the signing certificate, the
 * device number written in it and the configuration's algorithm ID. */
ZUL_EXPORT uint32_t ZUL_CALL ZUL_AppLoginVerify(uint32_t algorithm, const char* pin,
                                                char* certificate_text,
                                                uint32_t* certificate_text_length,
                                                char* device_number, uint32_t* device_number_length,
                                                uint32_t* algorithm_id) ZUL_NOEXCEPT;
/* The token's equipment ID (no terminating zero). */
ZUL_EXPORT uint32_t ZUL_CALL ZUL_AppGetEquipID(char* equipment_id,
                                               uint32_t* equipment_id_length) ZUL_NOEXCEPT;

/* Daily log in <directory>/LOG/. 1 = set, 0 = not set, 0xFFFFFFFF = set, not purged. */
ZUL_EXPORT uint32_t ZUL_CALL ZUL_InitLogFile(const char* directory) ZUL_NOEXCEPT;
/* Text of a result code; the buffer is shared and overwritten by the next call. */
ZUL_EXPORT const char* ZUL_CALL ZUL_GetErrInfo(uint32_t code) ZUL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* ROZEDORIVEZ_H */
