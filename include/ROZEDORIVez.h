/**
 * @file ROZEDORIVez.h
 * @brief ROZEDORIVez: client-side PKI library for USB tokens reached through
 * PKCS#11 providers. The host-facing interface.
 *
 * @section conventions Conventions
 *
 * - Every function returns a 32-bit result code, 0 (#ZUL_OK) on success,
 *   except ZUL_InitLogFile() (its own three values) and ZUL_GetErrInfo() (a
 *   text). ZUL_GetErrInfo() turns any code into its text.
 * - Codes: bits 16..23 are the category (#ZUL_CODE_CATEGORY), the rest the
 *   detail (#ZUL_CODE_DETAIL): a provider's return value (CK_RV), an object
 *   count, or the low half of a lower layer's status. A failing PKCS#11
 *   call gives its category plus its CK_RV, e.g. `C_Login` answering
 *   CKR_PIN_INCORRECT (0xA0) gives 0x6100A0 (#ZUL_ERR_PIN_INCORRECT).
 * - Texts (PINs, names, certificate fields, error texts) are byte strings in
 *   code page 936 (GBK).
 * - Output buffers come with an in/out length: the capacity in bytes on
 *   entry, the length written on success. On failure neither the buffer
 *   nor the length is to be relied on.
 * - Base64 texts (certificates, signatures, key envelopes) are the standard
 *   alphabet with `=` padding in one unbroken run: no header lines, no
 *   line breaks. Base64 outputs are @b not zero-terminated; n bytes take
 *   4 * ceil(n / 3) characters. Base64 inputs are counted, not terminated.
 * - A failing operation writes one line to the daily log once a directory
 *   has been named with ZUL_InitLogFile().
 *
 * @section selection The selection word (`algorithm` argument)
 *
 * The token exports take a first argument, the selection word, that says
 * which configuration entry a session works with when several entries of
 * the configuration string name the same provider library (neighbouring
 * entries). The word is compared with each such entry's algorithm ID:
 * - 1 to 16: matches when bits 16..19 of the ID equal the word; 1, 2 and 3
 *   ask for RSA 1024, RSA 2048 and SM2 keys;
 * - 17 to 254: matches when bits 16..23 of the ID equal the word;
 * - 0 or 255 and more: matches only the very same ID (e.g. 0x10001).
 * Exactly one entry must match; none or several end the call with
 * 0x390000. A provider named by one entry only takes that entry whatever
 * the word. The word is kept until the next token export sets it again.
 *
 * @section threads Threads
 *
 * The token exports, ZUL_DllInitialize(), ZUL_DllFinalize() and
 * ZUL_InitLogFile() may be called from several threads: they take one
 * process-wide lock and run one at a time (the library has one token
 * context). ZUL_GetCertInfo() and ZUL_AppPackData() keep their state in
 * the call and run concurrently with anything; so does ZUL_GetDllVersion(),
 * which only reads the executable's version. ZUL_GetErrInfo() returns a
 * text of the calling thread, overwritten by that thread's next call.
 *
 * @section pins PINs and logins
 *
 * ZUL_AppSignData(), ZUL_AppWriteCard() and ZUL_AppLoginVerify() log in
 * with the PIN they are given. When another part of the host is logged in
 * to the token already (`C_Login` answers CKR_USER_ALREADY_LOGGED_IN), the
 * token never checks that PIN:
 * - ZUL_AppSignData() signs through that login, whatever the PIN (the host
 *   holds that login in its own process already), and leaves it in place;
 * - ZUL_AppWriteCard() and ZUL_AppLoginVerify() refuse it with 0x610100
 *   (#ZUL_ERR_LOGIN + CKR_USER_ALREADY_LOGGED_IN): rewriting the card and
 *   proving the operator both need the token to check this call's PIN.
 *
 * A login of the library's own ends with its session: when the logout
 * fails, the session is closed all the same (which ends the login unless
 * the host has another session on the token), the logout's code is
 * returned and the log says so. A session that cannot be closed either is
 * ended by the next token export before it does its own work.
 *
 * @section order Calling order
 *
 * ZUL_InitLogFile() (optional, first so that everything is logged), then
 * ZUL_DllInitialize() once, any number of operations, ZUL_DllFinalize().
 * ZUL_GetCertInfo(), ZUL_AppPackData(), ZUL_GetErrInfo(),
 * ZUL_GetDllVersion() and ZUL_InitLogFile() need no initialisation and no
 * token.
 */
#ifndef ROZEDORIVEZ_H
#define ROZEDORIVEZ_H

/* Compilers before Visual C++ 2010 have no <stdint.h>: the two widths the
 * interface uses are the compiler's own types, the same size on every
 * Windows compiler. */
#if defined(_MSC_VER) && _MSC_VER < 1600
typedef unsigned int uint32_t;
typedef unsigned char uint8_t;
#else
#include <stdint.h>
#endif

/** @name Version of the library
 * The build reads it from here: the DLL's version resource, the package
 * files and `zul version` all carry this number. @{ */
/** Major version: changes when an export changes incompatibly. */
#define ZUL_VERSION_MAJOR 1
/** Minor version: new functions, compatible. */
#define ZUL_VERSION_MINOR 0
/** Patch version: fixes only. */
#define ZUL_VERSION_PATCH 0
/** @} */

/** Calling convention of every export: `__stdcall` on Windows. */
#if defined(_WIN32)
#define ZUL_CALL __stdcall
#else
#define ZUL_CALL
#endif

/** Symbol visibility of the exports (the Windows DLL uses its export list). */
#if defined(_WIN32)
#define ZUL_EXPORT
#else
#define ZUL_EXPORT __attribute__((visibility("default")))
#endif

/** Marks the exports as throwing no C++ exception: no export lets one out.
 * Empty for C and for C++ before C++11. */
#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1900))
#define ZUL_NOEXCEPT noexcept
#else
#define ZUL_NOEXCEPT
#endif

/** @name Result codes a host branches on
 * Any other code is shown by ZUL_GetErrInfo(); the log says which step
 * raised it. @{ */
/** Success. */
#define ZUL_OK 0x00000000u
/** Mask of the category, bits 16..23. */
#define ZUL_ERR_CATEGORY_MASK 0x00FF0000u
/** The category of a code: the code with detail 0 (e.g. #ZUL_ERR_LOGIN). */
#define ZUL_CODE_CATEGORY(code) ((uint32_t)(code)&ZUL_ERR_CATEGORY_MASK)
/** The detail of a code: a provider's CK_RV (vendor values keep their high
 * bits), an object count, or a lower layer's status. */
