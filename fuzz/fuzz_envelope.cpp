// The key-envelope openers (formats 0, 1, 2 and 7) on arbitrary envelopes
// and KMS keys, with a token played by a function list of this harness: it
// finds the key pair, and answers every decryption either with its input
// (identity) or with plaintext taken from the fuzz input.
//
// Input, after the path byte (fuzz_paths.h): byte 0 the format (low two bits: 0, 1, 2, 7); byte 1
// the token's behaviour (below); byte 2 the length n (at most 64) of the session-key plaintext the
// token's RSA decryption answers with, and its n bytes; two bytes (big-endian) the length of the
// KMS key, and the key; the rest is the envelope.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_paths.h"
#include "token/context.h"
#include "token/cryptoki.h"
#include "token/envelope.h"

namespace {

// Bits of byte 1.
constexpr uint8_t kTokenCipher = 0x01;  // the private key is deciphered on the token
constexpr uint8_t kIdentityRsa = 0x02;  // RSA decryption answers with its input
constexpr uint8_t kFailDecrypt = 0x04;  // C_Decrypt fails
constexpr uint8_t kLongParts = 0x08;    // C_DecryptUpdate answers with two blocks
constexpr uint8_t kFinalBlock = 0x10;   // C_DecryptFinal adds one more block
constexpr uint8_t kFoundShift = 5;      // bits 5 and 6: objects found (0, 1, 2)
constexpr uint8_t kFailCreate = 0x80;   // C_CreateObject fails

constexpr CK_OBJECT_HANDLE kRsaKey = 0x100;
constexpr CK_OBJECT_HANDLE kSecretKey = 0x200;

// What the token does for the current input.
struct Script {
  uint8_t flags = 0;
  const uint8_t* plain = nullptr;  // the RSA answer when not identity
  size_t plain_length = 0;
  CK_OBJECT_HANDLE active = 0;  // key of the operation started
  bool searching = false;
  bool secret_alive = false;
} g_script;

CK_RV FindObjectsInit(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) {
  if (g_script.searching) return CKR_OPERATION_ACTIVE;
  g_script.searching = true;
  return CKR_OK;
}

CK_RV FindObjects(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR handles, CK_ULONG room,
                  CK_ULONG_PTR count) {
  if (!g_script.searching || handles == nullptr || count == nullptr) std::abort();
  const CK_ULONG found = (g_script.flags >> kFoundShift) % 3;
  *count = found < room ? found : room;
  for (CK_ULONG i = 0; i < *count; ++i) handles[i] = kRsaKey + i;
  return CKR_OK;
}

CK_RV FindObjectsFinal(CK_SESSION_HANDLE) {
  if (!g_script.searching) std::abort();
  g_script.searching = false;
  return CKR_OK;
}

CK_RV CreateObject(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR attrs, CK_ULONG count,
                   CK_OBJECT_HANDLE_PTR object) {
  if (attrs == nullptr || object == nullptr) std::abort();
  for (CK_ULONG i = 0; i < count; ++i) {
    // Every value the library hands over must be readable in full.
    if (attrs[i].ulValueLen != 0 && attrs[i].pValue == nullptr) std::abort();
    volatile uint8_t sink = 0;
    for (CK_ULONG j = 0; j < attrs[i].ulValueLen; ++j)
      sink = sink ^ static_cast<const uint8_t*>(attrs[i].pValue)[j];
    (void)sink;
  }
  if (g_script.flags & kFailCreate) return CKR_TEMPLATE_INCONSISTENT;
  g_script.secret_alive = true;
  *object = kSecretKey;
  return CKR_OK;
}

CK_RV DestroyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE object) {
  if (object != kSecretKey || !g_script.secret_alive) std::abort();
  g_script.secret_alive = false;
  return CKR_OK;
}

CK_RV DecryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  if (mechanism == nullptr) std::abort();
  if (key != kRsaKey && !(key == kSecretKey && g_script.secret_alive)) std::abort();
  g_script.active = key;
  return CKR_OK;
}

// Writes `n` bytes from `from` into the caller's buffer of `*length` bytes.
CK_RV Answer(const uint8_t* from, size_t n, CK_BYTE_PTR out, CK_ULONG_PTR length) {
  if (length == nullptr) std::abort();
  if (out == nullptr) {
    *length = n;
    return CKR_OK;
  }
  if (*length < n) {
    *length = n;
    return CKR_BUFFER_TOO_SMALL;
  }
  if (n != 0) std::memcpy(out, from, n);
  *length = n;
  return CKR_OK;
}

