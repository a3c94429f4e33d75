// Key operations of the scripted provider on the project's own primitives:
// raw RSA with the key's modulus and private exponent, and the vendor
// mechanism as SMS4 in electronic-codebook form.
#include "crypto/bignum.h"
#include "crypto/secure.h"
#include "crypto/symm.h"
#include "sp_internal.h"

namespace sp {
namespace {

// The value of an attribute without its leading zero bytes (values may be
// stored fixed-size, zero-filled on the left).
Bytes Stripped(const Object& key, CK_ATTRIBUTE_TYPE type) {
  const Attribute* a = key.Find(type);
  if (!a) return Bytes();
  size_t i = 0;
  while (i < a->value.size() && a->value[i] == 0) ++i;
  return Bytes(a->value.begin() + i, a->value.end());
}

}  // namespace

bool HasRsaPrivateValues(const Object& key) {
  return !Stripped(key, CKA_MODULUS).empty() && !Stripped(key, CKA_PRIVATE_EXPONENT).empty();
}

CK_RV RsaPrivate(const Object& key, const uint8_t* in, size_t length, Bytes* out) {
  Bytes n = Stripped(key, CKA_MODULUS);
  Bytes d = Stripped(key, CKA_PRIVATE_EXPONENT);
  if (n.empty() || d.empty()) return CKR_FUNCTION_FAILED;
  if (length > n.size()) return CKR_DATA_LEN_RANGE;
  out->assign(n.size(), 0);
  bool ok = zul::ModExpSecret(in, length, d.data(), d.size(), n.data(), n.size(), out->data());
  zul::Wipe(d.data(), d.size());
  if (!ok) {
    out->clear();
    return CKR_DATA_INVALID;  // the input is not below the modulus
  }
  return CKR_OK;
}

CK_RV RsaPkcsDecrypt(const Object& key, const uint8_t* in, size_t length, Bytes* out) {
  size_t k = Stripped(key, CKA_MODULUS).size();
  if (k == 0 || length != k) return CKR_ENCRYPTED_DATA_LEN_RANGE;
  Bytes block;
  CK_RV rv = RsaPrivate(key, in, length, &block);
  if (rv == CKR_DATA_INVALID) return CKR_ENCRYPTED_DATA_INVALID;
  if (rv != CKR_OK) return rv;
  // 00 02, at least eight non-zero padding bytes, 00, the message.
  size_t zero = 2;
  while (zero < k && block[zero] != 0) ++zero;
  bool ok = k >= 11 && block[0] == 0x00 && block[1] == 0x02 && zero < k && zero >= 10;
  if (ok) out->assign(block.begin() + zero + 1, block.end());
  zul::Wipe(block.data(), block.size());
  return ok ? CKR_OK : CKR_ENCRYPTED_DATA_INVALID;
}

CK_RV VendorEcbDecrypt(const Bytes& key, const uint8_t* in, size_t length, Bytes* out) {
  if (key.size() != 16) return CKR_KEY_TYPE_INCONSISTENT;
  if (length % 16) return CKR_ENCRYPTED_DATA_LEN_RANGE;
  out->assign(length, 0);
  if (length == 0) return CKR_OK;
  uint32_t produced = 0;
  zul::Result r = zul::SoftWare_SMS4_Decrypt(key.data(), in, static_cast<uint32_t>(length),
                                             out->data(), &produced);
  if (r != zul::kOk || produced != length) {
    out->clear();
    return CKR_FUNCTION_FAILED;
  }
  return CKR_OK;
}

}  // namespace sp