#define ZUL_CODE_DETAIL(code) ((uint32_t)(code) & ~ZUL_ERR_CATEGORY_MASK)
/** No usable token: none inserted, none through the configured providers,
 * or the library not initialised. */
#define ZUL_ERR_NO_CARD 0x00100000u
/** No configured provider library could be loaded (ZUL_DllInitialize()). */
#define ZUL_ERR_NO_PROVIDER 0x00110000u
/** Category of an object search that did not find exactly one object; the
 * detail is the count found (0x220000: the object is missing, usually a
 * wrong container name in the configuration). */
#define ZUL_ERR_OBJECT_COUNT 0x00220000u
/** Input error: a null or empty argument, a malformed configuration. */
#define ZUL_ERR_INPUT 0x00270000u
/** Buffer too small, first form: the caller's buffer for packed text, a
 * certificate field (hexadecimal and raw forms) or the equipment ID. */
#define ZUL_ERR_BUFFER_TOO_SMALL 0x00290000u
/** Buffer too small, second form: the caller's buffer for a Base64 output
 * (signature, certificate, certificate field in Base64 form). */
#define ZUL_ERR_BASE64_BUFFER_TOO_SMALL 0x00050002u
/** Buffer too small, third form: the device number of
 * ZUL_AppLoginVerify() (the input-error code, logged as such). */
#define ZUL_ERR_DEVICE_NUMBER_BUFFER_TOO_SMALL ZUL_ERR_INPUT
/** Category of a failed signature or data comparison (e.g. the token's key
 * does not belong to its signing certificate). */
#define ZUL_ERR_MISMATCH 0x002A0000u
/** Not supported: this build carries no key material for the function. */
#define ZUL_ERR_NOT_SUPPORTED 0x003B0000u
/** Category of a failed `C_Login`; the detail is the provider's CK_RV. */
#define ZUL_ERR_LOGIN 0x00610000u
/** Wrong PIN (`C_Login` answered CKR_PIN_INCORRECT). */
#define ZUL_ERR_PIN_INCORRECT 0x006100A0u
/** PIN locked (`C_Login` answered CKR_PIN_LOCKED): the token must be
 * unblocked by its issuer. */
#define ZUL_ERR_PIN_LOCKED 0x006100A4u
/** Category of a session the provider would not open (`C_OpenSession`);
 * the detail is the provider's CK_RV. */
#define ZUL_ERR_OPEN_SESSION 0x00600000u
/** No token in the slot (`C_OpenSession` answered CKR_TOKEN_NOT_PRESENT). */
#define ZUL_ERR_TOKEN_NOT_PRESENT 0x006000E0u
/** A token the provider does not recognise, e.g. one not initialised
 * (`C_OpenSession` answered CKR_TOKEN_NOT_RECOGNIZED). */
#define ZUL_ERR_TOKEN_NOT_RECOGNIZED 0x006000E1u
/** @} */

/** @name Buffer sizes
 * Capacities a host cannot guess. @{ */
/** Characters of the Base64 text of @p n bytes: 4 * ceil(n / 3). */
#define ZUL_BASE64_LENGTH(n) (4u * (((uint32_t)(n) + 2u) / 3u))
/** A signature text capacity enough for every key the library signs with
 * (signatures of up to 400 bytes). */
#define ZUL_SIGNATURE_TEXT_CAPACITY ZUL_BASE64_LENGTH(400)
/** The smallest capacity ZUL_AppPackData() takes for @p n bytes of data:
 * greater than 2 * n + 32. */
#define ZUL_PACK_CAPACITY(n) (2u * (uint32_t)(n) + 33u)
/** A device number capacity that always suffices (ZUL_AppLoginVerify()). */
#define ZUL_DEVICE_NUMBER_CAPACITY 100u
/** An equipment ID capacity that always suffices (ZUL_AppGetEquipID()). */
#define ZUL_EQUIPMENT_ID_CAPACITY 16u
/** The most stack, in bytes, that any export uses (both products, the
 * provider's own use not counted): every export runs on a host thread with a
 * 64 KiB stack, such as CreateThread(NULL, 65536, ...,
 * STACK_SIZE_PARAM_IS_A_RESERVATION, NULL) makes, with room to spare. */
#define ZUL_STACK_USE_MAX (48u * 1024u)
/** @} */

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @brief Configures the providers and initialises the library.
 *
 * Parses the whole string first (nothing changes when an entry is
 * malformed), loads and initialises every named provider library. When the
 * library is already initialised it returns #ZUL_OK at once and ignores the
 * string: call ZUL_DllFinalize() first to change the configuration.
 *
 * @param configuration zero-terminated string (code page 936) of 1 to 48
 *        entries separated by `!`, each of five fields separated by `|`:
 *        `library|algorithm ID|application|container|tail`. The library is
 *        the provider's file name or path (5 to 63 characters, as the
 *        system loader takes it; a 32-bit host needs a 32-bit provider); the
 *        algorithm ID is hexadecimal (at least 5 characters, e.g. `10004`:
 *        bits 16..19 the key (1 RSA 1024, 2 RSA 2048, 3 SM2), bits 0..3 the
 *        symmetric algorithm, 1, 2 or 4); application and container are 1
 *        to 63 characters (the token's objects are labelled after the
 *        container, which may be at most 31); the tail is not interpreted
 *        and may be empty. Only read; not kept after the call.
 * @return #ZUL_OK; #ZUL_ERR_INPUT for a null string, a malformed entry or
 *         more than 48 entries (the log names the fault);
 *         #ZUL_ERR_NO_PROVIDER when no provider could be loaded (also for an
 *         empty string).
 * @note Needs no token. Serialised with the other token exports.
 */
ZUL_EXPORT uint32_t ZUL_CALL ZUL_DllInitialize(const char* configuration) ZUL_NOEXCEPT;

