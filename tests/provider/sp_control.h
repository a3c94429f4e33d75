/* Control interface of the scripted PKCS#11 provider.
 *
 * The provider module exports C_GetFunctionList and SP_GetControl. A test
 * loads the module by the same path the library under test uses, so both
 * reach the same instance: the test scripts slots, tokens and objects, sets
 * results and faults, and reads back the journal of every Cryptoki call.
 *
 * Plain C structures and function pointers only. Pointers handed out by the
 * provider (journal entries, object attributes) stay valid until the next
 * call into the provider.
 */
#ifndef SP_CONTROL_H_
#define SP_CONTROL_H_

#include "token/cryptoki.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SP_CONTROL_VERSION 2UL

/* Returned by AddSlot on failure. */
#define SP_BAD_SLOT (~0UL)
/* SetReportedSlotCount: report the real slots again. */
#define SP_REAL_SLOT_COUNT (~0UL)
/* SP_Call.capacity when the length pointer was null. */
#define SP_NO_LENGTH (~0UL)

/* Vendor-defined symmetric key types and mechanism understood by the
 * provider: SMS4 in electronic-codebook form, for tests only. */
#define SP_CKK_VENDOR_A 0x80000001UL
#define SP_CKK_VENDOR_B 0x8000000BUL
#define SP_CKK_VENDOR_C 0x00000401UL
#define SP_CKM_VENDOR_ECB 0x80000002UL

/* SetResult: which operation's scripted answer. */
#define SP_OP_SIGN 1UL
#define SP_OP_DECRYPT 2UL

/* SetRsaMode. */
#define SP_RSA_AUTO 0UL     /* raw RSA when the key holds modulus and private exponent */
#define SP_RSA_SCRIPTED 1UL /* always answer with the scripted result */
#define SP_RSA_REAL 2UL     /* always raw RSA; a key without the values fails */

/* Misbehaviours of a provider that breaks the rules (SetMisbehaviour). */
#define SP_MB_NONE 0UL
/* C_OpenSession answers CKR_OK and handle 0, which names the session it opened. */
#define SP_MB_ZERO_SESSION 1UL
/* A token arrives between the two calls of C_GetSlotList: the count leaves
 * out the last present slot, the list has it. */
#define SP_MB_SLOT_LIST_GROWS 2UL
/* Every length the provider reports (attribute values, signatures,
 * plaintexts) is 0xFFFFFFFF, with CKR_OK. */
#define SP_MB_HUGE_LENGTHS 3UL
/* C_FindObjects reports `value` objects found, whatever its room. */
#define SP_MB_FOUND_COUNT 4UL

/* Login state of a token (LoginState). */
#define SP_LOGGED_OUT 0UL
#define SP_LOGGED_IN_USER 1UL
#define SP_LOGGED_IN_SO 2UL

typedef struct SP_TokenSetup {
  const CK_BYTE* label; /* up to 32 bytes, blank padded by the provider */
  CK_ULONG label_length;
  const CK_BYTE* serial; /* up to 16 bytes, blank padded */
  CK_ULONG serial_length;
  const CK_BYTE* user_pin;
  CK_ULONG user_pin_length;
  const CK_BYTE* so_pin; /* null: SO login always fails with CKR_PIN_INCORRECT */
  CK_ULONG so_pin_length;
  CK_BBOOL token_present;
  CK_BBOOL pin_locked;
  /* Wrong user PINs in a row that lock the PIN; 0 never locks. */
  CK_ULONG max_pin_tries;
  /* Token flags left out of C_GetTokenInfo (CKF_TOKEN_INITIALIZED,
   * CKF_USER_PIN_INITIALIZED). */
  CK_FLAGS missing_flags;
  /* CKF_WRITE_PROTECTED: a read-write C_OpenSession answers
   * CKR_TOKEN_WRITE_PROTECTED. */
  CK_BBOOL write_protected;
} SP_TokenSetup;

typedef struct SP_Attr {
  CK_ATTRIBUTE_TYPE type;
  const CK_BYTE* value;  /* null when the caller passed no buffer */
  CK_ULONG length;       /* ulValueLen as passed */
  CK_ULONG value_length; /* bytes at `value` */
} SP_Attr;

/* One Cryptoki call as the provider saw it. Fields a function has no use
 * for are 0. */
