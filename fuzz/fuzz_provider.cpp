// The token exports on whatever a provider answers: the scripted provider
// (tests/provider) is given tokens, token information, objects with any
// attribute values, a slot list with slots that do not exist and failing
// calls, all from the input; then one export runs on it. Whatever the
// answers, the export leaves no session open and its answer fits the
// caller's buffer; a certificate handed out is the one on the token.
//
// Input, after the path byte (fuzz_paths.h):
//   byte 0  the export (low two bits: equipment ID, signing certificate,
//           login proof, signing); bit 2 a wrong PIN; bit 3 the equipment ID
//           from the serial number; bits 4-5 the sign mode (SP_RSA_*)
//   byte 1  the capacity of the answer, in units of 8 bytes
//   byte 2  the slots the slot list reports (0xFF: the real ones)
//   faults  a count byte (at most 3), each: function, nth call, answer
//   tokens  a count byte (at most 3), each: a flags byte (bit 0 absent,
//           bit 1 PIN locked), label and serial number (a length byte and
//           the bytes), an object count byte (at most 6) and the objects:
//           a kind byte (low two bits the class; bits 2-4 the label:
//           Cert0, Cert1, Cert2, RSAKey1, RSAKey2, or raw bytes for 5 to 7;
//           bit 5 without the certificate or key type), a raw label when
//           asked for, then an attribute count byte (at most 4), each: type,
//           a two-byte length and the value
//   rest    the scripted signature (a length byte and the bytes), then the
//           data to sign
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ROZEDORIVez.h"
#include "encoding/base64.h"
#include "fuzz_paths.h"
#include "fuzz_token.h"
#include "token/equipid.h"
#include "token/objects.h"
#include "token/provider_table.h"