/**
 * @brief Finalises and unloads the providers.
 *
 * The library may be initialised again afterwards. Each provider's
 * `C_Finalize` is called (not that of a provider another part of the host
 * had initialised), but no provider library is ever unloaded: every one
 * the library has loaded stays mapped for the life of the process, since
 * some cannot be unloaded and loaded again in one process. The next
 * ZUL_DllInitialize() calls `C_Initialize` again on the same library. A
 * provider whose finalisation fails is logged and stays initialised; the
 * next ZUL_DllInitialize() takes it up again.
 *
 * @return #ZUL_OK in every case.
 * @note Serialised with the other token exports.
 */
ZUL_EXPORT uint32_t ZUL_CALL ZUL_DllFinalize(void) ZUL_NOEXCEPT;

/**
 * @brief The host executable's file version, as `a.b.c.d`.
 *
 * Reports the version of the program that started the process (its
 * VERSIONINFO resource on Windows; on Linux the note that
 * `ROZEDORIVEZ_HOST_VERSION` of host_version.h embeds), not the library's
 * own version (see #ZUL_VERSION_MAJOR).
 *
 * @param text out: at least 24 bytes; receives the zero-terminated version.
 *        Written only on success.
 * @return #ZUL_OK; 0xFFFFFFFF when the executable carries no version;
 *         0x280000 when working memory cannot be obtained; #ZUL_ERR_INPUT
 *         for a null buffer.
 * @note Needs no initialisation and no token.
 */
ZUL_EXPORT uint32_t ZUL_CALL ZUL_GetDllVersion(char* text) ZUL_NOEXCEPT;

/**
 * @brief Signs data with the token's signing key; the signature comes back
 * as Base64.
 *
 * Opens a session on the first free token, logs in with the PIN, signs the
 * SHA-1 digest of the data with the private key `<container>&RSAKey2`
 * (RSA PKCS#1 v1.5), logs out and closes.
 *
 * @param algorithm the selection word (see @ref selection).
 * @param pin the user PIN, zero-terminated; never logged or kept. A login
 *        another part of the host made is used instead (see @ref pins).
 * @param data the bytes to sign; may be null when @p data_length is 0.
 * @param data_length number of bytes of @p data; 0 signs the digest of
 *        nothing.
 * @param signature_text out: the signature as Base64, @b not
 *        zero-terminated. A k-byte key gives 4 * ceil(k / 3) characters: 172 for
 *        RSA 1024, 344 for RSA 2048; #ZUL_SIGNATURE_TEXT_CAPACITY (536)
 *        is enough for any key the library signs with.
 * @param signature_text_length in: capacity of @p signature_text in bytes;
 *        out: number of characters written.
 * @return #ZUL_OK; #ZUL_ERR_NO_CARD (no token, or not initialised);
 *         #ZUL_ERR_PIN_INCORRECT; #ZUL_ERR_PIN_LOCKED; other
 *         #ZUL_ERR_LOGIN codes; 0x220000 + n when the signing key is not
 *         found exactly once (#ZUL_ERR_OBJECT_COUNT); 0x390000 when the
 *         selection word matches no configuration or several;
 *         0x1c0000 when the signing key is not of the configured
 *         algorithm's size (refused before the token signs);
 *         0x730000 + CK_RV when the token refuses to sign, 0x730000 alone
 *         when its signature is not one block long;
 *         #ZUL_ERR_BASE64_BUFFER_TOO_SMALL (the session is already closed);
 *         #ZUL_ERR_INPUT for a null argument.
 * @note Needs ZUL_DllInitialize() and the token. Serialised.
 */
ZUL_EXPORT uint32_t ZUL_CALL ZUL_AppSignData(uint32_t algorithm, const char* pin,
                                             const uint8_t* data, uint32_t data_length,
                                             char* signature_text,
                                             uint32_t* signature_text_length) ZUL_NOEXCEPT;

/**
 * @brief Reads the token's signing certificate as Base64, without a PIN.
 *
 * Reads the certificate `<container>&Cert2` in a session without login.
 *
 * @param algorithm the selection word (see @ref selection).
 * @param certificate_text out: the DER certificate as Base64, @b not
 *        zero-terminated. Certificates of up to 6000 bytes are read, which
 *        take up to 8000 characters; a 2048-bit RSA certificate is usually
 *        1200 to 2000 characters.
 * @param certificate_text_length in: capacity in bytes; out: number of
 *        characters written.
 * @return #ZUL_OK; #ZUL_ERR_NO_CARD; 0x220000 + n when the certificate is
 *         not found exactly once (#ZUL_ERR_OBJECT_COUNT); 0x390000 (selection);
 *         0x600000 + CK_RV when no session can be opened; 0x30001 when
 *         the token's value is not one whole DER element;
 *         #ZUL_ERR_BASE64_BUFFER_TOO_SMALL; #ZUL_ERR_INPUT for a null
 *         argument.
 * @note Needs ZUL_DllInitialize() and the token. Serialised.
 */
ZUL_EXPORT uint32_t ZUL_CALL ZUL_AppGetSignCert(uint32_t algorithm, char* certificate_text,
                                                uint32_t* certificate_text_length) ZUL_NOEXCEPT;

/**
 * @brief Issues a card: certificates, the KMS-delivered encryption key pair
 * and the checks, in one call.
 *
 * The token must already hold the signing key pair `<container>&RSAKey2`
 * (made on the token). The call decodes all inputs first (a decoding
 * failure touches no token), logs in, clears every object of the container
 * except the signing certificate and key pair, writes the CA, encryption
 * and signing certificates, opens the key envelope with the signing key and
 * writes the encryption key pair, proves each certificate against its key
 * pair, and logs out. A token failure leaves whatever was already written:
 * call again with the same inputs to issue the card afresh.
 *
 * Every certificate and key input is Base64 (no header lines, no line
 * breaks, not zero-terminated) with its length in characters.
 *
 * @param algorithm the selection word (see @ref selection).
 * @param pin the user PIN, zero-terminated, not empty. A login another
 *        part of the host made is refused with 0x610100 (see @ref pins).
 * @param sign_cert the signing certificate (DER up to 6000 bytes).
 * @param sign_cert_length its number of characters.
 * @param enc_cert the encryption certificate (DER up to 6000 bytes).
 * @param enc_cert_length its number of characters.
 * @param ca_cert the CA's signing certificate (DER up to 6000 bytes).
 * @param ca_cert_length its number of characters.
 * @param kms_key the KMS's RSA public key (DER RSAPublicKey of at most 270
 *        bytes, i.e. RSA 1024 or 2048) or its certificate (anything longer).
 * @param kms_key_length its number of characters.
 * @param envelope the format-2 key envelope from the KMS (DER up to 3000
 *        bytes).
 * @param envelope_length its number of characters.
 * @return #ZUL_OK; #ZUL_ERR_INPUT for a null or empty argument; 0x4000C
 *         for a text that is not Base64 (line breaks and header lines
 *         included); 0x40002 for an input larger than its limit;
 *         #ZUL_ERR_NO_CARD; the login codes (#ZUL_ERR_PIN_INCORRECT,
 *         #ZUL_ERR_PIN_LOCKED, 0x610100 for another part's login, ...);
 *         0x390000 (selection); codes of the
 *         writing steps (e.g. 0x710000 + CK_RV for `C_CreateObject`,
 *         0x220000 + n when the signing key pair is missing, #ZUL_ERR_MISMATCH
 *         when the envelope's KMS signature or a certificate/key pair check
 *         fails); 0x280000 when working memory cannot be obtained; the log
 *         says which step.
 * @note Needs ZUL_DllInitialize() and the token. Serialised.
 */