typedef struct SP_Call {
  const char* function; /* "C_Sign" */
  CK_RV rv;             /* what the call returned */
  CK_ULONG handle;      /* session handle, or slot ID for slot functions */
  CK_ULONG object;      /* object or key handle; the new handle of C_OpenSession
                           and C_CreateObject */
  CK_ULONG mechanism;   /* mechanism type of the *Init calls */
  /* C_Initialize: 1 when arguments were passed; C_GetSlotList: tokenPresent;
   * C_OpenSession: flags; C_Login: user type; C_FindObjects: maximum count;
   * *Init with a mechanism: ulParameterLen (SP_NO_LENGTH for a parameter
   * pointer with length 0). */
  CK_ULONG arg;
  /* C_OpenSession: 1 for pApplication, 2 for Notify, when not null. */
  CK_ULONG arg2;
  CK_ULONG capacity; /* *pulLength on entry, or SP_NO_LENGTH */
  CK_ULONG produced; /* *pulLength on return; C_FindObjects: the count found */
  CK_BBOOL output_null;
  const CK_BYTE* data; /* input bytes: PIN, data, ciphertext part */
  CK_ULONG data_length;
  /* Template of object and search calls; for C_GetAttributeValue the
   * lengths passed and the values returned. */
  const SP_Attr* attrs;
  CK_ULONG attr_count;
} SP_Call;

typedef struct SP_Control {
  CK_ULONG version;
  /* Back to the freshly loaded state: not initialised, no slots, objects,
   * faults or results, an empty journal and zero counters. */
  void (*Reset)(void);

  /* Slots and tokens. Slot IDs are assigned by the provider. */
  CK_SLOT_ID (*AddSlot)(const SP_TokenSetup* setup);
  CK_RV (*SetTokenPresent)(CK_SLOT_ID slot, CK_BBOOL present);
  CK_RV (*SetPinLocked)(CK_SLOT_ID slot, CK_BBOOL locked);
  /* C_GetSlotList reports this many slots (the real ones first, then IDs of
   * slots that do not exist); SP_REAL_SLOT_COUNT ends it. */
  void (*SetReportedSlotCount)(CK_ULONG count);
  CK_ULONG (*SessionCount)(CK_SLOT_ID slot);
  CK_ULONG (*LoginState)(CK_SLOT_ID slot);
  CK_BBOOL (*IsInitialized)(void);

  /* Token objects, outside any session. 0 on failure. */
  CK_OBJECT_HANDLE (*AddObject)(CK_SLOT_ID slot, const CK_ATTRIBUTE* attrs, CK_ULONG count);
  /* Every object of the slot, token and session objects, in creation order;
   * returns the count, writes at most `capacity` handles. */
  CK_ULONG (*ListObjects)(CK_SLOT_ID slot, CK_OBJECT_HANDLE* out, CK_ULONG capacity);
  CK_RV (*GetObject)(CK_OBJECT_HANDLE object, const SP_Attr** attrs, CK_ULONG* count);

  /* Scripted answers of C_Sign and C_Decrypt (SP_OP_*). Without one the
   * operation answers with its input. */
  void (*SetResult)(CK_ULONG operation, const CK_BYTE* data, CK_ULONG length);
  void (*SetRsaMode)(CK_ULONG mode);

  /* The nth call (1 = the next one) of `function` from now on returns `rv`
   * without any effect; with `from_then_on` every call from the nth on. */
  void (*SetFault)(const char* function, CK_ULONG nth, CK_RV rv, CK_BBOOL from_then_on);
  void (*ClearFaults)(void);

  CK_ULONG (*JournalSize)(void);
  const SP_Call* (*JournalEntry)(CK_ULONG index);
  void (*ClearJournal)(void);
  /* Calls of `function` since the last Reset, journal cleared or not. */
  CK_ULONG (*CallCount)(const char* function);

  /* Turns one SP_MB_* misbehaviour on (with its value) or, with value 0, off. */
  void (*SetMisbehaviour)(CK_ULONG behaviour, CK_ULONG value);
  /* C_GetFunctionList hands out a list whose entry `function` ("C_Sign") is
   * null; null or "" (and Reset) hands out the whole list again. */
  void (*SetMissingEntry)(const char* function);
} SP_Control;

typedef const SP_Control* (*SP_GetControl_t)(void);

#ifdef __cplusplus
}
#endif

#endif /* SP_CONTROL_H_ */
