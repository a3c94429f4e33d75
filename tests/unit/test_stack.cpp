// Every export on a host thread with a 64 KiB stack, on the scripted
// provider: each call succeeds there and goes no deeper than the header's
// ZUL_STACK_USE_MAX. The figures are printed for each export.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "card_fixture.h"
#include "encoding/base64.h"
#include "small_stack.h"
#include "token/equipid.h"

namespace {

using zt::Bytes;
using zt::Pem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr size_t kThreadStack = 64 * 1024;
// Painted below the thread's first frame: more than the most allowed, less
// than the thread has.
constexpr size_t kPaint = 52 * 1024;
static_assert(ZUL_STACK_USE_MAX < kPaint && kPaint < kThreadStack, "stack test sizes");

uint32_t Size(const std::string& s) { return static_cast<uint32_t>(s.size()); }

// Runs `call` on a thread of 64 KiB; it must answer `want` and stay within
// the figure of the header. Sanitized builds keep far larger frames: there
// the call runs on a thread of 1 MiB and its depth is only printed.
void OnSmallStack(const char* name, const std::function<uint32_t()>& call, uint32_t want = 0) {
  uint32_t code = 0xFFFFFFFF;
  const size_t deepest =
      zt::DeepestStackUse(kSanitized ? 1024 * 1024 : kThreadStack, kPaint, [&] { code = call(); });
  EXPECT_EQ(code, want) << name;
  EXPECT_GT(deepest, 0u) << name;
  if (!kSanitized) {
    EXPECT_LE(deepest, size_t{ZUL_STACK_USE_MAX}) << name;
  }
  std::printf("%-20s %6zu bytes of stack\n", name, deepest);
}

using StackTest = zt::CardTest;
using StackLoginTest = zt::ExportTest;

TEST_F(StackTest, EveryExportRunsOnA64KiBThread) {
  const Bytes sign_cert = zt::CardFixture("sign_cert.der");
  AddCertificate("OPER&Cert2", sign_cert);
  const std::string config = Entry(ZUL_TEST_PROVIDER, "10001");
  const std::string log_dir = log_.path();

  OnSmallStack(
      "ZUL_InitLogFile", [&] { return ZUL_InitLogFile(log_dir.c_str()); }, 1);
  OnSmallStack("ZUL_DllInitialize", [&] { return ZUL_DllInitialize(config.c_str()); });
  OnSmallStack("ZUL_GetDllVersion", [] {
    char version[64];
    const uint32_t r = ZUL_GetDllVersion(version);
    return r == 0xFFFFFFFF ? 0 : r;  // a host without a version is no stack matter
  });
  OnSmallStack("ZUL_GetErrInfo", [] { return ZUL_GetErrInfo(0x270000)[0] != 0 ? 0u : 1u; });

  char text[8200];
  uint32_t text_length = sizeof text;
  OnSmallStack("ZUL_AppGetSignCert",
               [&] { return ZUL_AppGetSignCert(0x10001, text, &text_length); });
  const std::string cert_text(text, text_length);
  OnSmallStack("ZUL_AppSignData", [&] {
    const uint8_t data[100] = {1, 2, 3};
    char signature[ZUL_SIGNATURE_TEXT_CAPACITY];
    uint32_t length = sizeof signature;
    return ZUL_AppSignData(0x10001, kPin, data, sizeof data, signature, &length);
  });
  // The deepest of every item in every output form.
  OnSmallStack("ZUL_GetCertInfo", [&] {
    for (uint32_t item = 0; item < 100; ++item) {
      for (uint32_t form : {0u, 1u, 2u}) {
        uint8_t out[4096];
        uint32_t length = sizeof out;
        const uint32_t r =
            ZUL_GetCertInfo(cert_text.data(), Size(cert_text), item | (form << 16), out, &length);
        if (item == 27 && r != 0) return r;
      }
    }
    return 0u;
  });
  OnSmallStack("ZUL_AppPackData", [] {
    uint8_t data[1000] = {};
    char out[ZUL_PACK_CAPACITY(1000)];
    uint32_t length = sizeof out;
    return ZUL_AppPackData(data, sizeof data, out, &length);
  });
  // The inputs are read here: the test's file reading is no export's use.
  const std::string sign = Pem(sign_cert), enc = Pem(zt::CardFixture("enc_cert.der")),
                    ca = Pem(zt::CardFixture("ca_cert.der")),
                    kms = Pem(zt::CardFixture("kms_pub.der")),
                    envelope = Pem(zt::CardFixture("env2.der"));
  OnSmallStack("ZUL_AppWriteCard", [&] {
    return ZUL_AppWriteCard(0x10001, kPin, sign.data(), Size(sign), enc.data(), Size(enc),
                            ca.data(), Size(ca), kms.data(), Size(kms), envelope.data(),
                            Size(envelope));
  });
  OnSmallStack("ZUL_DllFinalize", [] { return ZUL_DllFinalize(); });
}

// The login proof and the equipment ID, on a token with the operator key, a
// certificate that carries a device number and an equipment-ID label.
TEST_F(StackLoginTest, LoginVerifyAndEquipmentIdRunOnA64KiBThread) {
  zt::TokenSetup setup;
  char label[32];
  const std::string serial = "0000000000000002";
  ASSERT_EQ(
      zul::MakeEquipmentIdLabel(sp_.path().c_str(), reinterpret_cast<const uint8_t*>(serial.data()),
                                "ZUL0001", 7, label),
      0u);
  setup.label.assign(label, sizeof label);
  setup.serial = serial;
  const CK_SLOT_ID slot = sp_.AddToken(setup);
  sp_.AddCertificate(slot, "OPER&Cert2", zt::ReadFile(zt::Fixture("login/plain.cert.der")));
  Bytes modulus, exponent;
  zt::KeyParts(zt::ReadFile(zt::Fixture("login/operator.key.der")), &modulus, &exponent);
  sp_.AddRsaPrivateKey(slot, "OPER&RSAKey2", modulus, exponent);
  Init(Entry(sp_.path(), "10001"));
  OnSmallStack("ZUL_AppLoginVerify", [] {
    char text[8200];
    uint32_t text_length = sizeof text;
    char number[ZUL_DEVICE_NUMBER_CAPACITY];
    uint32_t number_length = sizeof number;
    uint32_t algorithm_id = 0;
    return ZUL_AppLoginVerify(0x10000, "123456", text, &text_length, number, &number_length,
                              &algorithm_id);
  });
  OnSmallStack("ZUL_AppGetEquipID", [] {
    char id[ZUL_EQUIPMENT_ID_CAPACITY];
    uint32_t length = sizeof id;
    return ZUL_AppGetEquipID(id, &length);
  });
}

}  // namespace