ZUL_EXPORT uint32_t ZUL_CALL ZUL_AppWriteCard(uint32_t algorithm, const char* pin,
                                              const char* sign_cert, uint32_t sign_cert_length,
                                              const char* enc_cert, uint32_t enc_cert_length,
                                              const char* ca_cert, uint32_t ca_cert_length,
                                              const char* kms_key, uint32_t kms_key_length,
                                              const char* envelope,
                                              uint32_t envelope_length) ZUL_NOEXCEPT;

/** @name Certificate items of ZUL_GetCertInfo()
 * An item code is an item number (bits 0..9) combined with the flags below
 * by `|`, e.g. `ZUL_ITEM_SUBJECT_CN | ZUL_ITEM_UTF8 | ZUL_ITEM_FORM_HEX`.
 * Each item's text in backquotes is its name in `zul items` and
 * `zul certinfo --item`. Names are texts in code page 936 unless
 * #ZUL_ITEM_UTF8 is given; items marked bytes are binary. An item the
 * certificate lacks answers with length 0. @{ */
/** Mask of the item number in an item code, bits 0..9. */
#define ZUL_ITEM_NUMBER_MASK 0x3FFu
/** Flag: names (the issuer's and subject's attributes, alternative names,
 * extension strings) in UTF-8 instead of code page 936. */
#define ZUL_ITEM_UTF8 0x400u
/** Output form (bits 16..23): the answer's bytes as they are (0). */
#define ZUL_ITEM_FORM_RAW 0x000000u
/** Output form (bits 16..23): Base64, @b not zero-terminated. */
#define ZUL_ITEM_FORM_BASE64 0x010000u
/** Output form (bits 16..23): lowercase hexadecimal with a terminating zero. */
#define ZUL_ITEM_FORM_HEX 0x020000u
/** Serial form (bits 24..31, #ZUL_ITEM_SERIAL only): the serial's bytes. */
#define ZUL_ITEM_SERIAL_RAW 0x01000000u
/** Serial form (bits 24..31, #ZUL_ITEM_SERIAL only): uppercase hexadecimal.
 * Any other value, 0 included, gives lowercase hexadecimal. */
#define ZUL_ITEM_SERIAL_UPPER 0x02000000u
/** `serial`: the serial number, lowercase hexadecimal text unless a serial
 * form asks otherwise (#ZUL_ITEM_SERIAL_RAW, #ZUL_ITEM_SERIAL_UPPER). */
#define ZUL_ITEM_SERIAL 1u
/** `signature-algorithm`: the signature algorithm's name; empty when not recognised. */
#define ZUL_ITEM_SIGNATURE_ALGORITHM 2u
/** `signature-algorithm.again`: the same answer as #ZUL_ITEM_SIGNATURE_ALGORITHM. */
#define ZUL_ITEM_SIGNATURE_ALGORITHM_AGAIN 3u
/** `issuer.c`: the issuer's countryName. */
#define ZUL_ITEM_ISSUER_C 5u
/** `issuer.o`: the issuer's organizationName. */
#define ZUL_ITEM_ISSUER_O 6u
/** `issuer.ou`: the issuer's organizationalUnitName: every unit, joined by `||`. */
#define ZUL_ITEM_ISSUER_OU 7u
/** `issuer.st`: the issuer's stateOrProvinceName. */
#define ZUL_ITEM_ISSUER_ST 8u
/** `issuer.cn`: the issuer's commonName. */
#define ZUL_ITEM_ISSUER_CN 9u
/** `issuer.l`: the issuer's localityName. */
#define ZUL_ITEM_ISSUER_L 10u
/** `issuer.title`: the issuer's title. */
#define ZUL_ITEM_ISSUER_TITLE 11u
/** `issuer.surname`: the issuer's surname. */
#define ZUL_ITEM_ISSUER_SURNAME 12u
/** `issuer.givenname`: the issuer's givenName. */
#define ZUL_ITEM_ISSUER_GIVENNAME 13u
/** `issuer.email`: the issuer's emailAddress. */
#define ZUL_ITEM_ISSUER_EMAIL 15u
/** `issuer.postaladdress`: the issuer's postalAddress. */
#define ZUL_ITEM_ISSUER_POSTALADDRESS 16u
/** `issuer.pobox`: the issuer's postOfficeBox. */
#define ZUL_ITEM_ISSUER_POBOX 17u
/** `issuer.postalcode`: the issuer's postalCode. */
#define ZUL_ITEM_ISSUER_POSTALCODE 18u
/** `issuer.telephone`: the issuer's telephoneNumber. */
#define ZUL_ITEM_ISSUER_TELEPHONE 19u
/** `issuer.telex`: the issuer's telexNumber. */
#define ZUL_ITEM_ISSUER_TELEX 20u
/** `not-before`: the start of validity, YYYYMMDDHHMMSS. */
#define ZUL_ITEM_NOT_BEFORE 21u
/** `not-after`: the end of validity, YYYYMMDDHHMMSS. */
#define ZUL_ITEM_NOT_AFTER 22u
/** `subject.c`: the subject's countryName. */
#define ZUL_ITEM_SUBJECT_C 23u
/** `subject.o`: the subject's organizationName. */
#define ZUL_ITEM_SUBJECT_O 24u
/** `subject.ou`: the subject's organizationalUnitName: the first unit
 * (#ZUL_ITEM_SUBJECT_OU_AT() for each). */
