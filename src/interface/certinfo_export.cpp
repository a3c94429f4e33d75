// ZUL_GetCertInfo: one field of a Base64 certificate, raw, as lowercase
// hexadecimal or as Base64. Needs no initialisation and no token.
#include <cstring>

#include "ROZEDORIVez.h"
#include "encoding/base64.h"
#include "encoding/certinfo.h"
#include "encoding/hex.h"
#include "log/errors.h"
#include "log/log.h"

// The items the library reads itself carry the public names' numbers.
static_assert(zul::kItemPublicKey == ZUL_ITEM_PUBLIC_KEY, "public key item");
static_assert(zul::kItemDeviceNumber == ZUL_ITEM_DEVICE_NUMBER, "device number item");
static_assert(zul::kItemSubjectKeyId == ZUL_ITEM_SUBJECT_KEY_ID, "subject key identifier item");

namespace {

constexpr uint32_t kCertCapacity = zul::kScratchCertLength;  // DER of at most 8000 characters
constexpr uint32_t kAnswerCapacity = 1024;
// Bits 12, 13 and 15..23 are not passed on: they carry the output mode here.
constexpr uint32_t kItemBitsPassed = 0xFF004FFF;
constexpr uint32_t kModeBase64 = 1;
constexpr uint32_t kModeHex = 2;

const char kFunction[] = "ZUL_GetCertInfo";

}  // namespace

extern "C" ZUL_EXPORT uint32_t ZUL_CALL ZUL_GetCertInfo(const char* cert_text,
                                                        uint32_t cert_text_length, uint32_t item,
                                                        uint8_t* out,
                                                        uint32_t* out_length) noexcept {
  using namespace zul;
  if (cert_text == nullptr || out == nullptr || out_length == nullptr) return kErrInput;

  // Certificate and answer share one work buffer; the answer follows the DER.
  uint8_t work[kCertCapacity + kAnswerCapacity + 1];
  uint8_t* cert = work;
  uint8_t* answer = work + kCertCapacity;

  uint32_t cert_length = kCertCapacity;
  Result r = Crypt_DecodePEMBlock(cert_text, cert_text_length, cert, &cert_length);
  if (r != 0) {
    WriteLog(kFunction, "Crypt_DecodePEMBlock", "证书PEM解码失败", r);
    return r;
  }

  uint32_t number = 0;
  uint32_t n = kAnswerCapacity;
  // Only the answer's n bytes are read, so the answer buffer needs no zero-fill.
  r = GetCertInfoScratch(cert, cert_length, item & kItemBitsPassed, &number, answer, &n);
  if (r != 0) {
    WriteLog(kFunction, "Crypt_GetCertInfo", "取证书信息失败", r);
    return r;
  }
  answer[n] = 0;

  switch ((item >> 16) & 0xFF) {
    case kModeBase64:
      r = Crypt_EncodePEMBlock(answer, n, reinterpret_cast<char*>(out), out_length);
      if (r != 0) {
        WriteLog(kFunction, "Crypt_EncodePEMBlock", "证书信息PEM编码失败", r);
        return r;
      }
      return 0;
    case kModeHex: {
      if (n == 0) {
        *out_length = 0;
        return 0;
      }
      if (*out_length < 2 * n + 1) return kErrBufferTooSmall;
      WriteHexLower(answer, n, reinterpret_cast<char*>(out));
      out[2 * n] = 0;
      *out_length = 2 * n;
      return 0;
    }
    default:
      // Raw bytes, unterminated; the capacity is checked like the hex form's.
      if (n > *out_length) return kErrBufferTooSmall;
      std::memcpy(out, answer, n);
      *out_length = n;
      return 0;
  }
}
