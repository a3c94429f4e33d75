// Our Cryptoki constants checked against an independent declaration of the
// same interface, the pkcs11t.h that NSS installs: every constant both
// define must have the same value, at compile time. Our declaration lives in
// a namespace of its own here, so that both sets of types can be seen side
// by side; the macros are captured as values and undefined before the other
// header is read. The list of names is generated from our header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace ours {
#include "token/cryptoki.h"
}  // namespace ours

#define ZUL_CAPTURE(name) constexpr unsigned long long ours_##name = (name);
#define ZUL_NAMES_PASS 1
namespace captured {
#include "cryptoki_names.inc"
}  // namespace captured
#undef ZUL_NAMES_PASS
#define ZUL_NAMES_PASS 2
#include "cryptoki_names.inc"
#undef ZUL_NAMES_PASS

#include <pkcs11t.h>

namespace {

#define ZUL_COMPARE(name)                                                             \
  static_assert(captured::ours_##name == static_cast<unsigned long long>(name), #name \
                " is "                                                                \
                "different");
#define ZUL_NAMES_PASS 3
#include "cryptoki_names.inc"
#undef ZUL_NAMES_PASS

// The same sizes and places for the structures both declare.
#define ZUL_SAME_SIZE(type) static_assert(sizeof(ours::type) == sizeof(::type), #type);
ZUL_SAME_SIZE(CK_VERSION)
ZUL_SAME_SIZE(CK_INFO)
ZUL_SAME_SIZE(CK_SLOT_INFO)
ZUL_SAME_SIZE(CK_TOKEN_INFO)
ZUL_SAME_SIZE(CK_SESSION_INFO)
ZUL_SAME_SIZE(CK_ATTRIBUTE)
ZUL_SAME_SIZE(CK_DATE)
ZUL_SAME_SIZE(CK_MECHANISM)
ZUL_SAME_SIZE(CK_MECHANISM_INFO)
#define ZUL_SAME_PLACE(type, field) \
  static_assert(offsetof(ours::type, field) == offsetof(::type, field), #type "." #field);
ZUL_SAME_PLACE(CK_TOKEN_INFO, flags)
ZUL_SAME_PLACE(CK_TOKEN_INFO, ulMaxSessionCount)
ZUL_SAME_PLACE(CK_TOKEN_INFO, hardwareVersion)
ZUL_SAME_PLACE(CK_TOKEN_INFO, utcTime)
ZUL_SAME_PLACE(CK_ATTRIBUTE, pValue)
ZUL_SAME_PLACE(CK_ATTRIBUTE, ulValueLen)
ZUL_SAME_PLACE(CK_MECHANISM, ulParameterLen)
ZUL_SAME_PLACE(CK_SESSION_INFO, ulDeviceError)
// NSS adds a field of its own before pReserved: only the standard ones.
ZUL_SAME_PLACE(CK_C_INITIALIZE_ARGS, UnlockMutex)
ZUL_SAME_PLACE(CK_C_INITIALIZE_ARGS, flags)

// The names compared above.
const char* const kCompared[] = {
#define ZUL_NAMES_PASS 4
#include "cryptoki_names.inc"
#undef ZUL_NAMES_PASS
};

// The comparison covers the constants the library relies on: a name list
// that came out empty, or a header that lost them, would pass silently.
TEST(CryptokiNss, TheComparedNamesIncludeEveryKindOfConstant) {
  const char* const kExpected[] = {
      "CKR_OK",
      "CKR_PIN_INCORRECT",
      "CKR_CRYPTOKI_ALREADY_INITIALIZED",
      "CKA_CLASS",
      "CKA_LABEL",
      "CKA_MODULUS",
      "CKA_WRAP_TEMPLATE",
      "CKO_PRIVATE_KEY",
      "CKK_RSA",
      "CKM_RSA_PKCS",
      "CKM_RSA_X_509",
      "CKF_RW_SESSION",
      "CKF_SERIAL_SESSION",
      "CKF_TOKEN_PRESENT",
      "CKU_USER",
      "CKC_X_509",
      "CK_UNAVAILABLE_INFORMATION",
      "CKR_VENDOR_DEFINED",
  };
  const auto begin = std::begin(kCompared), end = std::end(kCompared);
  for (const char* name : kExpected) {
    EXPECT_NE(std::find_if(begin, end, [&](const char* n) { return std::string(n) == name; }), end)
        << name << " was not compared";
  }
}

}  // namespace