#define ZUL_ITEM_SUBJECT_OU 25u
/** `subject.st`: the subject's stateOrProvinceName. */
#define ZUL_ITEM_SUBJECT_ST 26u
/** `subject.cn`: the subject's commonName. */
#define ZUL_ITEM_SUBJECT_CN 27u
/** `subject.l`: the subject's localityName. */
#define ZUL_ITEM_SUBJECT_L 28u
/** `subject.title`: the subject's title. */
#define ZUL_ITEM_SUBJECT_TITLE 29u
/** `subject.surname`: the subject's surname. */
#define ZUL_ITEM_SUBJECT_SURNAME 30u
/** `subject.givenname`: the subject's givenName. */
#define ZUL_ITEM_SUBJECT_GIVENNAME 31u
/** `subject.email`: the subject's emailAddress, or the alternative name's rfc822Name. */
#define ZUL_ITEM_SUBJECT_EMAIL 33u
/** `subject.postaladdress`: the subject's postalAddress. */
#define ZUL_ITEM_SUBJECT_POSTALADDRESS 34u
/** `subject.pobox`: the subject's postOfficeBox. */
#define ZUL_ITEM_SUBJECT_POBOX 35u
/** `subject.postalcode`: the subject's postalCode. */
#define ZUL_ITEM_SUBJECT_POSTALCODE 36u
/** `subject.telephone`: the subject's telephoneNumber. */
#define ZUL_ITEM_SUBJECT_TELEPHONE 37u
/** `subject.telex`: the subject's telexNumber. */
#define ZUL_ITEM_SUBJECT_TELEX 38u
/** `public-key`: the subject public key, DER (for RSA the RSAPublicKey); bytes. */
#define ZUL_ITEM_PUBLIC_KEY 39u
/** `public-key.again`: the same answer as #ZUL_ITEM_PUBLIC_KEY. */
#define ZUL_ITEM_PUBLIC_KEY_AGAIN 40u
/** `issuer-unique-id`: the issuerUniqueID; bytes. */
#define ZUL_ITEM_ISSUER_UNIQUE_ID 41u
/** `subject-unique-id`: the subjectUniqueID; bytes. */
#define ZUL_ITEM_SUBJECT_UNIQUE_ID 42u
/** `san.email`: the alternative name's rfc822Name, or the subject's emailAddress. */
#define ZUL_ITEM_SAN_EMAIL 43u
/** `crl-distribution-point`: the first CRL distribution point's name. */
#define ZUL_ITEM_CRL_DISTRIBUTION_POINT 45u
/** `1.3.6.1.4.1.5315.100.5.1`: extension 1.3.6.1.4.1.5315.100.5.1. */
#define ZUL_ITEM_OID_1_3_6_1_4_1_5315_100_5_1 52u
/** `1.3.6.1.4.1.5315.100.5.2`: extension 1.3.6.1.4.1.5315.100.5.2. */
#define ZUL_ITEM_OID_1_3_6_1_4_1_5315_100_5_2 53u
/** `1.3.6.1.4.1.5315.100.5.3`: extension 1.3.6.1.4.1.5315.100.5.3. */
#define ZUL_ITEM_OID_1_3_6_1_4_1_5315_100_5_3 54u
/** `1.3.6.1.4.1.5315.100.2.3`: extension 1.3.6.1.4.1.5315.100.2.3. */
#define ZUL_ITEM_OID_1_3_6_1_4_1_5315_100_2_3 55u
/** `1.3.6.1.4.1.5315.100.2.4`: extension 1.3.6.1.4.1.5315.100.2.4. */
#define ZUL_ITEM_OID_1_3_6_1_4_1_5315_100_2_4 57u
/** `san.dns`: the alternative name's dNSName values, joined by `;`. */
#define ZUL_ITEM_SAN_DNS 58u
/** `san.ip`: the alternative name's iPAddress, or extension 1.3.6.1.4.1.5315.100.5.5; bytes. */
#define ZUL_ITEM_SAN_IP 59u
/** `1.3.6.1.4.1.5315.100.5.6`: extension 1.3.6.1.4.1.5315.100.5.6. */
#define ZUL_ITEM_OID_1_3_6_1_4_1_5315_100_5_6 60u
/** `1.3.6.1.4.1.5315.100.5.8`: extension 1.3.6.1.4.1.5315.100.5.8. */
#define ZUL_ITEM_OID_1_3_6_1_4_1_5315_100_5_8 69u
/** `device-number`: the device number, extension 1.3.6.1.4.1.5315.100.5.9. */
#define ZUL_ITEM_DEVICE_NUMBER 70u
/** `1.3.6.1.4.1.5315.100.5.11`: extension 1.3.6.1.4.1.5315.100.5.11. */
#define ZUL_ITEM_OID_1_3_6_1_4_1_5315_100_5_11 71u
/** `1.3.6.1.4.1.5315.100.5.12`: extension 1.3.6.1.4.1.5315.100.5.12. */
#define ZUL_ITEM_OID_1_3_6_1_4_1_5315_100_5_12 72u
/** `1.3.6.1.4.1.5315.100.2.1`: extension 1.3.6.1.4.1.5315.100.2.1. */
#define ZUL_ITEM_OID_1_3_6_1_4_1_5315_100_2_1 74u
/** `authority-key-id`: the authority key identifier, 1 to 20 bytes. */
#define ZUL_ITEM_AUTHORITY_KEY_ID 75u
/** `subject-key-id`: the subject key identifier, 1 to 20 bytes. */
#define ZUL_ITEM_SUBJECT_KEY_ID 76u
/** `ocsp`: the first OCSP responder's URI. */
#define ZUL_ITEM_OCSP 77u
/** `ocsp.last`: the last of the later OCSP responders' URIs. */
#define ZUL_ITEM_OCSP_LAST 78u
/** `crl-distribution-point.last`: the last of the later CRL distribution points' names. */
#define ZUL_ITEM_CRL_DISTRIBUTION_POINT_LAST 79u
/** `1.2.86.11.7.1`: extension 1.2.86.11.7.1. */
#define ZUL_ITEM_OID_1_2_86_11_7_1 81u
/** `1.2.86.11.7.2`: extension 1.2.86.11.7.2. */
#define ZUL_ITEM_OID_1_2_86_11_7_2 82u
/** `1.2.86.11.7.3`: extension 1.2.86.11.7.3. */
#define ZUL_ITEM_OID_1_2_86_11_7_3 83u
/** `1.2.86.11.7.4`: extension 1.2.86.11.7.4. */
#define ZUL_ITEM_OID_1_2_86_11_7_4 84u
/** `1.2.86.11.7.5`: extension 1.2.86.11.7.5. */
#define ZUL_ITEM_OID_1_2_86_11_7_5 85u
/** `subject.serialnumber`: the subject's serialNumber. */
#define ZUL_ITEM_SUBJECT_SERIALNUMBER 88u
/** `subject.description`: the subject's description. */
#define ZUL_ITEM_SUBJECT_DESCRIPTION 89u
/** `2.16.840.1.113731.9`: extension 2.16.840.1.113731.9. */
#define ZUL_ITEM_OID_2_16_840_1_113731_9 100u
/** `2.16.840.1.113731.10`: extension 2.16.840.1.113731.10. */
#define ZUL_ITEM_OID_2_16_840_1_113731_10 101u
/** `2.16.840.1.113731.11`: extension 2.16.840.1.113731.11. */
#define ZUL_ITEM_OID_2_16_840_1_113731_11 102u
/** `2.16.840.1.113731.14`: extension 2.16.840.1.113731.14. */
#define ZUL_ITEM_OID_2_16_840_1_113731_14 103u
/** `2.16.840.1.113731.15`: extension 2.16.840.1.113731.15. */
#define ZUL_ITEM_OID_2_16_840_1_113731_15 104u
/** `2.16.840.1.113731.16`: extension 2.16.840.1.113731.16. */
#define ZUL_ITEM_OID_2_16_840_1_113731_16 105u
/** `2.16.840.1.113731.17`: extension 2.16.840.1.113731.17. */
#define ZUL_ITEM_OID_2_16_840_1_113731_17 106u
/** `2.16.840.1.113731.22`: extension 2.16.840.1.113731.22. */
#define ZUL_ITEM_OID_2_16_840_1_113731_22 107u
/** `2.16.840.1.113731.23`: extension 2.16.840.1.113731.23. */
#define ZUL_ITEM_OID_2_16_840_1_113731_23 108u
/** `2.16.840.1.113731.24`: extension 2.16.840.1.113731.24. */
#define ZUL_ITEM_OID_2_16_840_1_113731_24 109u
/** `2.16.840.1.113731.25`: extension 2.16.840.1.113731.25. */
#define ZUL_ITEM_OID_2_16_840_1_113731_25 110u
/** `2.16.840.1.113731.29`: extension 2.16.840.1.113731.29. */
#define ZUL_ITEM_OID_2_16_840_1_113731_29 111u
/** `san.uri`: the alternative name's uniformResourceIdentifier, or a 10-byte otherName's value. */
#define ZUL_ITEM_SAN_URI 112u
/** `ian.email`: the issuer alternative name's rfc822Name. */
#define ZUL_ITEM_IAN_EMAIL 113u
/** `ian.uri`: the issuer alternative name's uniformResourceIdentifier. */
#define ZUL_ITEM_IAN_URI 114u
/** `san.othername`: the value of an alternative name's otherName with a 9-byte type; bytes. */
#define ZUL_ITEM_SAN_OTHERNAME 116u
/** `subject.generationqualifier`: the subject's generationQualifier. */
#define ZUL_ITEM_SUBJECT_GENERATIONQUALIFIER 118u
/** `issuer.generationqualifier`: the issuer's generationQualifier. */
#define ZUL_ITEM_ISSUER_GENERATIONQUALIFIER 119u
/** `1.2.86.11.7.9`: extension 1.2.86.11.7.9. */
#define ZUL_ITEM_OID_1_2_86_11_7_9 131u
/** `1.2.86.11.7.11`: extension 1.2.86.11.7.11. */
#define ZUL_ITEM_OID_1_2_86_11_7_11 132u
/** `1.2.156.10260.4.1.1`: extension 1.2.156.10260.4.1.1: type digit and number. */
#define ZUL_ITEM_OID_1_2_156_10260_4_1_1 141u
/** `1.2.156.10260.4.1.2`: extension 1.2.156.10260.4.1.2. */
#define ZUL_ITEM_OID_1_2_156_10260_4_1_2 142u
/** `1.2.156.10260.4.1.4`: extension 1.2.156.10260.4.1.4. */
#define ZUL_ITEM_OID_1_2_156_10260_4_1_4 143u
/** `1.2.156.10260.4.1.3`: extension 1.2.156.10260.4.1.3. */
#define ZUL_ITEM_OID_1_2_156_10260_4_1_3 144u
/** `1.2.156.10260.4.1.5`: extension 1.2.156.10260.4.1.5. */
#define ZUL_ITEM_OID_1_2_156_10260_4_1_5 145u
/** `1.2.156.10260.4.1.1.type`: extension 1.2.156.10260.4.1.1: the type digit. */
#define ZUL_ITEM_OID_1_2_156_10260_4_1_1_TYPE 230u
/** `1.2.156.10260.4.1.1.number`: extension 1.2.156.10260.4.1.1: the number. */
#define ZUL_ITEM_OID_1_2_156_10260_4_1_1_NUMBER 231u

