// Software RSA with keys that are not on the token: raw operations, the
// splitting of a DER private key, PKCS#1 v1.5 encryption, decryption and
// signature verification. Key sizes 1024, 2048 and 4096 bits; the public
// exponent is always 65537.
#pragma once
#include <cstdint>

#include "log/errors.h"

namespace zul {

// Entry i = (offset of component i in the component buffer) << 16 | length.
// Components: n, e, d, p, q, d mod (p-1), d mod (q-1), q^-1 mod p.
using RSAKeyPartTable = uint32_t[8];

// Component buffer size callers provide; a 4096-bit key needs 2304 bytes plus e.
constexpr uint32_t kRsaComponentBufferSize = 4000;

// Raw public operation: out = input^65537 mod modulus (k = modulus_length).
// Status 0; 1 modulus not 1024/2048/4096 bits or even; 2 input not k bytes or
// not below the modulus; 3 capacity in `out_length` below k. `out_length`
// receives k.
uint32_t RSAPubkeyOperation(const uint8_t* modulus, uint32_t modulus_length, const uint8_t* input,
                            uint32_t input_length, uint8_t* out, uint32_t* out_length);

// Raw private operation: out = input^exponent mod modulus, in constant time
// with respect to the exponent. Status 0; 1 modulus size or even; 2 input not
// k bytes or not below the modulus; 3 exponent not k bytes; 4 capacity below k.
uint32_t RSAPrikeyOperation(const uint8_t* modulus, uint32_t modulus_length,
                            const uint8_t* exponent, uint32_t exponent_length, const uint8_t* input,
                            uint32_t input_length, uint8_t* out, uint32_t* out_length);

// The same raw private operation on a key split by GetRSAPrivateKey (the
// component buffer and its table): by the Chinese remainder theorem, the
// result checked against the public exponent before it is given out, and by
// d over n when the parts do not agree or cannot be used. Same output and
// statuses as RSAPrikeyOperation with the key's n and d.
uint32_t RSAPrikeyOperationParts(const uint8_t* parts, const RSAKeyPartTable table,
                                 const uint8_t* input, uint32_t input_length, uint8_t* out,
                                 uint32_t* out_length);

// Splits a DER RSAPrivateKey of `key_length` bytes into `buffer` (capacity in
// `buffer_length` on entry, total length used on return) and `table`, with
// d in a k-byte slot and the five prime values in k/2-byte slots, right-aligned.
// 0x270000: modulus not 128/256/512 bytes, a value longer than its slot, the
// key header not in long form, or the buffer too small; 0x30000 + the DER
// reader's status when an element cannot be read.
Result GetRSAPrivateKey(const uint8_t* key, uint32_t key_length, uint8_t* buffer,
                        uint32_t* buffer_length, RSAKeyPartTable table);

// PKCS#1 v1.5 type-2 encryption of up to k - 11 bytes under a DER
// RSAPublicKey; `out_length` capacity in, k out. 0x270000 for a key of an
// unaccepted shape or data too long, 0x30000 + reader status, 0x460000 + the
// public operation's status.
Result Crypt_ExtPubkeyEncrypt(const uint8_t* key, uint32_t key_length, const uint8_t* data,
                              uint32_t data_length, uint8_t* out, uint32_t* out_length);

// Decrypts one k-byte ciphertext with a DER RSAPrivateKey and strips the
// type-2 padding; `out_length` capacity in (0x290000 when the message does
// not fit), message length out. Logs a key that cannot be read.
// 0x450000 + the private operation's status (0x450002: not k bytes),
// 0x2a0000 for a k-byte ciphertext not below the modulus or a block not
// starting 00 02, 0x3d0000 when no zero byte ends the padding.
Result Crypt_ExtPrikeyDecrypt(const uint8_t* key, uint32_t key_length, const uint8_t* data,
                              uint32_t data_length, uint8_t* out, uint32_t* out_length);

// Verifies a PKCS#1 v1.5 signature over `data` (digest type 1 MD5, 2 SHA-1,
// 4 SHA-256) with a DER RSAPublicKey. The recovered block must be exactly
// 00 01 FF..FF 00 followed by the DigestInfo of the digest, or by the bare
// digest. 0 or 0x270000, 0x30000, 0x460000 + status, 0x2a0000.
Result RSAVerifySignByPubkey(const uint8_t* key, uint32_t key_length, uint32_t digest_type,
                             const uint8_t* data, uint32_t data_length, const uint8_t* signature,
                             uint32_t signature_length);

// The same check with the public key of a DER certificate; logs its failures.
Result Crypt_RsaVerifySign(const uint8_t* certificate, uint32_t certificate_length,
                           uint32_t digest_type, const uint8_t* data, uint32_t data_length,
                           const uint8_t* signature, uint32_t signature_length);

}  // namespace zul
