// Opening key envelopes: the session key is decrypted on the token, the
// private key with the configured symmetric algorithm (on the token or SMS4
// in software), and the system's signature checked with its public key.
// Every field is checked against the envelope's end before it is read.
#include "token/envelope.h"

#include <cstring>

#include "crypto/bytes.h"
#include "crypto/digest.h"
#include "crypto/rsa.h"
#include "crypto/secure.h"
#include "crypto/symm.h"
#include "encoding/der.h"
#include "log/log.h"
#include "token/cryptoki.h"
#include "token/objects.h"
#include "token/provider_call.h"
#include "token/provider_table.h"

namespace zul {

namespace {

// Four openers turn an envelope into a private key along one path: split it into fields, recover
// the session key with OpenSessionKey, decipher the private key with DecipherKey, and hand the
// result to the caller. Where the signature is checked depends on the format: format 0 carries it
// inside the enciphered block, so both decryptions come first; format 1 checks it after
// deciphering but before delivery; format 2 checks it before using the token; Private_OpenEnvData
// has none. Scratch buffers sit in a WipedBox, and each step returns early on failure. The openers
// set the caller's length only on success.
constexpr uint32_t kBlock = 16;
constexpr uint32_t kSessionKeyLength = 16;
constexpr uint32_t kMaxSessionKeyCipher = 1024;
constexpr uint32_t kMaxKeyCipher = 4000;
constexpr uint32_t kMaxSignature = 1024;
constexpr uint32_t kMaxFormat1Skip = 30;
constexpr uint32_t kFormat1Trailer = 14;
constexpr CK_ULONG kPartRoom = 100;

// Whether `length` bytes from `offset` lie inside `size` bytes.
bool Inside(uint64_t offset, uint64_t length, uint64_t size) {
  // The subtraction comes after the offset test, so it cannot go below zero, and no sum is formed
  // that could wrap. With size 10, offset 8 and length 3, the test is 3 <= 2 and fails.
  return offset <= size && length <= size - offset;
}

// One DER element at `at` (with `available` bytes left); a reader failure is
// logged and turned into 0x30000 + the low half of its status.
Result ReadElement(const char* who, const uint8_t* at, size_t available, uint8_t* value,
                   uint32_t* value_length, uint32_t* total_length) {
  // The caller sets value_length to the room in `value` beforehand and reads the element's length
  // from it afterwards. total_length is the distance to the next element, which is how callers
  // walk from one to the following one.
  uint32_t status = getTVL(at, available, value, value_length, total_length);
  if (status != 0) {
    WriteLog(who, "getTVL", "数据解码错,getTVL返回值", status);
    return UnderCategory(kErrDer, status);
  }
  return kOk;
}

// The session key from its RSA ciphertext, decrypted on the token.
Result OpenSessionKey(CryptContext* context, const char* who, LabelSpan label,
                      const uint8_t* cipher, uint32_t cipher_length, uint8_t* key,
                      uint32_t* key_length, bool check_length) {
  // key_length goes in as the capacity of `key` and comes back as the length of the recovered
  // session key, which DecipherKey then needs.
  Result r =
      Crypt_RsaDecrypt(context, label.text, label.length, cipher, cipher_length, key, key_length);
  if (r != kOk) {
    WriteLog(who, "Crypt_RsaDecrypt", "私钥解密失败", r);
    return r;
  }
  // Formats 0 to 2 pass true and accept exactly 16 bytes; Private_OpenEnvData passes false and
  // takes the length as it comes.
  if (check_length && *key_length != kSessionKeyLength) {
    WriteLog(who, "对称密钥长度错", "ranlen = ", *key_length);
    return kErrSymmKeyLength;
  }
  return kOk;
}

// Deciphers the private key with the configured symmetric algorithm into
// `out` (kMaxKeyCipher bytes).
Result DecipherKey(CryptContext* context, const char* who, const uint8_t* data,
                   uint32_t data_length, const uint8_t* key, uint32_t key_length, uint8_t* out,
                   uint32_t* out_length) {
  // The first algorithm word picks the engine: codes 1 and 2 go to the token, 4 to the software
  // cipher, and other codes are refused as bad input.
  switch (SymmetricCode(context->algorithm.word[0])) {
    case 1:
    case 2: {
      *out_length = kMaxKeyCipher;
      // SymmDecrypt wants its capacity strictly greater than the input. With 4000 bytes of room
      // the longest ciphertext on this path is therefore 3984 bytes, while the software path below
      // also takes 4000.
      Result r = SymmDecrypt(context, data, data_length, key, key_length, out, out_length);
      if (r != kOk) {
        WriteLog(who, "SymmDecrypt", "解密失败", r);
        return r;
      }
      return kOk;
    }
    case 4:
      // Partial blocks are refused here as on the token.
      if (data_length % kBlock != 0) return kErrBlockLength;
      // `out` holds kMaxKeyCipher bytes, so longer input is turned away before the cipher runs. On
      // this path out_length is passed on as the caller set it.
      if (data_length > kMaxKeyCipher) return kErrBufferTooSmall;
      // The cipher reads 16 key bytes; a shorter key cannot be meant.
      if (key_length < kSessionKeyLength) return kErrSymmKeyLength;
      return SoftWare_SMS4_Decrypt(key, data, data_length, out, out_length);
    default:
      return kErrInput;
  }
}

// A signed envelope needs both the envelope and the key that signed it.
bool SignedInput(const SealedKey& sealed) {
  // A span counts as present when it has both a pointer and a nonzero length, so an empty envelope
  // or key is refused before it is parsed.
  return sealed.envelope.data != nullptr && sealed.envelope.length != 0 &&
         sealed.kms_key.data != nullptr && sealed.kms_key.length != 0;
}

// Shared entry check of the three signed formats. The session is tested first, so a call with no
// session and bad arguments reports the session error.
Result SignedPreconditions(const CryptContext* context, const SealedKey& sealed,
                           const uint8_t* output, const uint32_t* output_length) {
  Result r = RequireSession(context);
  if (r != kOk) return r;
  if (!SignedInput(sealed) || output == nullptr || output_length == nullptr) return kErrInput;
  return kOk;
}

// The digest is SHA-1, and what it covers is up to the caller: the extracted key in format 0, a
// message assembled from envelope parts in format 1, the first two encoded elements in format 2.
Result VerifyKms(const char* who, ByteSpan kms_key, const uint8_t* message, uint32_t message_length,
                 const uint8_t* signature, uint32_t signature_length) {
  Result r = RSAVerifySignByPubkey(kms_key.data, kms_key.length, kDigestSha1, message,
                                   message_length, signature, signature_length);
  if (r != kOk) WriteLog(who, "RSAVerifySignByPubkey", "使用DER公钥验签失败", r);
  return r;
}

}  // namespace

// Loads the key as a temporary object, runs init, one update per block and final, then destroys
// the object. RequireSession has to pass first, because the function list and the session handle
// are used right after it.
Result SymmDecrypt(CryptContext* context, const uint8_t* input, uint32_t input_length,
                   const uint8_t* key, uint32_t key_length, uint8_t* output,
                   uint32_t* output_length) {
  if (Result r = RequireSession(context)) return r;
  // Zero is a multiple of 16, so empty input passes here; the loop below then does nothing and the
  // output is whatever the final call returns.
  if (input_length % kBlock != 0) return kErrBlockLength;
  if (input_length >= *output_length) return kErrBufferTooSmall;
  CK_FUNCTION_LIST* f = context->pFunctionList;
  const char* name = context->library_name;
  const uint32_t capacity = *output_length;

  CK_OBJECT_CLASS object_class = CKO_SECRET_KEY;
  // Word 1 of the algorithm supplies the key type here and word 3 the mechanism below, so both
  // have to be configured for the same cipher.
  CK_KEY_TYPE key_type = context->algorithm.word[1];
  CK_BBOOL yes = CK_TRUE;
  CK_BBOOL no = CK_FALSE;
  // CKA_TOKEN is false, which makes this a session object: it is not stored on the token, and it
  // would go with the session even if it were not destroyed explicitly.
  CK_ATTRIBUTE t[] = {
      Attr(CKA_CLASS, &object_class, sizeof object_class),
      Attr(CKA_KEY_TYPE, &key_type, sizeof key_type),
      Attr(CKA_VALUE, key, key_length),
      Attr(CKA_TOKEN, &no, 1),
      Attr(CKA_DECRYPT, &yes, 1),
      Attr(CKA_ENCRYPT, &yes, 1),
  };
  CK_OBJECT_HANDLE key_object = 0;
  const char* who = "SymmDecrypt";
  if (Result r = ProviderResult(
          f->C_CreateObject(context->session, t, sizeof t / sizeof t[0], &key_object),
          kErrCreateObject, who, name, "C_CreateObject 失败"))
    return r;

  // From here on the temporary key goes on every path.
  auto fail = [&](Result code) {
    f->C_DestroyObject(context->session, key_object);
    return code;
  };
  // The mechanism has no parameter, so no initialization vector is passed to the provider.
  CK_MECHANISM mechanism = {context->algorithm.word[3], nullptr, 0};
  if (Result r = ProviderResult(f->C_DecryptInit(context->session, &mechanism, key_object),
                                kErrDecryptInit, who, name, "C_DecryptInit 失败"))
    return fail(r);
  // Each part lands in a room of its own first, so that a provider that
  // answers with more than a block cannot write past the caller's buffer.
  uint8_t part[kPartRoom];
  WipeOnExit wipe_part(part, sizeof part);
  // Counts the bytes actually returned, apart from the input position `at`. A provider may hold a
  // block back and return it later, so the two can differ during the loop.
  uint32_t produced = 0;
  for (uint32_t at = 0; at < input_length; at += kBlock) {
    // The length is reset for each call because the provider overwrites it with the number of
    // bytes it returned.
    CK_ULONG part_length = kPartRoom;
    if (Result r =
            ProviderResult(f->C_DecryptUpdate(context->session, const_cast<CK_BYTE*>(input + at),
                                              kBlock, part, &part_length),
                           kErrDecryptUpdate, who, name, "C_DecryptUpdate 失败"))
      return fail(r);
    // Two limits apply before the copy: the reported length must fit `part`, which is read, and
    // the bytes must fit what is left of the output, which is written. With 32 bytes produced and
    // a capacity of 40, a 16-byte part is refused because 8 remain.
    if (part_length > kPartRoom || !Inside(produced, part_length, capacity))
      return fail(kErrBufferTooSmall);
    std::memcpy(output + produced, part, part_length);
    produced += static_cast<uint32_t>(part_length);
  }
  // The final call may still return bytes the provider held back, so it gets the same room and the
  // same two checks as an update.
  CK_ULONG part_length = kPartRoom;
  if (Result r = ProviderResult(f->C_DecryptFinal(context->session, part, &part_length),
                                kErrDecryptFinal, who, name, "C_DecryptFinal 失败"))
    return fail(r);
  if (part_length > kPartRoom || !Inside(produced, part_length, capacity))
    return fail(kErrBufferTooSmall);
  std::memcpy(output + produced, part, part_length);
  produced += static_cast<uint32_t>(part_length);
  *output_length = produced;

  // The result of removing the key is the result of the function. If the removal fails, the caller
  // gets an error although the plaintext and its length have already been written.
  return ProviderResult(f->C_DestroyObject(context->session, key_object), kErrDestroyObject, who,
                        name, "C_DestroyObject 失败");
}

namespace {

// Hands an opened key to the caller's buffer (capacity in, length out).
Result Deliver(const uint8_t* key, uint32_t length, uint8_t* output, uint32_t* output_length) {
  // On refusal neither the buffer nor the length is touched, so the caller does not learn the size
  // that was needed.
  if (length > *output_length) return kErrBufferTooSmall;
  std::memcpy(output, key, length);
  *output_length = length;
  return kOk;
}

}  // namespace

// The envelope is two DER elements, the session key cipher and an enciphered block. The deciphered
// block is again two elements, the private key and the signature over it.
Result Private_OpenEnvelop0(CryptContext* context, const SealedKey& sealed, uint8_t* output,
                            uint32_t* output_length) {
  const char* who = "Private_OpenEnvelop0";
  Result r = SignedPreconditions(context, sealed, output, output_length);
  if (r != kOk) return r;
  const uint8_t* envelope = sealed.envelope.data;
  const uint32_t envelope_length = sealed.envelope.length;
  struct Work {
    uint8_t cipher_key[kMaxSessionKeyCipher];
    uint8_t session_key[kMaxSessionKeyCipher];
    uint8_t cipher_block[kMaxKeyCipher];
    uint8_t block[kMaxKeyCipher];
    uint8_t signature[kMaxSignature];
  };
  // The work area is over 11000 bytes and holds the session key and the plaintext, so it is
  // allocated rather than put on the stack and is wiped on every return.
  WipedBox<Work> w;
  if (!w) return kErrNoMemory;

  uint32_t cipher_key_length = kMaxSessionKeyCipher;
  uint32_t e1_total = 0;
  r = ReadElement(who, envelope, envelope_length, w->cipher_key, &cipher_key_length, &e1_total);
  if (r != kOk) return r;

  uint32_t session_key_length = kMaxSessionKeyCipher;
  r = OpenSessionKey(context, who, sealed.key_label, w->cipher_key, cipher_key_length,
                     w->session_key, &session_key_length, true);
  if (r != kOk) return r;

  uint32_t cipher_block_length = kMaxKeyCipher;
  uint32_t e2_total = 0;
  // The second element starts where the first one ended, and the available length shrinks by the
  // same amount so that the reader stays inside the envelope.
  r = ReadElement(who, envelope + e1_total, envelope_length - e1_total, w->cipher_block,
                  &cipher_block_length, &e2_total);
  if (r != kOk) return r;

  const uint8_t* block = w->block;
  uint32_t block_length = kMaxKeyCipher;
  r = DecipherKey(context, who, w->cipher_block, cipher_block_length, w->session_key,
                  session_key_length, w->block, &block_length);
  if (r != kOk) return r;

  // The original capacity is kept because a failure further down wipes the whole output buffer,
  // whatever length the reader has reported by then.
  const uint32_t capacity = *output_length;
  uint32_t key_length = capacity;
  uint32_t p1_total = 0;
  // The key is extracted straight into the caller's buffer before its signature has been checked.
  // From here on each failure must wipe that buffer, or the caller would be left holding an
  // unverified key.
  r = ReadElement(who, block, block_length, output, &key_length, &p1_total);
  if (r != kOk) {
    Wipe(output, capacity);
    return r;
  }
  uint32_t signature_length = kMaxSignature;
  uint32_t p2_total = 0;
  r = ReadElement(who, block + p1_total, block_length - p1_total, w->signature, &signature_length,
                  &p2_total);
  // The signature is verified over the extracted value now in `output`. A signature element that
  // could not be read skips this step and falls into the same wipe.
  if (r == kOk)
    r = VerifyKms(who, sealed.kms_key, output, key_length, w->signature, signature_length);
  if (r != kOk) {
    Wipe(output, capacity);
    return r;
  }
  *output_length = key_length;
  return kOk;
}

// After a first byte that is not read come four fields, each behind a 4-byte little-endian length,
// then a 14-byte trailer. With L1 = 128, L2 = 1200, L3 = 0 and L4 = 128, the lengths stand at
// offsets 1, 133, 1337 and 1341, the signature at 1345 and the trailer at 1473, so at least 1487
// bytes are needed.
Result Private_OpenEnvelop1(CryptContext* context, const SealedKey& sealed, uint8_t* output,
                            uint32_t* output_length) {
  const char* who = "Private_OpenEnvelop1";
  Result r = SignedPreconditions(context, sealed, output, output_length);
  if (r != kOk) return r;
  const uint8_t* envelope = sealed.envelope.data;
  const uint32_t envelope_length = sealed.envelope.length;
  const uint64_t size = envelope_length;

  // L1 and the encrypted session key.
  if (!Inside(1, 4, size)) return kErrInput;
  const uint32_t l1 = LoadLe32(envelope + 1);
  // Each length is held to its own maximum before it is used. This also keeps the later sums small
  // and guarantees that the signed message fits its buffer.
  if (l1 > kMaxSessionKeyCipher) return kErrBufferTooSmall;
  if (!Inside(5, l1, size)) return kErrInput;
  // `message` is sized for the largest case: two 4-byte lengths, 1024 and 4000 bytes of cipher and
  // the 14-byte trailer, 5046 bytes together.
  struct Work {
    uint8_t session_key[400];
    uint8_t key[kMaxKeyCipher];
    uint8_t message[8 + kMaxSessionKeyCipher + kMaxKeyCipher + kFormat1Trailer];
  };
  WipedBox<Work> w;
  if (!w) return kErrNoMemory;
  uint8_t* const session_key = w->session_key;
  uint32_t session_key_length = sizeof w->session_key;
  r = OpenSessionKey(context, who, sealed.key_label, envelope + 5, l1, session_key,
                     &session_key_length, true);
  if (r != kOk) return r;

  // L2 and the encrypted private key.
  const uint64_t l2_at = 5 + uint64_t(l1);
  if (!Inside(l2_at, 4, size)) return kErrInput;
  const uint32_t l2 = LoadLe32(envelope + l2_at);
  if (l2 > kMaxKeyCipher) return kErrBufferTooSmall;
  if (!Inside(l2_at + 4, l2, size)) return kErrInput;
  uint8_t* const key = w->key;
  uint32_t key_cipher_length = sizeof w->key;
  // The deciphered key stays in the work area until the signature has passed; nothing reaches the
  // caller's buffer before Deliver.
  r = DecipherKey(context, who, envelope + l2_at + 4, l2, session_key, session_key_length, key,
                  &key_cipher_length);
  if (r != kOk) return r;

  // L3 and the bytes that are skipped.
  const uint64_t l3_at = l2_at + 4 + l2;
  if (!Inside(l3_at, 4, size)) return kErrInput;
  const uint32_t l3 = LoadLe32(envelope + l3_at);
  if (l3 > kMaxFormat1Skip) return kErrBufferTooSmall;
  if (!Inside(l3_at + 4, l3, size)) return kErrInput;

  // L4, the signature and the trailer.
  const uint64_t l4_at = l3_at + 4 + l3;
  if (!Inside(l4_at, 4, size)) return kErrInput;
  const uint32_t l4 = LoadLe32(envelope + l4_at);
  if (l4 > kMaxSignature) return kErrBufferTooSmall;
  if (!Inside(l4_at + 4, l4, size)) return kErrInput;
  const uint64_t trailer_at = l4_at + 4 + l4;
  if (!Inside(trailer_at, kFormat1Trailer, size)) return kErrInput;

  // The key's length comes from its own DER header.
  if (key_cipher_length < 4 || key[0] != 0x30 || key[1] != 0x82) return kErrPrivateKeyFormat;
  // This cuts off what block padding left behind. A header of 30 82 04 A4 gives 1188 + 4 = 1192,
  // so of 1200 deciphered bytes the last 8 are dropped.
  const uint32_t key_length = LoadBe16(key + 2) + 4;
  if (key_length > l2 || key_length > key_cipher_length) return kErrBufferTooSmall;

  // Signed: L1, session key cipher, L2, key cipher, then the trailer.
  uint8_t* const message = w->message;
  const uint32_t head = 8 + l1 + l2;
  // L1, its cipher, L2 and its cipher lie next to each other in the envelope, so one copy from
  // offset 1 takes them all. In the example above that is 8 + 128 + 1200 = 1336 bytes, ending
  // where L3 begins.
  std::memcpy(message, envelope + 1, head);
  std::memcpy(message + head, envelope + trailer_at, kFormat1Trailer);
  r = VerifyKms(who, sealed.kms_key, message, head + kFormat1Trailer, envelope + l4_at + 4, l4);
  if (r != kOk) return r;

  return Deliver(key, key_length, output, output_length);
}

namespace {

// The elements of a format-2 envelope, read and the KMS signature over the
// first two checked: all of it in software. Then the session key and the
// private key it opens. Kilobytes: on the heap for the call, wiped.
struct Envelop2 {
  // The length members start as the capacities of their buffers and hold the real lengths once
  // ReadEnvelop2 has run. The last two buffers are filled later, by Private_OpenEnvelop2.
  uint8_t cipher_key[kMaxSessionKeyCipher];
  uint32_t cipher_key_length = sizeof cipher_key;
  uint8_t cipher_private[kMaxKeyCipher];
  uint32_t cipher_private_length = sizeof cipher_private;
  uint8_t signature[kMaxSignature];
  uint8_t session_key[kMaxSessionKeyCipher];
  uint8_t key[kMaxKeyCipher];
};

Result ReadEnvelop2(const char* who, const SealedKey& sealed, Envelop2* e) {
  const uint8_t* envelope = sealed.envelope.data;
  const uint32_t envelope_length = sealed.envelope.length;
  uint32_t e1_total = 0;
  Result r =
      ReadElement(who, envelope, envelope_length, e->cipher_key, &e->cipher_key_length, &e1_total);
  if (r != kOk) return r;
  uint32_t e2_total = 0;
  r = ReadElement(who, envelope + e1_total, envelope_length - e1_total, e->cipher_private,
                  &e->cipher_private_length, &e2_total);
  if (r != kOk) return r;
  // The signature covers the first two elements as encoded, headers included, so this sum is both
  // the length of the signed message and the offset of the third element. Totals of 132 and 1204
  // give 1336 for both.
  const uint32_t signed_length = e1_total + e2_total;
  uint32_t signature_length = sizeof e->signature;
  uint32_t e3_total = 0;
  r = ReadElement(who, envelope + signed_length, envelope_length - signed_length, e->signature,
                  &signature_length, &e3_total);
  if (r != kOk) return r;
  return VerifyKms(who, sealed.kms_key, envelope, signed_length, e->signature, signature_length);
}

}  // namespace

Result CheckEnvelope(const SealedKey& sealed, uint32_t envelope_type) {
  if (envelope_type != kEnvelopeFormat2) return kOk;
  // There is no context here, so SignedPreconditions cannot be used and its input test is made
  // directly.
  if (!SignedInput(sealed)) return kErrInput;
  WipedBox<Envelop2> e;
  if (!e) return kErrNoMemory;
  return ReadEnvelop2("Private_OpenEnvelop2", sealed, e.get());
}

Result Private_OpenEnvelop2(CryptContext* context, const SealedKey& sealed, uint8_t* output,
                            uint32_t* output_length) {
  const char* who = "Private_OpenEnvelop2";
  Result r = SignedPreconditions(context, sealed, output, output_length);
  if (r != kOk) return r;
  WipedBox<Envelop2> e;
  if (!e) return kErrNoMemory;
  // The signature is checked before the token is asked for anything.
  r = ReadEnvelop2(who, sealed, e.get());
  if (r != kOk) return r;

  uint32_t session_key_length = sizeof e->session_key;
  r = OpenSessionKey(context, who, sealed.key_label, e->cipher_key, e->cipher_key_length,
                     e->session_key, &session_key_length, true);
  if (r != kOk) return r;

  uint32_t key_length = sizeof e->key;
  r = DecipherKey(context, who, e->cipher_private, e->cipher_private_length, e->session_key,
                  session_key_length, e->key, &key_length);
  if (r != kOk) return r;
  // The whole deciphered length is delivered; this format does not trim to the DER header as
  // format 1 does.
  return Deliver(e->key, key_length, output, output_length);
}

// The layout is two big-endian 16-bit lengths followed by the two ciphers. The signed formats'
// entry check is not used, because it would demand a signing key that this format does without.
Result Private_OpenEnvData(CryptContext* context, const SealedKey& sealed, uint8_t* output,
                           uint32_t* output_length) {
  const char* who = "Private_OpenEnvData";
  Result r = RequireSession(context);
  if (r != kOk) return r;
  const uint8_t* envelope = sealed.envelope.data;
  const uint32_t envelope_length = sealed.envelope.length;
  if (envelope == nullptr || envelope_length == 0 || output == nullptr || output_length == nullptr)
    return kErrInput;
  if (envelope_length < 4) return kErrInput;
  const uint32_t l1 = LoadBe16(envelope);
  const uint32_t l2 = LoadBe16(envelope + 2);
  // The lengths must account for the envelope exactly, so trailing bytes are refused as well as
  // missing ones. Lengths of 128 and 1200 require 1332 bytes. This equality is also what keeps
  // both reads below inside the envelope.
  if (envelope_length != 4 + l1 + l2) return kErrInput;
  if (l1 > kMaxSessionKeyCipher || l2 > kMaxKeyCipher) return kErrBufferTooSmall;

  struct Work {
    uint8_t session_key[kMaxSessionKeyCipher];
    uint8_t data[kMaxKeyCipher];
  };
  WipedBox<Work> w;
  if (!w) return kErrNoMemory;
  // No length check here: this format carries keys of other sizes.
  uint32_t session_key_length = sizeof w->session_key;
  r = OpenSessionKey(context, who, sealed.key_label, envelope + 4, l1, w->session_key,
                     &session_key_length, false);
  if (r != kOk) return r;

  uint32_t data_length = sizeof w->data;
  // The recovered session key length is passed on as it is: the token receives it as the size of
  // the key value, and the software cipher refuses fewer than 16 bytes.
  r = DecipherKey(context, who, envelope + 4 + l1, l2, w->session_key, session_key_length, w->data,
                  &data_length);
  if (r != kOk) return r;
  return Deliver(w->data, data_length, output, output_length);
}

}  // namespace zul