/** `subject.ou[i]`: the subject's i-th organizationalUnitName, i from 0 to
 * 31. */
#define ZUL_ITEM_SUBJECT_OU_AT(i) (220u + (uint32_t)(i))
/** `version`: answered only by a number, so empty through ZUL_GetCertInfo(). */
#define ZUL_ITEM_VERSION 0u
/** `key-usage`: answered only by a number, so empty through
 * ZUL_GetCertInfo(). */
#define ZUL_ITEM_KEY_USAGE 44u
/** `private-number`: answered only by a number (extension
 * 1.3.6.1.4.1.5315.100.2.2), so empty through ZUL_GetCertInfo(). */
#define ZUL_ITEM_PRIVATE_NUMBER 73u
/** `ca`: answered only by a number (basicConstraints cA), so empty through
 * ZUL_GetCertInfo(). */
#define ZUL_ITEM_CA 80u
/** `netscape-cert-type`: answered only by a number, so empty through
 * ZUL_GetCertInfo(). */
#define ZUL_ITEM_NETSCAPE_CERT_TYPE 86u
/** @} */

/**
 * @brief One field of a certificate given as Base64.
 *
 * @param cert_text the certificate as Base64 (no header lines, no line
 *        breaks; at most 8000 characters, a DER of at most 6000 bytes).
 * @param cert_text_length its number of characters (no terminator).
 * @param item the item code: bits 0..9 the item number (a `ZUL_ITEM_` name
 *        such as #ZUL_ITEM_SUBJECT_CN); bit 10 #ZUL_ITEM_UTF8 for names in
 *        UTF-8 instead of code page 936; bits 16..23 the output form,
 *        #ZUL_ITEM_FORM_BASE64 (1), #ZUL_ITEM_FORM_HEX (2), anything else
 *        raw; bits 24..31 for #ZUL_ITEM_SERIAL only the serial's form
 *        (#ZUL_ITEM_SERIAL_RAW, #ZUL_ITEM_SERIAL_UPPER, otherwise
 *        lowercase). Items whose answer is only a number (#ZUL_ITEM_VERSION,
 *        #ZUL_ITEM_KEY_USAGE, #ZUL_ITEM_PRIVATE_NUMBER, #ZUL_ITEM_CA,
 *        #ZUL_ITEM_NETSCAPE_CERT_TYPE) give an empty answer here.
 * @param out out: the answer. Raw form: the bytes, @b not zero-terminated,
 *        at most 1023. Hexadecimal form: 2n digits and a terminating zero,
 *        so the capacity must be at least 2n + 1. Base64 form: 4 * ceil(n / 3)
 *        characters, @b not zero-terminated.
 * @param out_length in: capacity of @p out in bytes; out: the answer's
 *        length (not counting the zero of the hexadecimal form). 0 when
 *        the certificate has no such field.
 * @return #ZUL_OK; 0x4000C for a text that is not Base64; 0x40002 for a
 *         certificate over 6000 bytes; 0x20000 + status for a certificate
 *         that cannot be read; #ZUL_ERR_BASE64_BUFFER_TOO_SMALL (Base64
 *         form); #ZUL_ERR_BUFFER_TOO_SMALL (hexadecimal and raw forms);
 *         #ZUL_ERR_INPUT for a null argument.
 * @note Needs no initialisation and no token; safe on any thread.
 */
