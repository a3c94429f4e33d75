// Operator login proof and equipment-ID exports. The login proof has the
// token sign a fresh random challenge and checks the signature in software
// against the token's own signing certificate, so a token that merely
// accepts the PIN but holds a foreign key is refused.
#include <cstring>

#include "ROZEDORIVez.h"
#include "crypto/digest.h"
#include "crypto/rsa.h"
#include "encoding/base64.h"
#include "encoding/certinfo.h"
#include "interface/export_failure.h"
#include "interface/selection.h"
#include "log/log.h"
#include "platform/platform.h"
#include "token/context.h"
#include "token/equipid.h"
#include "token/objects.h"
#include "token/session.h"

namespace zul {

namespace {

constexpr const char kLoginVerify[] = "ZUL_AppLoginVerify";
constexpr const char kGetEquipId[] = "ZUL_AppGetEquipID";

constexpr uint32_t kCertificateCapacity = 5000;
constexpr uint32_t kSignatureCapacity = 400;
constexpr uint32_t kDeviceNumberCapacity = 100;
constexpr uint32_t kChallengeLength = 47;

// Delivers the device number: a third character "-" marks a two-character
// prefix that is dropped. False when the caller's buffer cannot hold it
// with its terminator.
bool DeliverDeviceNumber(const uint8_t* number, uint32_t n, char* out, uint32_t* out_length) {
  uint32_t from = 0;
  if (n >= 3 && number[2] == '-') from = 3;
  const uint32_t length = n - from;
  if (*out_length < length + 1) return false;
  std::memcpy(out, number + from, length);
  out[length] = '\0';
  *out_length = length;
  return true;
}

}  // namespace

}  // namespace zul

using namespace zul;

extern "C" {

ZUL_EXPORT uint32_t ZUL_CALL ZUL_AppLoginVerify(uint32_t algorithm, const char* pin,
                                                char* certificate_text,
                                                uint32_t* certificate_text_length,
                                                char* device_number, uint32_t* device_number_length,
                                                uint32_t* algorithm_id) noexcept {
  const zul::platform::ModuleGuard guard;
  if (g_context_pointer == nullptr) {
    // Not initialised: no provider is loaded, so no card can be found.
    WriteLog(kLoginVerify, "Crypt_OpenSessionLogin", "登录失败", kErrNoCard);
    return kErrNoCard;
  }
  if (pin == nullptr || certificate_text == nullptr || certificate_text_length == nullptr ||
      device_number == nullptr || device_number_length == nullptr || algorithm_id == nullptr) {
    WriteLog(kLoginVerify, "输入错", "参数为空", kErrInput);
    return kErrInput;
  }
  CryptContext* context = g_context_pointer;
  SelectedAlgorithm = algorithm;

  // The host's PIN goes to the provider as it stands; no copy is made.
  Result r = Crypt_OpenSessionLogin(reinterpret_cast<const uint8_t*>(pin),
                                    static_cast<uint32_t>(std::strlen(pin)), context,
                                    SessionAccess::kReadIfProtected);
  if (r == kOk) r = RequireOwnLogin(context);
  if (r != kOk) return FailOpenStep(kLoginVerify, context, "Crypt_OpenSessionLogin", "登录失败", r);
  *algorithm_id = context->algorithm.word[0];

  char label[kMaxLabelLength + 1];
  uint8_t certificate[kCertificateCapacity];
  uint32_t certificate_length = sizeof certificate;
  uint32_t label_length = MakeLabel(context->container_name, kSuffixSigningCert, label);
  r = label_length == 0
          ? kErrInput
          : Crypt_GetCertificate(context, label, label_length, certificate, &certificate_length);
  if (r != kOk) return FailOpenStep(kLoginVerify, context, "Crypt_GetCertificate", "取证书失败", r);

  // The challenge must be unpredictable: a recorded signature is worthless
  // for any later call.
  uint8_t challenge[kChallengeLength];
  if (!platform::RandomBytes(challenge, sizeof challenge))
    return FailOpenStep(kLoginVerify, context, "RandomBytes", "产生随机数失败", kErrNotSupported);

  uint8_t signature[kSignatureCapacity];
  uint32_t signature_length = sizeof signature;
  label_length = MakeLabel(context->container_name, kSuffixSigningKey, label);
  r = label_length == 0 ? kErrInput
                        : Crypt_RsaSign(context, label, label_length, kDigestSha1, challenge,
                                        sizeof challenge, signature, &signature_length);
  if (r != kOk)
    return FailWithCleanup(kLoginVerify, context, Cleanup::kErrorFinalize, "Crypt_RsaSign",
                           "Crypt_DataSign", "操作员签名失败", r);

  r = Crypt_RsaVerifySign(certificate, certificate_length, kDigestSha1, challenge, sizeof challenge,
                          signature, signature_length);
  if (r != kOk)
    return FailWithCleanup(kLoginVerify, context, Cleanup::kLogoutClose, "Crypt_RsaVerifySign",
                           "Crypt_RsaVerifySign", "验证操作员签名失败", r);

  uint8_t number[kDeviceNumberCapacity] = {};
  uint32_t number_length = sizeof number;
  uint32_t unused = 0;
  r = Crypt_GetCertInfo(certificate, certificate_length, kItemDeviceNumber, &unused, number,
                        &number_length);
  // The item writes a terminator; a length that leaves it no room is not an answer.
  if (r == kOk && number_length >= sizeof number) r = kErrInput;
  if (r != kOk)
    return FailOpenStep(kLoginVerify, context, "Crypt_GetCertInfo", "从证书中获得设备号失败", r);
  if (!DeliverDeviceNumber(number, number_length, device_number, device_number_length))
    return FailWithCleanup(kLoginVerify, context, Cleanup::kErrorFinalize, "Crypt_GetCertInfo",
                           "输入错", "USBKEY设备号缓存区空间太小", kErrInput);

  r = Crypt_EncodePEMBlock(certificate, certificate_length, certificate_text,
                           certificate_text_length);
  if (r != kOk)
    return FailOpenStep(kLoginVerify, context, "Crypt_EncodePEMBlock", "证书PEM编码错误", r);

  r = Crypt_LogoutCloseSession(context);
  if (r != kOk)
    return FailOpenStep(kLoginVerify, context, "Crypt_LogoutCloseSession", "设备退出失败", r);
  return kOk;
}

ZUL_EXPORT uint32_t ZUL_CALL ZUL_AppGetEquipID(char* equipment_id,
                                               uint32_t* equipment_id_length) noexcept {
  const zul::platform::ModuleGuard guard;
  // Before initialisation no provider is loaded: the walk would find none.
  if (g_context_pointer == nullptr) {
    WriteLog(kGetEquipId, "Crypt_GetEquipmentID", "取KEY设备号失败", kErrNoCard);
    return kErrNoCard;
  }
  Result r = Crypt_GetEquipmentID(g_context_pointer, equipment_id, equipment_id_length, nullptr);
  if (r != kOk)
    return FailOpenStep(kGetEquipId, g_context_pointer, "Crypt_GetEquipmentID", "取KEY设备号失败",
                        r);
  return kOk;
}

}  // extern "C"
