// ZUL_AppWriteCard: issues a card in one call. Decodes the certificates, the
// KMS key or certificate and the key envelope, logs in, rewrites the card,
// proves every certificate against its key pair and logs out.
#include <cstring>
#include <initializer_list>

#include "ROZEDORIVez.h"
#include "crypto/secure.h"
#include "encoding/base64.h"
#include "encoding/certinfo.h"
#include "interface/export_failure.h"
#include "interface/selection.h"
#include "log/errors.h"
#include "log/log.h"
#include "platform/platform.h"
#include "token/context.h"
#include "token/envelope.h"
#include "token/objects.h"
#include "token/rewrite.h"
#include "token/session.h"
#include "token/write.h"

namespace {

constexpr uint32_t kDerCapacity = 6000;
constexpr uint32_t kKmsKeyCapacity = 500;
constexpr uint32_t kEnvelopeCapacity = 3000;
// A bare 2048-bit RSAPublicKey is 270 bytes; anything longer is a certificate.
constexpr uint32_t kMaxBareKmsKey = 270;

const char kFunction[] = "ZUL_AppWriteCard";

// The decoded inputs with their lengths (capacities until decoded): too
// large for a small host thread's stack, so they live on the heap for the
// call.
struct Inputs {
  uint8_t ca[kDerCapacity], signing[kDerCapacity], encryption[kDerCapacity], kms[kDerCapacity];
  uint8_t kms_public[kKmsKeyCapacity];
  uint8_t sealed[kEnvelopeCapacity];
  uint32_t ca_length = kDerCapacity, signing_length = kDerCapacity;
  uint32_t encryption_length = kDerCapacity, kms_length = kDerCapacity;
  uint32_t kms_public_length = kKmsKeyCapacity;
  uint32_t sealed_length = kEnvelopeCapacity;
};

// One PEM input, where it is decoded to and the line its failure logs.
struct Decode {
  const char* text;
  uint32_t text_length;
  uint8_t* out;
  uint32_t* out_length;
  const char* message;
  bool kms_rule;  // the KMS key is taken from what this one decoded
};

// A short KMS object is a bare RSAPublicKey; a longer one a certificate that
// carries it.
zul::Result TakeKmsPublicKey(Inputs* in) {
  using namespace zul;
  if (in->kms_length <= kMaxBareKmsKey) {
    std::memcpy(in->kms_public, in->kms, in->kms_length);
    in->kms_public_length = in->kms_length;
    return kOk;
  }
  uint32_t number = 0;
  const Result r = Crypt_GetCertInfo(in->kms, in->kms_length, kItemPublicKey, &number,
                                     in->kms_public, &in->kms_public_length);
  if (r != kOk) WriteLog(kFunction, "Crypt_GetCertInfo", "从KMS证书中取公钥失败", r);
  return r;
}

}  // namespace