ZUL_EXPORT uint32_t ZUL_CALL ZUL_GetCertInfo(const char* cert_text, uint32_t cert_text_length,
                                             uint32_t item, uint8_t* out,
                                             uint32_t* out_length) ZUL_NOEXCEPT;

/**
 * @brief Packs data for transport: IDEA ciphertext as lowercase hexadecimal.
 *
 * The key is derived from the build's key-derivation value; a party holding
 * the same value unpacks the text. The data is padded to a multiple of 8
 * bytes only when its length is not one already (8 - r bytes of value
 * 8 - r); the receiving side needs the original length to strip it.
 * Packing the same data twice gives the same text.
 *
 * @param data the bytes to pack; may be null when @p data_length is 0.
 * @param data_length their number.
 * @param out out: 2n hexadecimal characters followed by a terminating
 *        zero, where n is @p data_length rounded up to a multiple of 8.
 *        Nothing is written for empty data.
 * @param out_length in: capacity of @p out, which must be @b greater than
 *        2 * @p data_length + 32 (#ZUL_PACK_CAPACITY); out: 2n, the zero not counted.
 * @return #ZUL_OK; #ZUL_ERR_BUFFER_TOO_SMALL when the capacity is not
 *         greater than 2 * @p data_length + 32 (nothing written);
 *         #ZUL_ERR_NOT_SUPPORTED when the build has no key-derivation
 *         value; 0x280000 when working memory cannot be obtained;
 *         #ZUL_ERR_INPUT for a null argument.
 * @note Needs no initialisation and no token; safe on any thread.
 */
ZUL_EXPORT uint32_t ZUL_CALL ZUL_AppPackData(const uint8_t* data, uint32_t data_length, char* out,
                                             uint32_t* out_length) ZUL_NOEXCEPT;

/**
 * @brief Proves the operator's token and PIN, and returns the signing
 * certificate, its device number and the configuration's algorithm ID.
 *
 * The token signs a fresh random challenge with `<container>&RSAKey2`; the
 * signature is checked in software against `<container>&Cert2`, so a token
 * whose key does not belong to its certificate is refused. The check
 * compares the whole recovered block with the PKCS#1 v1.5 block of the
 * digest in its DigestInfo and with that of the bare digest (one of them
 * must match byte for byte): stricter than comparing the digest at the
 * block's end. ZUL_AppWriteCard() checks the KMS signature the same way.
 *
 * @param algorithm the selection word (see @ref selection).
 * @param pin the user PIN, zero-terminated; never logged or kept. A login
 *        another part of the host made is refused with 0x610100 (see
 *        @ref pins).
 * @param certificate_text out: the signing certificate as Base64, @b not
 *        zero-terminated (certificates of up to 5000 bytes, 6668 characters).
 * @param certificate_text_length in: capacity; out: characters written.
 * @param device_number out: the device number of the certificate
 *        (extension 1.3.6.1.4.1.5315.100.5.9), zero-terminated. When its
 *        third character is `-`, the two-character prefix and the `-` are
 *        dropped (`TM-ZUL0001` gives `ZUL0001`). #ZUL_DEVICE_NUMBER_CAPACITY
 *        always suffices.
 * @param device_number_length in: capacity, which must hold the number and
 *        its terminating zero (n - 2 for an n-character number with a
 *        prefix, n + 1 otherwise); out: its length, the zero not counted.
 * @param algorithm_id out: the algorithm ID of the configuration the
 *        session worked with; written once the login succeeded.
 * @return #ZUL_OK; #ZUL_ERR_NO_CARD; #ZUL_ERR_PIN_INCORRECT;
 *         #ZUL_ERR_PIN_LOCKED; other #ZUL_ERR_LOGIN codes (0x610100 when
 *         another part of the host is logged in to the token already: the
 *         token never checked this PIN, so the login is not proven);
 *         0x220000 + n when
 *         the certificate or key is not found exactly once; 0x390000
 *         (selection); #ZUL_ERR_MISMATCH when the token's key does not
 *         belong to its certificate;
 *         #ZUL_ERR_DEVICE_NUMBER_BUFFER_TOO_SMALL (0x270000) for a device
 *         number that does not fit; #ZUL_ERR_BASE64_BUFFER_TOO_SMALL for
 *         the certificate; #ZUL_ERR_INPUT for a null argument.
 * @note Needs ZUL_DllInitialize() and the token. Serialised.
 */
