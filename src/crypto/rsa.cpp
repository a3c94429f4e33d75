// Software RSA: raw operations on the library's own big numbers, DER key
// reading, PKCS#1 v1.5 padding and signature checking.
#include "crypto/rsa.h"

#include <cstring>

#include "crypto/bignum.h"
#include "crypto/ct.h"
#include "crypto/digest.h"
#include "crypto/pkcs1.h"
#include "crypto/secure.h"
#include "encoding/certinfo.h"
#include "encoding/der.h"
#include "log/log.h"
#include "platform/platform.h"

namespace zul {
namespace {

// 65537, big-endian. RSAPubkeyOperation takes no exponent argument and raises to this one.
constexpr uint8_t kPublicExponent[3] = {0x01, 0x00, 0x01};
constexpr uint32_t kMaxModulus = 512;
// Room for the largest accepted element: the body of a 4096-bit RSAPublicKey is 0x020A = 522
// bytes.
constexpr uint32_t kValueCapacity = 1024;

bool AcceptedModulusLength(uint32_t k) { return k == 128 || k == 256 || k == 512; }

// The three RSAPublicKey encodings accepted, in the order they are tried.
struct PublicKeyForm {
  // The outer header, the modulus header and the 00 sign byte. In the first form 0x89 = 137 is 3
  // bytes of modulus header, 129 of modulus with its 00, and 5 of exponent.
  uint8_t prefix[9];
  uint32_t prefix_length;
};
constexpr PublicKeyForm kPublicKeyForms[] = {
    {{0x30, 0x81, 0x89, 0x02, 0x81, 0x81, 0x00}, 7},
    {{0x30, 0x82, 0x01, 0x0A, 0x02, 0x82, 0x01, 0x01, 0x00}, 9},
    {{0x30, 0x82, 0x02, 0x0A, 0x02, 0x82, 0x02, 0x01, 0x00}, 9},
};

// Reads the modulus of a DER RSAPublicKey into `modulus` (512 bytes) and its
// length into `k`. A reader failure is 0x30000 plus its status, or 0x30000
// alone when `bare_der_code` is set.
Result ReadPublicKey(const uint8_t* key, uint32_t key_length, bool bare_der_code, uint8_t* modulus,
                     uint32_t* k) {
  if (key == nullptr) return kErrInput;
  bool known = false;
  for (const PublicKeyForm& form : kPublicKeyForms) {
    // The length test comes first so that memcmp stays inside a short key.
    if (key_length >= form.prefix_length &&
        std::memcmp(key, form.prefix, form.prefix_length) == 0) {
      known = true;
      break;
    }
  }
  if (!known) return kErrInput;

  uint8_t sequence[kValueCapacity];
  uint32_t sequence_length = sizeof(sequence);
  uint32_t total = 0;
  uint32_t status = getTVL(key, key_length, sequence, &sequence_length, &total);
  if (status != 0) return bare_der_code ? kErrDer : UnderCategory(kErrDer, status);
  uint8_t value[kValueCapacity];
  uint32_t value_length = sizeof(value);
  uint32_t modulus_total = 0;
  // modulus_total is the size of the whole modulus element, header included, and so the offset of
  // the exponent element within the sequence.
  status = getTVL(sequence, sequence_length, value, &value_length, &modulus_total);
  if (status != 0) return bare_der_code ? kErrDer : UnderCategory(kErrDer, status);

  // Exactly the modulus (top bit set) and a five-byte exponent element.
  if (!AcceptedModulusLength(value_length) || (value[0] & 0x80) == 0) return kErrInput;
  // The length equality is tested first: it puts modulus_total and modulus_total + 1 inside the
  // sequence before they are used as indexes.
  if (sequence_length != modulus_total + 5 || sequence[modulus_total] != 0x02 ||
      sequence[modulus_total + 1] != 0x03) {
    return kErrInput;
  }
  std::memcpy(modulus, value, value_length);
  *k = value_length;
  return kOk;
}

// Status 1 when the modulus cannot serve (size, even), else 0.
uint32_t CheckModulus(const uint8_t* modulus, uint32_t k) {
  if (modulus == nullptr || !AcceptedModulusLength(k)) return 1;
  // Numbers are big-endian, so the last byte holds the parity bit. The length check above has
  // already ruled out k = 0.
  if ((modulus[k - 1] & 1) == 0) return 1;
  return 0;
}

}  // namespace

// Computes input^65537 mod n. The status names the argument at fault: 1 modulus (or a failed
// exponentiation), 2 input, 3 output; callers place it under their own error category. *out_length
// is the capacity on entry and becomes k on success.
uint32_t RSAPubkeyOperation(const uint8_t* modulus, uint32_t modulus_length, const uint8_t* input,
                            uint32_t input_length, uint8_t* out, uint32_t* out_length) {
  const uint32_t k = modulus_length;
  if (CheckModulus(modulus, k) != 0) return 1;
  if (input == nullptr || input_length != k) return 2;
  if (out == nullptr || out_length == nullptr || *out_length < k) return 3;
  // A value of n or more would give the same result as its remainder modulo n, so two inputs would
  // share one output.
  if (!ct::BytesLess(input, modulus, k)) return 2;
  if (!ModExpPublic(input, k, kPublicExponent, sizeof(kPublicExponent), modulus, k, out)) {
    return 1;
  }
  *out_length = k;
  return 0;
}

// The same contract with an explicit exponent, which shifts the codes: 3 is the exponent and 4 the
// output. The exponent must fill exactly k bytes, as the zero-padded d slot from GetRSAPrivateKey
// does.
uint32_t RSAPrikeyOperation(const uint8_t* modulus, uint32_t modulus_length,
                            const uint8_t* exponent, uint32_t exponent_length, const uint8_t* input,
                            uint32_t input_length, uint8_t* out, uint32_t* out_length) {
  const uint32_t k = modulus_length;
  if (CheckModulus(modulus, k) != 0) return 1;
  if (input == nullptr || input_length != k) return 2;
  if (exponent == nullptr || exponent_length != k) return 3;
  if (out == nullptr || out_length == nullptr || *out_length < k) return 4;
  if (!ct::BytesLess(input, modulus, k)) return 2;
  if (!ModExpSecret(input, k, exponent, k, modulus, k, out)) return 1;
  *out_length = k;
  return 0;
}

uint32_t RSAPrikeyOperationParts(const uint8_t* parts, const RSAKeyPartTable table,
                                 const uint8_t* input, uint32_t input_length, uint8_t* out,
                                 uint32_t* out_length) {
  auto part = [&](int i) { return parts + (table[i] >> 16); };
  auto length = [&](int i) { return size_t{table[i] & 0xFFFF}; };
  const uint32_t k = table[0] & 0xFFFF;
  const uint8_t* n = part(0);
  const bool usable = CheckModulus(n, k) == 0 && input != nullptr && input_length == k &&
                      length(2) == k && out != nullptr && out_length != nullptr &&
                      *out_length >= k && ct::BytesLess(input, n, k);
  if (usable) {
    const CrtKey key{part(3),   length(3), part(4),   length(4), part(5),
                     length(5), part(6),   length(6), part(7),   length(7)};
    uint8_t result[kMaxModulus];
    uint8_t check[kMaxModulus];
    // A fault or a wrong part would give out a value that reveals a prime:
    // nothing leaves before result^e gives the input back.
    const bool ok = ModExpCrt(input, k, key, result, k) &&
                    ModExpPublic(result, k, part(1), length(1), n, k, check) &&
                    ct::Declassify(ct::BytesEqual(check, input, k)) == 1;
    if (ok) {
      std::memcpy(out, result, k);
      *out_length = k;
    }
    Wipe(result, sizeof(result));
    if (ok) return 0;
  }
  return RSAPrikeyOperation(n, k, part(2), static_cast<uint32_t>(length(2)), input, input_length,
                            out, out_length);
}

// Unpacks a DER RSAPrivateKey into consecutive fixed-size slots described by `table`. A 2048-bit
// key with a three-byte e takes 256 + 3 + 256 + 5 * 128 = 1155 bytes. On failure *buffer_length is
// unchanged, but the buffer and table may already hold some components, so the caller must clear
// the buffer in either case.
Result GetRSAPrivateKey(const uint8_t* key, uint32_t key_length, uint8_t* buffer,
                        uint32_t* buffer_length, RSAKeyPartTable table) {
  if (key == nullptr || buffer == nullptr || buffer_length == nullptr || table == nullptr) {
    return kErrInput;
  }
  // Outer header in long form (every key of these sizes has one), then the
  // three version bytes.
  if (key_length < 2 || (key[1] != 0x81 && key[1] != 0x82)) return kErrInput;
  // Tag, length byte, the long-form length bytes, then the version: 0x82 gives 2 + 2 + 3 = 7.
  uint32_t pos = 2 + (key[1] & 0x0F) + 3;
  if (pos > key_length) return kErrInput;

  const uint32_t capacity = *buffer_length;
  uint8_t value[kValueCapacity];
  uint32_t k = 0;
  uint32_t offset = 0;
  Result result = kOk;
  for (int i = 0; i < 8; ++i) {
    uint32_t value_length = sizeof(value);
    uint32_t total = 0;
    uint32_t status = getTVL(key + pos, key_length - pos, value, &value_length, &total);
    if (status != 0) {
      result = UnderCategory(kErrDer, status);
      break;
    }
    pos += total;
    if (i == 0) {
      // The modulus comes first and fixes k, from which the slots of d and the CRT values are
      // sized.
      if (!AcceptedModulusLength(value_length)) {
        result = kErrInput;
        break;
      }
      k = value_length;
    }
    // Slot size: n and e as they are, d in k bytes, the rest in k/2.
    uint32_t slot = i == 0 || i == 1 ? value_length : (i == 2 ? k : k / 2);
    // The first test keeps slot - value_length below from wrapping; the last keeps offset and slot
    // within the 16 bits each has in a table entry.
    if (value_length > slot || offset + slot > capacity || offset + slot > 0xFFFF) {
      result = kErrInput;
      break;
    }
    // Zeros go in front, which leaves a big-endian number unchanged: a 127-byte prime factor
    // exponent in a 128-byte slot gets one 00.
    std::memset(buffer + offset, 0, slot - value_length);
    std::memcpy(buffer + offset + slot - value_length, value, value_length);
    table[i] = (offset << 16) | slot;
    offset += slot;
  }
  // Failures leave the loop by break rather than return, so the last component read is wiped on
  // those paths too.
  Wipe(value, sizeof(value));
  if (result == kOk) *buffer_length = offset;
  return result;
}

Result Crypt_ExtPubkeyEncrypt(const uint8_t* key, uint32_t key_length, const uint8_t* data,
                              uint32_t data_length, uint8_t* out, uint32_t* out_length) {
  uint8_t modulus[kMaxModulus];
  uint32_t k = 0;
  Result r = ReadPublicKey(key, key_length, false, modulus, &k);
  if (r != kOk) return r;
  // Eleven bytes are the three fixed ones plus at least eight of padding: a 256-byte modulus takes
  // up to 245 bytes of data. k is at least 128 here, so the subtraction cannot wrap.
  if (data_length > k - 11 || (data == nullptr && data_length != 0)) return kErrInput;

  // 00 02, non-zero random padding, 00, data.
  uint8_t block[kMaxModulus];
  // With k = 256 and 32 bytes of data this is 223, leaving 221 random bytes at positions 2 to 222.
  const uint32_t pad_end = k - data_length - 1;  // position of the zero separator
  block[0] = 0x00;
  block[1] = 0x02;
  if (!platform::RandomBytes(block + 2, pad_end - 2)) return kErrRsaPublic;
  // The decrypting side takes the first zero after 00 02 as the separator, so a zero in the
  // padding would move the start of the data. Such bytes are redrawn one at a time.
  for (uint32_t i = 2; i < pad_end; ++i) {
    while (block[i] == 0) {
      if (!platform::RandomBytes(block + i, 1)) {
        Wipe(block, sizeof(block));
        return kErrRsaPublic;
      }
    }
  }
  block[pad_end] = 0x00;
  if (data_length != 0) std::memcpy(block + pad_end + 1, data, data_length);

  // The block starts with 00 and ReadPublicKey requires the modulus's top bit, so the block is
  // below the modulus. Too small an output buffer shows up here as status 3.
  uint32_t status = RSAPubkeyOperation(modulus, k, block, k, out, out_length);
  Wipe(block, sizeof(block));
  return UnderCategory(kErrRsaPublic, status);
}

Result Crypt_ExtPrikeyDecrypt(const uint8_t* key, uint32_t key_length, const uint8_t* data,
                              uint32_t data_length, uint8_t* out, uint32_t* out_length) {
  // The key's components and the opened block: on the heap for the call.
  struct Work {
    uint8_t parts[kRsaComponentBufferSize];
    uint8_t block[kValueCapacity];
  };
  // The returns below do not clear the key parts or the opened block themselves; that is left to
  // this owner.
  WipedBox<Work> w;
  if (!w) return kErrNoMemory;
  uint8_t* const parts = w->parts;
  uint32_t parts_length = sizeof(w->parts);
  RSAKeyPartTable table = {};
  Result r = GetRSAPrivateKey(key, key_length, parts, &parts_length, table);
  if (r != kOk) {
    WriteLog("Crypt_ExtPrikeyDecrypt", "GetRSAPrivateKey", "失败", r);
    return r;
  }
  const uint32_t k = table[0] & 0xFFFF;
  // A ciphertext at or above the modulus was not made for this key: a failed
  // decryption like a block without 00 02, whichever of two moduli is larger.
  if (data != nullptr && data_length == k && !ct::BytesLess(data, parts + (table[0] >> 16), k))
    return kErrMismatch;

  const uint8_t* const block = w->block;
  uint32_t block_length = sizeof(w->block);
  uint32_t status =
      RSAPrikeyOperationParts(parts, table, data, data_length, w->block, &block_length);
  if (status != 0) return kErrRsaPrivate + status;

  if (block[0] != 0x00 || block[1] != 0x02) {
    r = kErrMismatch;
  } else {
    // The scan starts after 00 02 and stops at the separator. With k = 256 and the zero at 223,
    // the message is the last 32 bytes; a zero at 255 means an empty message, for which `out` may
    // be null.
    uint32_t zero = 2;
    while (zero < k && block[zero] != 0) ++zero;
    if (zero == k) {
      r = kErrPadding;
    } else {
      const uint32_t length = k - zero - 1;
      if (out_length == nullptr || *out_length < length || (out == nullptr && length != 0)) {
        r = kErrBufferTooSmall;
      } else {
        if (length != 0) std::memcpy(out, block + zero + 1, length);
        *out_length = length;
      }
    }
  }
  return r;
}

// Rebuilds the whole expected block and compares all k bytes instead of parsing the opened one, so
// padding length, DigestInfo and trailing bytes are all covered by the comparison.
Result RSAVerifySignByPubkey(const uint8_t* key, uint32_t key_length, uint32_t digest_type,
                             const uint8_t* data, uint32_t data_length, const uint8_t* signature,
                             uint32_t signature_length) {
  if (signature_length > kMaxModulus) return kErrInput;
  if (data == nullptr && data_length != 0) return kErrInput;
  const Pkcs1Digest* info = FindPkcs1Digest(digest_type);
  if (info == nullptr) return kErrInput;
  // Sized for SHA-256, the longest digest in the table FindPkcs1Digest searches.
  uint8_t digest[32];
  info->digest(data, data_length, digest);

  uint8_t modulus[kMaxModulus];
  uint32_t k = 0;
  Result r = ReadPublicKey(key, key_length, true, modulus, &k);
  if (r != kOk) return r;
  // A signature at or above the modulus is no signature of this key.
  if (signature != nullptr && signature_length == k && !ct::BytesLess(signature, modulus, k)) {
    return kErrMismatch;
  }
  uint8_t block[kValueCapacity];
  uint32_t block_length = sizeof(block);
  // A null signature or one of the wrong length skips the range test above and is refused here
  // with status 2.
  uint32_t status =
      RSAPubkeyOperation(modulus, k, signature, signature_length, block, &block_length);
  if (status != 0) return kErrRsaPublic + status;

  // The two blocks token signing makes: with the DigestInfo, and bare.
  uint8_t expect[kMaxModulus];
  // The longest tail is 19 + 32 = 51 bytes, well within the k - 3 = 125 allowed by the smallest
  // modulus.
  Pkcs1SignatureBlock(k, info->prefix, info->prefix_length, digest, info->digest_length, expect);
  uint32_t ok = ct::BytesEqual(block, expect, k);
  Pkcs1SignatureBlock(k, nullptr, 0, digest, info->digest_length, expect);
  // Either form is enough, and both comparisons are made whatever the first one gave.
  ok |= ct::BytesEqual(block, expect, k);
  return ok ? kOk : kErrMismatch;
}

// Verifies with the key inside a certificate. The extracted item has to be a DER RSAPublicKey in
// one of the forms ReadPublicKey knows; errors from either step are logged and returned unchanged.
Result Crypt_RsaVerifySign(const uint8_t* certificate, uint32_t certificate_length,
                           uint32_t digest_type, const uint8_t* data, uint32_t data_length,
                           const uint8_t* signature, uint32_t signature_length) {
  if (signature_length > kMaxModulus) return kErrInput;
  // The largest accepted key encoding is 4 + 522 = 526 bytes.
  uint8_t public_key[kValueCapacity];
  uint32_t public_key_length = sizeof(public_key);
  uint32_t number = 0;
  Result r = Crypt_GetCertInfo(certificate, certificate_length, kItemPublicKey, &number, public_key,
                               &public_key_length);
  if (r != kOk) {
    WriteLog("Crypt_RsaVerifySign", "Crypt_GetCertInfo", "从证书中取公钥失败", r);
    return r;
  }
  r = RSAVerifySignByPubkey(public_key, public_key_length, digest_type, data, data_length,
                            signature, signature_length);
  if (r != kOk) {
    WriteLog("Crypt_RsaVerifySign", "RSAVerifySignByPubkey", "使用DER公钥验签失败", r);
    return r;
  }
  return kOk;
}

}  // namespace zul
