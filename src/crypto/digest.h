// src/crypto: the algorithms done in software (digests, big numbers, RSA,
// PKCS#1 padding, IDEA, SMS4, the equipment-ID cipher) and the helpers for
// secrets and constant time. Uses encoding, log and platform only.
//
// MD5, SHA-1 and SHA-256 and the dispatcher over DigestType.
#pragma once
#include <cstddef>
#include <cstdint>

#include "log/errors.h"
#include "platform/cpu.h"

namespace zul {

enum DigestType : uint32_t { kDigestMd5 = 1, kDigestSha1 = 2, kDigestSha256 = 4 };

// Digest of `data` into `out`; `out_length` holds the capacity on entry and
// the digest length (16, 20, 32) on success. 0x1f0000 for an unknown type,
// 0x290000 when the capacity is too small.
Result Crypt_SoftDigest(uint32_t type, const uint8_t* data, size_t data_length, uint8_t* out,
                        uint32_t* out_length);

void SoftWare_MD5_Digest(const uint8_t* data, size_t data_length, uint8_t out[16]);
void SoftWare_SHA1_Digest(const uint8_t* data, size_t data_length, uint8_t out[20]);
void SoftWare_SHA256_Digest(const uint8_t* data, size_t data_length, uint8_t out[32]);

// Digest length of a DigestType, 0 for an unknown type.
uint32_t DigestLength(uint32_t type);

// The processor paths of SHA-1's and SHA-256's block functions: the state,
// whole 64-byte blocks and their count.
using CompressFn = void (*)(uint32_t* state, const uint8_t* blocks, size_t count);
extern const cpu::Paths<CompressFn> kSha1Paths;
extern const cpu::Paths<CompressFn> kSha256Paths;

}  // namespace zul
