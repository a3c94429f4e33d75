// The named result codes of the public header: the library's own values,
// and the codes the exports really return in the situations they name.
#include <gtest/gtest.h>

#include "ROZEDORIVez.h"
#include "encoding/base64.h"
#include "interface/pack.h"
#include "log/errors.h"

namespace {

TEST(HeaderCodes, AgreeWithTheLibrarysConstants) {
  EXPECT_EQ(ZUL_OK, zul::kOk);
  EXPECT_EQ(ZUL_ERR_NO_CARD, zul::kErrNoCard);
  EXPECT_EQ(ZUL_ERR_NO_PROVIDER, zul::kErrNoProvider);
  EXPECT_EQ(ZUL_ERR_OBJECT_COUNT, zul::kErrObjectCount);
  EXPECT_EQ(ZUL_ERR_INPUT, zul::kErrInput);
  EXPECT_EQ(ZUL_ERR_BUFFER_TOO_SMALL, zul::kErrBufferTooSmall);
  EXPECT_EQ(ZUL_ERR_BASE64_BUFFER_TOO_SMALL, zul::UnderCategory(zul::kErrPemEncode, 2));
  EXPECT_EQ(ZUL_ERR_DEVICE_NUMBER_BUFFER_TOO_SMALL, zul::kErrInput);
  EXPECT_EQ(ZUL_ERR_MISMATCH, zul::kErrMismatch);
  EXPECT_EQ(ZUL_ERR_NOT_SUPPORTED, zul::kErrNotSupported);
  EXPECT_EQ(ZUL_ERR_LOGIN, zul::kErrLogin);
  EXPECT_EQ(ZUL_ERR_PIN_INCORRECT,
            zul::WithProviderValue(zul::kErrLogin, 0xA0));                      // CKR_PIN_INCORRECT
  EXPECT_EQ(ZUL_ERR_PIN_LOCKED, zul::WithProviderValue(zul::kErrLogin, 0xA4));  // CKR_PIN_LOCKED
  EXPECT_EQ(ZUL_ERR_OPEN_SESSION, zul::kErrOpenSession);
  EXPECT_EQ(ZUL_ERR_TOKEN_NOT_PRESENT, zul::WithProviderValue(zul::kErrOpenSession, 0xE0));
  EXPECT_EQ(ZUL_ERR_TOKEN_NOT_RECOGNIZED, zul::WithProviderValue(zul::kErrOpenSession, 0xE1));
}

// A provider value keeps its top bit beside the category: kErrSign with 0x80000001 must split back
// into kErrSign and the whole 0x80000001.
TEST(HeaderCodes, SplitGivesCategoryAndProviderValue) {
  struct Case {
    uint32_t code, category, detail;
  } cases[] = {
      {ZUL_ERR_PIN_LOCKED, ZUL_ERR_LOGIN, 0xA4},
      {zul::WithProviderValue(zul::kErrSign, 0x80000001UL), zul::kErrSign, 0x80000001u},
      {zul::WithProviderValue(zul::kErrObjectCount, 2), ZUL_ERR_OBJECT_COUNT, 2},
      {ZUL_ERR_BASE64_BUFFER_TOO_SMALL, zul::kErrPemEncode, 2},
      {ZUL_OK, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZUL_CODE_CATEGORY(c.code), c.category) << std::hex << c.code;
    EXPECT_EQ(ZUL_CODE_DETAIL(c.code), c.detail) << std::hex << c.code;
  }
}

// Codes the exports answer without a token.
TEST(HeaderCodes, ExportsAnswerTheNamedCodes) {
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  char text[64];
  uint32_t length;
  // Not initialised: no card, whatever the arguments.
  char number[4];
  uint32_t number_length = sizeof number, id = 0, cert_length = sizeof text;
  EXPECT_EQ(ZUL_AppLoginVerify(1, "0000", text, &cert_length, number, &number_length, &id),
            ZUL_ERR_NO_CARD);

  // The login check above runs in every build; a skip leaves the test here, so only the packing
  // checks depend on this value.
  if (zul::PackKeyValue() == nullptr) GTEST_SKIP() << "built without a key-derivation value";
  length = ZUL_PACK_CAPACITY(sizeof data) - 1;
  EXPECT_EQ(ZUL_AppPackData(data, sizeof data, text, &length), ZUL_ERR_BUFFER_TOO_SMALL);
  // The length is both input and output, so it is set again before the second call.
  length = ZUL_PACK_CAPACITY(sizeof data);
  EXPECT_EQ(ZUL_AppPackData(data, sizeof data, text, &length), ZUL_OK);
  EXPECT_EQ(length, 16u);
}

// The sizing macro is the encoder's exact length, and a capacity one short fails.
TEST(HeaderCodes, Base64LengthIsWhatTheEncoderWrites) {
  uint8_t data[400] = {};
  static char text[ZUL_SIGNATURE_TEXT_CAPACITY];
  // The lengths 1, 2 and 3 cover both padding widths and none, and 4 starts a second group, giving
  // 8 characters; 128 bytes give 172.
  for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 128u, 256u, 400u}) {
    uint32_t length = ZUL_BASE64_LENGTH(n);
    EXPECT_EQ(zul::Crypt_EncodePEMBlock(data, n, text, &length), ZUL_OK) << n;
    EXPECT_EQ(length, ZUL_BASE64_LENGTH(n)) << n;
    // An empty input has length 0, and one less would wrap to 0xFFFFFFFF instead of being too
    // small.
    if (n == 0) continue;
    length = ZUL_BASE64_LENGTH(n) - 1;
    EXPECT_EQ(zul::Crypt_EncodePEMBlock(data, n, text, &length), ZUL_ERR_BASE64_BUFFER_TOO_SMALL)
        << n;
  }
}

}  // namespace