ZUL_EXPORT uint32_t ZUL_CALL ZUL_AppLoginVerify(uint32_t algorithm, const char* pin,
                                                char* certificate_text,
                                                uint32_t* certificate_text_length,
                                                char* device_number, uint32_t* device_number_length,
                                                uint32_t* algorithm_id) ZUL_NOEXCEPT;

/**
 * @brief The equipment ID of the first usable token, read without a PIN.
 *
 * The ID is the one the issuing system enciphered into the token's label
 * (1 to 16 letters and digits). No session is opened and the selection
 * word is not used.
 *
 * @param equipment_id out: the ID's characters, @b not zero-terminated;
 *        #ZUL_EQUIPMENT_ID_CAPACITY always suffices.
 * @param equipment_id_length in: capacity; out: number of characters.
 * @return #ZUL_OK; #ZUL_ERR_NO_CARD (no token carries an ID for its
 *         provider, or not initialised); 0x1B0000 for an ID block that is
 *         not valid; #ZUL_ERR_BUFFER_TOO_SMALL; #ZUL_ERR_INPUT for a null
 *         argument.
 * @note Needs ZUL_DllInitialize() and the token. Serialised.
 */
ZUL_EXPORT uint32_t ZUL_CALL ZUL_AppGetEquipID(char* equipment_id,
                                               uint32_t* equipment_id_length) ZUL_NOEXCEPT;

/**
 * @brief Names the directory of the daily log and purges old log files.
 *
 * Failures are logged to `<directory>/LOG/log_YYYYMMDD.txt` (one file a
 * day, code page 936 lines of the form `who` (then a full-width colon),
 * `step`, `message`, `-code-` (8 hexadecimal digits) and the local time). Files older than three
 * months are deleted. Until a call succeeds nothing is logged.
 *
 * @param directory zero-terminated path (code page 936); the `LOG`
 *        subdirectory and any missing parent are created.
 * @return Not a result code: 1 when the directory was set and old files
 *         purged; 0 when it could not be prepared (logging stays as it
 *         was); 0xFFFFFFFF when it was set but could not be listed (nothing
 *         purged).
 * @note Needs no initialisation. Serialised with the token exports.
 */
ZUL_EXPORT uint32_t ZUL_CALL ZUL_InitLogFile(const char* directory) ZUL_NOEXCEPT;

/**
 * @brief The text of a result code.
 *
 * @param code any 32-bit value.
 * @return A zero-terminated text in code page 936 (e.g. "[input error]" in Chinese
 *         for 0x270000), never null. The buffer belongs to the calling thread
 *         and is overwritten by that thread's next call: copy the text
 *         before calling again. It goes when its thread ends: the pointer is
 *         not valid after that, nor for another thread that outlives it.
 * @note Needs no initialisation; writes no log line.
 */
ZUL_EXPORT const char* ZUL_CALL ZUL_GetErrInfo(uint32_t code) ZUL_NOEXCEPT;

/** @name Function-pointer types
 * For hosts that load the library at run time (`LoadLibrary` and
 * `GetProcAddress` on Windows, `dlopen` and `dlsym` elsewhere); the names
 * are undecorated. @{ */
/** ZUL_DllInitialize() */
typedef uint32_t(ZUL_CALL* ZUL_DllInitialize_t)(const char* configuration);
/** ZUL_DllFinalize() */
typedef uint32_t(ZUL_CALL* ZUL_DllFinalize_t)(void);
/** ZUL_GetDllVersion() */
typedef uint32_t(ZUL_CALL* ZUL_GetDllVersion_t)(char* text);
/** ZUL_AppSignData() */
typedef uint32_t(ZUL_CALL* ZUL_AppSignData_t)(uint32_t algorithm, const char* pin,
                                              const uint8_t* data, uint32_t data_length,
                                              char* signature_text,
                                              uint32_t* signature_text_length);
/** ZUL_AppGetSignCert() */
typedef uint32_t(ZUL_CALL* ZUL_AppGetSignCert_t)(uint32_t algorithm, char* certificate_text,
                                                 uint32_t* certificate_text_length);
/** ZUL_AppWriteCard() */
typedef uint32_t(ZUL_CALL* ZUL_AppWriteCard_t)(uint32_t algorithm, const char* pin,
                                               const char* sign_cert, uint32_t sign_cert_length,
                                               const char* enc_cert, uint32_t enc_cert_length,
                                               const char* ca_cert, uint32_t ca_cert_length,
                                               const char* kms_key, uint32_t kms_key_length,
                                               const char* envelope, uint32_t envelope_length);
/** ZUL_GetCertInfo() */
typedef uint32_t(ZUL_CALL* ZUL_GetCertInfo_t)(const char* cert_text, uint32_t cert_text_length,
                                              uint32_t item, uint8_t* out, uint32_t* out_length);
/** ZUL_AppPackData() */
typedef uint32_t(ZUL_CALL* ZUL_AppPackData_t)(const uint8_t* data, uint32_t data_length, char* out,
                                              uint32_t* out_length);
/** ZUL_AppLoginVerify() */
typedef uint32_t(ZUL_CALL* ZUL_AppLoginVerify_t)(
    uint32_t algorithm, const char* pin, char* certificate_text, uint32_t* certificate_text_length,
    char* device_number, uint32_t* device_number_length, uint32_t* algorithm_id);
/** ZUL_AppGetEquipID() */
typedef uint32_t(ZUL_CALL* ZUL_AppGetEquipID_t)(char* equipment_id, uint32_t* equipment_id_length);
/** ZUL_InitLogFile() */
typedef uint32_t(ZUL_CALL* ZUL_InitLogFile_t)(const char* directory);
/** ZUL_GetErrInfo() */
typedef const char*(ZUL_CALL* ZUL_GetErrInfo_t)(uint32_t code);
/** @} */

#ifdef __cplusplus
}
#endif

#endif /* ROZEDORIVEZ_H */
