// Layout of the Cryptoki declarations as the providers of each product's
// platform lay them out: 32-bit Windows with one-byte packing, Linux x86_64
// with natural alignment.
#include <gtest/gtest.h>

#include <cstddef>

#include "token/cryptoki.h"

namespace {

// The two products this project builds.
constexpr bool kWindows32 = sizeof(void*) == 4 && sizeof(CK_ULONG) == 4;
// The CK_ULONG size matters as well as the pointer size: 64-bit Windows has 8-byte pointers but a
// 4-byte unsigned long, so it matches neither model.
constexpr bool kLinux64 = sizeof(void*) == 8 && sizeof(CK_ULONG) == 8;
// Pick falls back to the Linux number whenever kWindows32 is false, so any third model has to stop
// the build here.
static_assert(kWindows32 || kLinux64, "unexpected platform model");

constexpr size_t Pick(size_t windows, size_t linux) { return kWindows32 ? windows : linux; }
// Entry points are pointers of this size. Entry(3) is 2 + 3 * 4 = 14 on Windows and 8 + 3 * 8 = 32
// on Linux.
constexpr size_t kPtr = sizeof(void*);

// Offset of the n-th entry point (0-based) after the version.
constexpr size_t Entry(size_t n) { return Pick(2, 8) + n * kPtr; }

// These two bytes are why the first entry point sits at 2 when packed; natural alignment pads them
// to 8.
static_assert(sizeof(CK_VERSION) == 2);
static_assert(offsetof(CK_FUNCTION_LIST, version) == 0);
// Callers reach a provider's functions through these positions, so a member missing or added in
// the declaration would make every later call land on the wrong function.
static_assert(offsetof(CK_FUNCTION_LIST, C_Initialize) == Entry(0));
static_assert(offsetof(CK_FUNCTION_LIST, C_GetFunctionList) == Entry(3));
static_assert(offsetof(CK_FUNCTION_LIST, C_GetTokenInfo) == Entry(6));
static_assert(offsetof(CK_FUNCTION_LIST, C_OpenSession) == Entry(12));
static_assert(offsetof(CK_FUNCTION_LIST, C_Login) == Entry(18));
static_assert(offsetof(CK_FUNCTION_LIST, C_CreateObject) == Entry(20));
static_assert(offsetof(CK_FUNCTION_LIST, C_GetAttributeValue) == Entry(24));
static_assert(offsetof(CK_FUNCTION_LIST, C_FindObjects) == Entry(27));
static_assert(offsetof(CK_FUNCTION_LIST, C_DecryptInit) == Entry(33));
static_assert(offsetof(CK_FUNCTION_LIST, C_DecryptFinal) == Entry(36));
static_assert(offsetof(CK_FUNCTION_LIST, C_SignInit) == Entry(42));
static_assert(offsetof(CK_FUNCTION_LIST, C_Sign) == Entry(43));
static_assert(offsetof(CK_FUNCTION_LIST, C_GenerateKeyPair) == Entry(59));
static_assert(offsetof(CK_FUNCTION_LIST, C_GenerateRandom) == Entry(64));
static_assert(offsetof(CK_FUNCTION_LIST, C_WaitForSlotEvent) == Entry(67));
// C_WaitForSlotEvent, index 67, is the last of 68 pointers, which gives 274 or 552 bytes.
static_assert(sizeof(CK_FUNCTION_LIST) == Pick(2 + 68 * 4, 8 + 68 * 8));

static_assert(sizeof(CK_INFO) == Pick(72, 88));
// A 2-byte version and 32 characters come first, so flags is at 34 packed and moves up to 40 for
// an 8-byte CK_ULONG.
static_assert(offsetof(CK_INFO, flags) == Pick(34, 40));
static_assert(offsetof(CK_INFO, libraryVersion) == Pick(70, 80));
static_assert(sizeof(CK_SLOT_INFO) == Pick(104, 112));
// 64 and 32 characters make 96, already a multiple of 8, so both platforms agree.
static_assert(offsetof(CK_SLOT_INFO, flags) == 96);
static_assert(sizeof(CK_TOKEN_INFO) == Pick(160, 208));
static_assert(offsetof(CK_TOKEN_INFO, serialNumber) == 80);
static_assert(offsetof(CK_TOKEN_INFO, flags) == 96);
// Ten CK_ULONGs lie between the start of flags at 96 and this one: 96 + 10 * 4 = 136, or 96 + 10 *
// 8 = 176.
static_assert(offsetof(CK_TOKEN_INFO, ulFreePrivateMemory) == Pick(136, 176));
static_assert(offsetof(CK_TOKEN_INFO, hardwareVersion) == Pick(140, 184));
// The two 2-byte versions need no padding between them, so utcTime follows 4 bytes after
// hardwareVersion. On Linux it ends at 204, and tail padding makes the 208 above.
static_assert(offsetof(CK_TOKEN_INFO, utcTime) == Pick(144, 188));
static_assert(sizeof(CK_SESSION_INFO) == Pick(16, 32));
static_assert(sizeof(CK_ATTRIBUTE) == Pick(12, 24));
static_assert(offsetof(CK_ATTRIBUTE, ulValueLen) == Pick(8, 16));
static_assert(sizeof(CK_MECHANISM) == Pick(12, 24));
static_assert(sizeof(CK_MECHANISM_INFO) == Pick(12, 24));
static_assert(sizeof(CK_C_INITIALIZE_ARGS) == Pick(24, 48));
// Four callback pointers come before flags: 4 * 4 or 4 * 8.
static_assert(offsetof(CK_C_INITIALIZE_ARGS, flags) == Pick(16, 32));
// Characters only, so neither packing nor alignment changes it.
static_assert(sizeof(CK_DATE) == 8);

TEST(Cryptoki, ConstantsMatchTheStandard) {
  struct Case {
    const char* name;
    CK_ULONG value, expected;
  };
  // Numbers are unique only within a family: CKF_RW_SESSION and CKF_OS_LOCKING_OK are both 2
  // because they belong to different flags fields.
  const Case cases[] = {
      {"CKR_OK", CKR_OK, 0x0},
      {"CKR_ARGUMENTS_BAD", CKR_ARGUMENTS_BAD, 0x7},
      {"CKR_FUNCTION_NOT_SUPPORTED", CKR_FUNCTION_NOT_SUPPORTED, 0x54},
      {"CKR_KEY_HANDLE_INVALID", CKR_KEY_HANDLE_INVALID, 0x60},
      {"CKR_OBJECT_HANDLE_INVALID", CKR_OBJECT_HANDLE_INVALID, 0x82},
      {"CKR_OPERATION_NOT_INITIALIZED", CKR_OPERATION_NOT_INITIALIZED, 0x91},
      {"CKR_PIN_INCORRECT", CKR_PIN_INCORRECT, 0xA0},
      {"CKR_PIN_LOCKED", CKR_PIN_LOCKED, 0xA4},
      {"CKR_SESSION_HANDLE_INVALID", CKR_SESSION_HANDLE_INVALID, 0xB3},
      {"CKR_USER_ALREADY_LOGGED_IN", CKR_USER_ALREADY_LOGGED_IN, 0x100},
      {"CKR_USER_NOT_LOGGED_IN", CKR_USER_NOT_LOGGED_IN, 0x101},
      {"CKR_BUFFER_TOO_SMALL", CKR_BUFFER_TOO_SMALL, 0x150},
      {"CKR_CRYPTOKI_NOT_INITIALIZED", CKR_CRYPTOKI_NOT_INITIALIZED, 0x190},
      {"CKR_CRYPTOKI_ALREADY_INITIALIZED", CKR_CRYPTOKI_ALREADY_INITIALIZED, 0x191},
      {"CKR_FUNCTION_REJECTED", CKR_FUNCTION_REJECTED, 0x200},
      {"CKA_LABEL", CKA_LABEL, 0x3},
      {"CKA_VALUE", CKA_VALUE, 0x11},
      {"CKA_CERTIFICATE_TYPE", CKA_CERTIFICATE_TYPE, 0x80},
      {"CKA_KEY_TYPE", CKA_KEY_TYPE, 0x100},
      {"CKA_ID", CKA_ID, 0x102},
      {"CKA_SIGN", CKA_SIGN, 0x108},
      {"CKA_MODULUS", CKA_MODULUS, 0x120},
      {"CKA_PRIVATE_EXPONENT", CKA_PRIVATE_EXPONENT, 0x123},
      {"CKA_COEFFICIENT", CKA_COEFFICIENT, 0x128},
      {"CKA_WRAP_TEMPLATE", CKA_WRAP_TEMPLATE, 0x40000211},
      {"CKO_PRIVATE_KEY", CKO_PRIVATE_KEY, 3},
      {"CKO_SECRET_KEY", CKO_SECRET_KEY, 4},
      {"CKK_IDEA", CKK_IDEA, 0x1A},
      {"CKK_AES", CKK_AES, 0x1F},
      {"CKM_RSA_PKCS", CKM_RSA_PKCS, 1},
      {"CKM_RSA_X_509", CKM_RSA_X_509, 3},
      {"CKM_SHA1_RSA_PKCS", CKM_SHA1_RSA_PKCS, 6},
      {"CKM_SHA256", CKM_SHA256, 0x250},
      {"CKF_TOKEN_PRESENT", CKF_TOKEN_PRESENT, 1},
      {"CKF_RW_SESSION", CKF_RW_SESSION, 2},
      {"CKF_SERIAL_SESSION", CKF_SERIAL_SESSION, 4},
      {"CKF_USER_PIN_LOCKED", CKF_USER_PIN_LOCKED, 0x40000},
      {"CKF_OS_LOCKING_OK", CKF_OS_LOCKING_OK, 2},
      {"CKU_USER", CKU_USER, 1},
      {"CKS_RW_USER_FUNCTIONS", CKS_RW_USER_FUNCTIONS, 3},
      {"CKR_VENDOR_DEFINED", CKR_VENDOR_DEFINED, 0x80000000},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
}

TEST(Cryptoki, SpecialValuesFillTheUlong) {
  // The value has to be as wide as CK_ULONG: 0xFFFFFFFF widened to 64 bits would leave the upper
  // half zero and fail the comparison on Linux.
  const CK_ULONG unavailable = CK_UNAVAILABLE_INFORMATION;
  EXPECT_EQ(unavailable, ~static_cast<CK_ULONG>(0));
  EXPECT_EQ(static_cast<CK_ULONG>(CK_INVALID_HANDLE), 0u);
  EXPECT_EQ(CK_TRUE, 1);
  EXPECT_EQ(CK_FALSE, 0);
}

}  // namespace
