// ZUL_AppSignData and ZUL_AppGetSignCert: sign with the token's signing key
// and read its signing certificate, each in one session of its own.
#include <cstring>

#include "ROZEDORIVez.h"
#include "crypto/digest.h"
#include "encoding/base64.h"
#include "interface/export_failure.h"
#include "interface/selection.h"
#include "log/errors.h"
#include "log/log.h"
#include "platform/platform.h"
#include "token/context.h"
#include "token/objects.h"
#include "token/session.h"

namespace {

using namespace zul;

// Signs data with a key on the token, or reads the matching certificate from it, and hands the
// result back as PEM text. Both exports hold the module guard throughout, store the requested
// algorithm for MERWAppSetValue, and work on the shared context behind g_context_pointer. Each
// then opens a session, addresses its object by a label built from the container name, closes the
// session and only then encodes. Token steps that fail return through FailOpenStep with the
// context; a missing context or an encoding error is logged directly.
constexpr uint32_t kSignatureCapacity = 400;
constexpr uint32_t kCertificateCapacity = 6000;

}  // namespace

extern "C" ZUL_EXPORT uint32_t ZUL_CALL ZUL_AppSignData(uint32_t algorithm, const char* pin,
                                                        const uint8_t* data, uint32_t data_length,
                                                        char* signature_text,
                                                        uint32_t* signature_text_length) noexcept {
  const zul::platform::ModuleGuard guard;
  static const char kWho[] = "ZUL_AppSignData";
  if (pin == nullptr || (data == nullptr && data_length != 0) || signature_text == nullptr ||
      signature_text_length == nullptr)
    return kErrInput;
  SelectedAlgorithm = algorithm;
  CryptContext* context = g_context_pointer;
  // Before any successful initialisation there is no provider to walk.
  if (context == nullptr) {
    WriteLog(kWho, "Crypt_OpenSessionLogin", "登录失败", kErrNoCard);
    return kErrNoCard;
  }

  // The host's PIN is handed to the provider in place; no copy is made.
  const uint32_t pin_length = static_cast<uint32_t>(std::strlen(pin));
  Result r = Crypt_OpenSessionLogin(reinterpret_cast<const uint8_t*>(pin), pin_length, context,
                                    SessionAccess::kReadIfProtected);
  if (r != kOk) return FailOpenStep(kWho, context, "Crypt_OpenSessionLogin", "登录失败", r);

  uint8_t signature[kSignatureCapacity];
  uint32_t signature_length = kSignatureCapacity;
  char label[kMaxLabelLength + 1];
  const uint32_t label_length = MakeLabel(context->container_name, kSuffixSigningKey, label);
  r = label_length == 0 ? kErrInput
                        : Crypt_RsaSign(context, label, label_length, kDigestSha1, data,
                                        data_length, signature, &signature_length);
  if (r != kOk) return FailOpenStep(kWho, context, "Crypt_RsaSign", "签名失败", r);

  r = Crypt_LogoutCloseSession(context);
  if (r != kOk) return FailOpenStep(kWho, context, "Crypt_LogoutCloseSession", "设备退出失败", r);

  r = Crypt_EncodePEMBlock(signature, signature_length, signature_text, signature_text_length);
  if (r != kOk) {
    WriteLog(kWho, "Crypt_EncodePEMBlock", "数据签名，PEM编码错误", r);
    return r;
  }
  return kOk;
}

extern "C" ZUL_EXPORT uint32_t ZUL_CALL ZUL_AppGetSignCert(
    uint32_t algorithm, char* certificate_text, uint32_t* certificate_text_length) noexcept {
  const zul::platform::ModuleGuard guard;
  static const char kWho[] = "ZUL_AppGetSignCert";
  if (certificate_text == nullptr || certificate_text_length == nullptr) return kErrInput;
  SelectedAlgorithm = algorithm;
  CryptContext* context = g_context_pointer;
  if (context == nullptr) {
    WriteLog(kWho, "Crypt_OpenSession", "初始化连接设备失败", kErrNoCard);
    return kErrNoCard;
  }

  // No PIN is taken and no login made, which is why this path ends with Crypt_CloseSession and not
  // with Crypt_LogoutCloseSession.
  Result r = Crypt_OpenSession(context);
  if (r != kOk) return FailOpenStep(kWho, context, "Crypt_OpenSession", "初始化连接设备失败", r);

  uint8_t certificate[kCertificateCapacity];
  // Holds the buffer's capacity going into Crypt_GetCertificate and is then used as the
  // certificate's length for the encoder.
  uint32_t certificate_length = kCertificateCapacity;
  char label[kMaxLabelLength + 1];
  const uint32_t label_length = MakeLabel(context->container_name, kSuffixSigningCert, label);
  r = label_length == 0
          ? kErrInput
          : Crypt_GetCertificate(context, label, label_length, certificate, &certificate_length);
  if (r != kOk)
    return FailOpenStep(kWho, context, "Crypt_GetCertificate", "从设备中取签名证书失败", r);

  r = Crypt_CloseSession(context);
  if (r != kOk) return FailOpenStep(kWho, context, "Crypt_CloseSession", "关闭设备失败", r);

  r = Crypt_EncodePEMBlock(certificate, certificate_length, certificate_text,
                           certificate_text_length);
  if (r != kOk) {
    WriteLog(kWho, "Crypt_EncodePEMBlock", "证书PEM编码错误", r);
    return r;
  }
  return kOk;
}