extern "C" ZUL_EXPORT uint32_t ZUL_CALL
ZUL_AppWriteCard(uint32_t algorithm, const char* pin, const char* sign_cert,
                 uint32_t sign_cert_length, const char* enc_cert, uint32_t enc_cert_length,
                 const char* ca_cert, uint32_t ca_cert_length, const char* kms_key,
                 uint32_t kms_key_length, const char* envelope, uint32_t envelope_length) noexcept {
  const zul::platform::ModuleGuard guard;
  using namespace zul;
  // An empty PIN goes to the provider (a PIN pad logs in that way), and an
  // empty text gets the decoder's answer at its own step.
  if (pin == nullptr || sign_cert == nullptr || enc_cert == nullptr || ca_cert == nullptr ||
      kms_key == nullptr || envelope == nullptr)
    return kErrInput;

  WipedBox<Inputs> inputs;
  if (!inputs) {
    WriteLog(kFunction, "malloc", "空间申请失败", kErrNoMemory);
    return kErrNoMemory;
  }
  Inputs& in = *inputs.get();
  // Decoded in this order, the KMS key taken out before the envelope.
  const Decode decodes[] = {
      {ca_cert, ca_cert_length, in.ca, &in.ca_length, "CA签名证书解PEM编码失败", false},
      {sign_cert, sign_cert_length, in.signing, &in.signing_length, "签名证书解PEM编码失败", false},
      {enc_cert, enc_cert_length, in.encryption, &in.encryption_length, "加密证书解PEM编码失败",
       false},
      {kms_key, kms_key_length, in.kms, &in.kms_length, "KMS公钥或证书解PEM编码失败", true},
      {envelope, envelope_length, in.sealed, &in.sealed_length, "私钥信封解PEM编码失败", false},
  };
  Result r;
  for (const Decode& d : decodes) {
    r = Crypt_DecodePEMBlock(d.text, d.text_length, d.out, d.out_length);
    if (r != kOk) {
      WriteLog(kFunction, "Crypt_DecodePEMBlock", d.message, r);
      return r;
    }
    if (d.kms_rule && (r = TakeKmsPublicKey(&in)) != kOk) return r;
  }

  SelectedAlgorithm = algorithm;
  // Before any successful initialisation there is no provider: no card, as
  // the other token exports answer.
  CryptContext* context = g_context_pointer;
  if (context == nullptr) {
    WriteLog(kFunction, "Crypt_OpenSessionLogin", "连接设备失败", kErrNoCard);
    return kErrNoCard;
  }
  r = Crypt_OpenSessionLogin(reinterpret_cast<const uint8_t*>(pin),
                             static_cast<uint32_t>(std::strlen(pin)), context);
  // Rewriting the card is guarded by the PIN the host passed: a login another
  // component made never saw it.
  if (r == kOk) r = RequireOwnLogin(context);
  if (r != kOk)
    return FailOpenStep(kFunction, context, "Crypt_OpenSessionLogin", "连接设备失败", r);

  // Labels of the five objects under the chosen container.
  const char* container = context->container_name;
  char cert0[kMaxLabelLength + 1], cert1[kMaxLabelLength + 1], cert2[kMaxLabelLength + 1];
  char key1[kMaxLabelLength + 1], key2[kMaxLabelLength + 1];
  const CardLabels labels = {
      {cert0, MakeLabel(container, kSuffixCaCert, cert0)},
      {cert1, MakeLabel(container, kSuffixEncryptionCert, cert1)},
      {cert2, MakeLabel(container, kSuffixSigningCert, cert2)},
      {key1, MakeLabel(container, kSuffixEncryptionKey, key1)},
      {key2, MakeLabel(container, kSuffixSigningKey, key2)},
  };
  for (const LabelSpan& label : {labels.ca_cert, labels.encryption_cert, labels.signing_cert,
                                 labels.encryption_key, labels.signing_key})
    if (label.length == 0)
      return FailOpenStep(kFunction, context, "Crypt_ReWriteCard", "制证写KEY失败", kErrInput);

  const CardMaterial material = {
      {in.ca, in.ca_length},           {in.encryption, in.encryption_length},
      {in.signing, in.signing_length}, {in.kms_public, in.kms_public_length},
      {in.sealed, in.sealed_length},   kEnvelopeFormat2,
  };
  r = Crypt_ReWriteCard(context, material, labels);
  if (r != kOk) return FailOpenStep(kFunction, context, "Crypt_ReWriteCard", "制证写KEY失败", r);
  r = Crypt_CertKeyCoVerify(context);
  if (r != kOk)
    return FailOpenStep(kFunction, context, "Crypt_CertKeyCoVerify", "验证证书和密钥对的一致性失败",
                        r);
  r = Crypt_WriteCardFinal(context);
  if (r != kOk)
    return FailOpenStep(kFunction, context, "Crypt_WriteCardFinal", "制证结束关闭KEY失败", r);
  return kOk;
}