namespace {

constexpr char kContainer[] = "OPER";
constexpr char kPin[] = "123456";

const char* const kFunctions[] = {
    "C_GetSlotList",     "C_GetTokenInfo", "C_OpenSession",      "C_Login",
    "C_FindObjectsInit", "C_FindObjects",  "C_FindObjectsFinal", "C_GetAttributeValue",
    "C_SignInit",        "C_Sign",         "C_Logout",           "C_CloseSession"};
constexpr size_t kClosingFunctions = 2;  // the last two

const CK_RV kAnswers[] = {CKR_GENERAL_ERROR,
                          CKR_BUFFER_TOO_SMALL,
                          CKR_SESSION_HANDLE_INVALID,
                          CKR_DEVICE_REMOVED,
                          CKR_TOKEN_NOT_PRESENT,
                          CKR_USER_NOT_LOGGED_IN,
                          CKR_PIN_INCORRECT,
                          CKR_DEVICE_ERROR,
                          CKR_ARGUMENTS_BAD,
                          CKR_FUNCTION_NOT_SUPPORTED,
                          CKR_OK};

const CK_ATTRIBUTE_TYPE kTypes[] = {
    CKA_VALUE, CKA_MODULUS,  CKA_PRIVATE_EXPONENT, CKA_PUBLIC_EXPONENT, CKA_ID,   CKA_LABEL,
    CKA_CLASS, CKA_KEY_TYPE, CKA_CERTIFICATE_TYPE, CKA_PRIVATE,         CKA_SIGN, CKA_SUBJECT};

const CK_OBJECT_CLASS kClasses[] = {CKO_CERTIFICATE, CKO_PRIVATE_KEY, CKO_PUBLIC_KEY, CKO_DATA};
const char* const kSuffixes[] = {zul::kSuffixCaCert, zul::kSuffixEncryptionCert,
                                 zul::kSuffixSigningCert, zul::kSuffixEncryptionKey,
                                 zul::kSuffixSigningKey};

std::vector<uint8_t> Ulong(CK_ULONG v) {
  std::vector<uint8_t> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

struct Attribute {
  CK_ATTRIBUTE_TYPE type;
  std::vector<uint8_t> value;
};

// Adds one scripted object to `slot`. A signing certificate of the
// container that the library would find without logging in is counted in
// `*signing_certs` (one with a privacy flag of its own counts twice, so that
// no answer is expected) and its value kept in `*signing_value`.
void AddObject(const SP_Control& control, CK_SLOT_ID slot, zt::Script* in, int* signing_certs,
               std::vector<uint8_t>* signing_value) {
  const uint8_t kind = in->Byte();
  const CK_OBJECT_CLASS object_class = kClasses[kind & 3];
  std::vector<Attribute> attrs;
  attrs.push_back({CKA_CLASS, Ulong(object_class)});
  const unsigned label_choice = (kind >> 2) & 7;
  std::string label;
  if (label_choice < 5) {
    label = std::string(kContainer) + "&" + kSuffixes[label_choice];
  } else {
    size_t got = 0;
    const uint8_t* raw = in->Take(in->Byte() % 48, &got);
    label.assign(reinterpret_cast<const char*>(raw), got);
  }
  attrs.push_back({CKA_LABEL, std::vector<uint8_t>(label.begin(), label.end())});
  if (!(kind & 0x20)) {
    if (object_class == CKO_CERTIFICATE)
      attrs.push_back({CKA_CERTIFICATE_TYPE, Ulong(CKC_X_509)});
    else if (object_class != CKO_DATA)
      attrs.push_back({CKA_KEY_TYPE, Ulong(CKK_RSA)});
  }
  const int count = in->Byte() % 5;
  std::vector<uint8_t> value;
  for (int i = 0; i < count; ++i) {
    const CK_ATTRIBUTE_TYPE type = kTypes[in->Byte() % (sizeof kTypes / sizeof kTypes[0])];
    const size_t length = (size_t{in->Byte()} << 8 | in->Byte()) % 2048;
    size_t got = 0;
    const uint8_t* bytes = in->Take(length, &got);
    // A later value of the same type replaces the earlier one.
    bool replaced = false;
    for (Attribute& a : attrs)
      if (a.type == type) {
        a.value.assign(bytes, bytes + got);
        replaced = true;
      }
    if (!replaced) attrs.push_back({type, std::vector<uint8_t>(bytes, bytes + got)});
  }
  std::vector<CK_ATTRIBUTE> list;
  for (Attribute& a : attrs)
    list.push_back({a.type, a.value.data(), static_cast<CK_ULONG>(a.value.size())});
  if (control.AddObject(slot, list.data(), static_cast<CK_ULONG>(list.size())) == 0) return;

  // The signing certificate as the library searches it: class, type, label.
  bool is_class = false, is_type = false, is_label = false, flagged = false;
  const std::vector<uint8_t>* cert_value = nullptr;
  const std::string wanted = std::string(kContainer) + "&" + zul::kSuffixSigningCert;
  for (const Attribute& a : attrs) {
    if (a.type == CKA_CLASS) is_class = a.value == Ulong(CKO_CERTIFICATE);
    if (a.type == CKA_CERTIFICATE_TYPE) is_type = a.value == Ulong(CKC_X_509);
    if (a.type == CKA_LABEL) is_label = std::string(a.value.begin(), a.value.end()) == wanted;
    if (a.type == CKA_VALUE) cert_value = &a.value;
    if (a.type == CKA_PRIVATE) flagged = true;
  }
  if (is_class && is_type && is_label) {
    *signing_certs += flagged ? 2 : 1;
    *signing_value = cert_value != nullptr ? *cert_value : std::vector<uint8_t>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!zt::TakeCpuPath(&data, &size)) return 0;
  zt::Script in(data, size);
  const uint8_t how = in.Byte();
  const uint32_t capacity = uint32_t{in.Byte()} * 8;
  const uint8_t reported = in.Byte();

  const SP_Control& control = zt::FreshProvider("fuzz", kContainer);
  zul::EquipmentIdMode = (how & 8) ? zul::kEquipIdModeSerial : zul::kEquipIdModeLabel;
  control.SetRsaMode(((how >> 4) & 3) % 3);
  if (reported != 0xFF) control.SetReportedSlotCount(reported % 8);

  bool closing_fault = false;
  const int faults = in.Byte() % 4;
  for (int i = 0; i < faults; ++i) {
    const size_t function = in.Byte() % (sizeof kFunctions / sizeof kFunctions[0]);
    const uint8_t nth = in.Byte();
    const CK_RV rv = kAnswers[in.Byte() % (sizeof kAnswers / sizeof kAnswers[0])];
    control.SetFault(kFunctions[function], (nth & 3) + 1u, rv,
                     static_cast<CK_BBOOL>((nth & 4) ? CK_TRUE : CK_FALSE));
    if (function >= sizeof kFunctions / sizeof kFunctions[0] - kClosingFunctions)
      closing_fault = true;
  }

  std::vector<CK_SLOT_ID> slots;
  int signing_certs = 0;
  std::vector<uint8_t> signing_value;
  const int tokens = in.Byte() % 4;
  for (int t = 0; t < tokens; ++t) {
    const uint8_t flags = in.Byte();
    size_t label_length = 0, serial_length = 0;
    const uint8_t* label = in.Take(in.Byte() % 33, &label_length);
    const uint8_t* serial = in.Take(in.Byte() % 17, &serial_length);
    const SP_TokenSetup setup = {label,
                                 label_length,
                                 serial,
                                 serial_length,
                                 reinterpret_cast<const CK_BYTE*>(kPin),
                                 sizeof kPin - 1,
                                 nullptr,
                                 0,
                                 static_cast<CK_BBOOL>((flags & 1) ? CK_FALSE : CK_TRUE),
                                 static_cast<CK_BBOOL>((flags & 2) ? CK_TRUE : CK_FALSE),
                                 0};
    const CK_SLOT_ID slot = control.AddSlot(&setup);
    if (slot == SP_BAD_SLOT) std::abort();
    slots.push_back(slot);
    const int objects = in.Byte() % 7;
    for (int o = 0; o < objects; ++o) {
      int certs = 0;
      std::vector<uint8_t> value;
      AddObject(control, slot, &in, &certs, &value);
      if (t == 0) {
        signing_certs += certs;
        if (certs != 0) signing_value = value;
      }
    }
  }
  size_t got = 0;
  const uint8_t* signature = in.Take(in.Byte(), &got);
  control.SetResult(SP_OP_SIGN, signature, got);
  // An exact copy, so that a read past it is caught.
  const std::vector<uint8_t> message(in.rest(), in.rest() + in.left());

  const char* pin = (how & 4) ? "654321" : kPin;
  std::vector<char> out(capacity + 1);
  uint32_t out_length = capacity;
  uint32_t code = 0;
  switch (how & 3) {
    case 0:
      code = ZUL_AppGetEquipID(out.data(), &out_length);
      break;
    case 1:
      code = ZUL_AppGetSignCert(0x10001, out.data(), &out_length);
      break;
    case 2: {
      char number[ZUL_DEVICE_NUMBER_CAPACITY];
      uint32_t number_length = sizeof number;
      uint32_t algorithm = 0;
      code = ZUL_AppLoginVerify(0x10001, pin, out.data(), &out_length, number, &number_length,
                                &algorithm);
      if (code == 0 && (number_length >= sizeof number || number[number_length] != '\0'))
        std::abort();
      break;
    }
    default:
      code = ZUL_AppSignData(0x10001, pin, message.data(), static_cast<uint32_t>(message.size()),
                             out.data(), &out_length);
      break;
  }
  if (code == 0 && out_length > capacity) std::abort();

  // No session outlives the export, unless closing it was made to fail.
  if (!closing_fault) {
    if (!zt::ContextEmpty()) std::abort();
    for (const zul::SessionPlace& p : zul::SessionTable.place)
      if (p.SessionID != 0) std::abort();
    for (CK_SLOT_ID slot : slots)
      if (control.SessionCount(slot) != 0) std::abort();
  }

  // With one token, the certificate handed out is its one signing
  // certificate.
  if (code == 0 && (how & 3) == 1 && tokens == 1) {
    if (signing_certs == 0) std::abort();
    if (signing_certs == 1) {
      std::vector<uint8_t> der(out_length);
      uint32_t der_length = out_length;
      if (zul::Crypt_DecodePEMBlock(out.data(), out_length, der.data(), &der_length) != 0) {
        if (!signing_value.empty()) std::abort();
      } else {
        der.resize(der_length);
        if (der != signing_value) std::abort();
      }
    }
  }
  return 0;
}