CK_RV Decrypt(CK_SESSION_HANDLE, CK_BYTE_PTR in, CK_ULONG in_length, CK_BYTE_PTR out,
              CK_ULONG_PTR length) {
  if (g_script.active != kRsaKey || (in == nullptr && in_length != 0)) std::abort();
  g_script.active = 0;
  if (g_script.flags & kFailDecrypt) return CKR_ENCRYPTED_DATA_INVALID;
  if (g_script.flags & kIdentityRsa) return Answer(in, in_length, out, length);
  return Answer(g_script.plain, g_script.plain_length, out, length);
}

CK_RV DecryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR in, CK_ULONG in_length, CK_BYTE_PTR out,
                    CK_ULONG_PTR length) {
  if (g_script.active != kSecretKey || in == nullptr) std::abort();
  if (!(g_script.flags & kLongParts)) return Answer(in, in_length, out, length);
  std::vector<uint8_t> twice(in, in + in_length);
  twice.insert(twice.end(), in, in + in_length);
  return Answer(twice.data(), twice.size(), out, length);
}

CK_RV DecryptFinal(CK_SESSION_HANDLE, CK_BYTE_PTR out, CK_ULONG_PTR length) {
  if (g_script.active != kSecretKey) std::abort();
  g_script.active = 0;
  static const uint8_t kBlock[16] = {};
  return Answer(kBlock, (g_script.flags & kFinalBlock) ? sizeof kBlock : 0, out, length);
}

CK_FUNCTION_LIST MakeFunctions() {
  CK_FUNCTION_LIST f;
  std::memset(&f, 0, sizeof f);  // anything else the openers called would crash: a finding
  f.version = {2, 40};
  f.C_FindObjectsInit = FindObjectsInit;
  f.C_FindObjects = FindObjects;
  f.C_FindObjectsFinal = FindObjectsFinal;
  f.C_CreateObject = CreateObject;
  f.C_DestroyObject = DestroyObject;
  f.C_DecryptInit = DecryptInit;
  f.C_Decrypt = Decrypt;
  f.C_DecryptUpdate = DecryptUpdate;
  f.C_DecryptFinal = DecryptFinal;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!zt::TakeCpuPath(&data, &size)) return 0;
  static CK_FUNCTION_LIST functions = MakeFunctions();
  if (size < 5) return 0;
  size_t at = 0;
  const uint8_t format = data[at++] & 3;
  g_script = Script();
  g_script.flags = data[at++];
  const size_t plain_length = data[at++] % 65;
  if (size - at < plain_length + 2) return 0;
  // Exact copies, so that a read past any of them is caught.
  const std::vector<uint8_t> plain(data + at, data + at + plain_length);
  at += plain_length;
  g_script.plain = plain.data();
  g_script.plain_length = plain.size();
  const size_t kms_length = size_t{data[at]} << 8 | data[at + 1];
  at += 2;
  if (size - at < kms_length) return 0;
  const std::vector<uint8_t> kms(data + at, data + at + kms_length);
  at += kms_length;
  const std::vector<uint8_t> envelope(data + at, data + size);

  zul::CryptContext context{};
  context.LoginID = 1;
  context.SessionID = 1;
  context.session = 0x5001;
  context.pFunctionList = &functions;
  // Symmetric code 1 (on the token) or 4 (SMS4 in software); RSA 1024.
  context.algorithm.word[0] = (g_script.flags & kTokenCipher) ? 0x10001u : 0x10004u;
  context.algorithm.word[1] = 0x80000001u;  // the vendor's key type
  context.algorithm.word[3] = 0x80000002u;  // and mechanism
  std::strcpy(context.library_name, "fuzz");
  static const char kLabel[] = "OPER&RSAKey1";
  const zul::SealedKey sealed{
      {kms.empty() ? nullptr : kms.data(), static_cast<uint32_t>(kms.size())},
      {kLabel, sizeof kLabel - 1},
      {envelope.empty() ? nullptr : envelope.data(), static_cast<uint32_t>(envelope.size())}};

  std::vector<uint8_t> out(zul::kEnvelopeOutputCapacity);
  uint32_t out_length = static_cast<uint32_t>(out.size());
  zul::Result r = 0;
  switch (format) {
    case 0:
      r = zul::Private_OpenEnvelop0(&context, sealed, out.data(), &out_length);
      break;
    case 1:
      r = zul::Private_OpenEnvelop1(&context, sealed, out.data(), &out_length);
      break;
    case 2:
      r = zul::Private_OpenEnvelop2(&context, sealed, out.data(), &out_length);
      break;
    default:
      r = zul::Private_OpenEnvData(&context, sealed, out.data(), &out_length);
      break;
  }
  if (r == 0 && out_length > out.size()) std::abort();
  // The temporary key object never outlives the call, and no search stays open.
  if (g_script.secret_alive || g_script.searching) std::abort();
  return 0;
}
