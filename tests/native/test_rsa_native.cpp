// Software RSA against OpenSSL: keys made by OpenSSL, our encryption,
// decryption and verification against OpenSSL's on random data.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <map>
#include <vector>

#include "crypto/rsa.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs software RSA in both directions against OpenSSL. Generate makes a key, Export stores its
// DER encodings and modulus length in an OsslKey, and KeyOf caches one per size for the
// parameterised tests. Those tests cross encryption, decryption, signature checking and the raw
// private operation between the two libraries. The last test makes its own 1024-bit keys until it
// has met components with leading zero bytes, and checks how the private key is split into fixed
// slots.
struct OsslKey {
  RSA* rsa = nullptr;
  Bytes pub, priv;
  size_t k = 0;
};

void Export(OsslKey* key) {
  unsigned char* der = nullptr;
  int n = i2d_RSAPublicKey(key->rsa, &der);
  key->pub.assign(der, der + n);
  OPENSSL_free(der);
  // With a null pointer the encoder allocates the buffer itself. Left as it was, der would make
  // the second call write into the memory just freed.
  der = nullptr;
  n = i2d_RSAPrivateKey(key->rsa, &der);
  key->priv.assign(der, der + n);
  OPENSSL_free(der);
  key->k = static_cast<size_t>(RSA_size(key->rsa));
}

// The caller owns the returned key and must free it. The exponent can be freed here because the
// key keeps its own copy.
RSA* Generate(int bits) {
  RSA* rsa = RSA_new();
  BIGNUM* e = BN_new();
  BN_set_word(e, RSA_F4);
  EXPECT_EQ(RSA_generate_key_ex(rsa, bits, e, nullptr), 1);
  BN_free(e);
  return rsa;
}

// One key of each size, made once for the whole program.
const OsslKey& KeyOf(int bits) {
  // The store lives until the program exits, and its destructor frees the cached keys. References
  // returned earlier stay valid when another size is added, since a std::map doesn't move its
  // elements.
  static struct Store {
    std::map<int, OsslKey> keys;
    ~Store() {
      for (auto& entry : keys) RSA_free(entry.second.rsa);
    }
  } store;
  auto it = store.keys.find(bits);
  if (it == store.keys.end()) {
    OsslKey key;
    key.rsa = Generate(bits);
    Export(&key);
    // This copies the RSA pointer, not the key. OsslKey has no destructor, so the local going out
    // of scope frees nothing and the store is the one owner.
    it = store.keys.emplace(bits, key).first;
  }
  return it->second;
}

Bytes Random(size_t n) {
  Bytes b(n);
  if (n != 0) {
    EXPECT_EQ(RAND_bytes(b.data(), static_cast<int>(n)), 1);
  }
  return b;
}

// Gives 0 to limit - 1; limit must not be 0.
size_t RandomBelow(size_t limit) {
  uint32_t v;
  RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof(v));
  return v % limit;
}

class RsaNative : public ::testing::TestWithParam<int> {};

TEST_P(RsaNative, OurEncryptionDecryptsWithOpenSsl) {
  const OsslKey& key = KeyOf(GetParam());
  for (int round = 0; round < 8; ++round) {
    // Type-2 padding takes at least 11 bytes, so k - 11 is the longest message: 117 bytes for a
    // 1024-bit key. Round 0 sends an empty message, round 1 the longest, and the others any length
    // from 0 to k - 11.
    Bytes data = Random(round == 0 ? 0 : round == 1 ? key.k - 11 : RandomBelow(key.k - 10));
    Bytes ct(1024);
    // Goes in as the room in ct and comes back as the ciphertext length, which must equal the
    // modulus length. 1024 bytes is ample even for the 512 of a 4096-bit key.
    uint32_t length = 1024;
    ASSERT_EQ(zul::Crypt_ExtPubkeyEncrypt(key.pub.data(), static_cast<uint32_t>(key.pub.size()),
                                          data.data(), static_cast<uint32_t>(data.size()),
                                          ct.data(), &length),
              0u);
    ASSERT_EQ(length, key.k);
    Bytes plain(key.k);
    int n = RSA_private_decrypt(static_cast<int>(key.k), ct.data(), plain.data(), key.rsa,
                                RSA_PKCS1_PADDING);
    ASSERT_EQ(n, static_cast<int>(data.size()));
    plain.resize(static_cast<size_t>(n));
    EXPECT_EQ(plain, data);
  }
}

TEST_P(RsaNative, OpenSslEncryptionDecryptsWithOurs) {
  const OsslKey& key = KeyOf(GetParam());
  for (int round = 0; round < 8; ++round) {
    Bytes data = Random(round == 0 ? 0 : round == 1 ? key.k - 11 : RandomBelow(key.k - 10));
    Bytes ct(key.k);
    ASSERT_EQ(RSA_public_encrypt(static_cast<int>(data.size()), data.data(), ct.data(), key.rsa,
                                 RSA_PKCS1_PADDING),
              static_cast<int>(key.k));
    Bytes plain(1024);
    uint32_t length = 1024;
    ASSERT_EQ(zul::Crypt_ExtPrikeyDecrypt(key.priv.data(), static_cast<uint32_t>(key.priv.size()),
                                          ct.data(), static_cast<uint32_t>(ct.size()), plain.data(),
                                          &length),
              0u);
    plain.resize(length);
    EXPECT_EQ(plain, data);
  }
}

// OpenSSL signatures with the DigestInfo (RSA_sign) and over the bare digest
// (PKCS#1 type-1 padding of the digest alone) verify; other data does not.
TEST_P(RsaNative, OpenSslSignaturesVerify) {
  const OsslKey& key = KeyOf(GetParam());
  // Each row ties the library's digest type number to OpenSSL's identifier, the digest length and
  // the one-shot function.
  struct Digest {
    uint32_t type;
    int nid;
    size_t length;
    unsigned char* (*fn)(const unsigned char*, size_t, unsigned char*);
  } digests[] = {{1, NID_md5, 16, MD5}, {2, NID_sha1, 20, SHA1}, {4, NID_sha256, 32, SHA256}};
  for (const auto& d : digests) {
    // At least one byte, because other[0] is changed below.
    Bytes data = Random(1 + RandomBelow(300));
    unsigned char h[32];
    d.fn(data.data(), data.size(), h);
    Bytes with_info(key.k), bare(key.k);
    unsigned int sig_length = 0;
    ASSERT_EQ(RSA_sign(d.nid, h, static_cast<unsigned int>(d.length), with_info.data(), &sig_length,
                       key.rsa),
              1);
    // Private encryption adds the type-1 padding but no DigestInfo, so this signature holds just
    // the digest bytes.
    ASSERT_EQ(
        RSA_private_encrypt(static_cast<int>(d.length), h, bare.data(), key.rsa, RSA_PKCS1_PADDING),
        static_cast<int>(key.k));
    for (const Bytes* sig : {&with_info, &bare}) {
      EXPECT_EQ(zul::RSAVerifySignByPubkey(key.pub.data(), static_cast<uint32_t>(key.pub.size()),
                                           d.type, data.data(), static_cast<uint32_t>(data.size()),
                                           sig->data(), static_cast<uint32_t>(sig->size())),
                0u)
          << "type " << d.type;
      // One flipped bit in a copy changes the digest, so the same signature must now be refused
      // with this exact code, not just any failure.
      Bytes other = data;
      other[0] ^= 1;
      EXPECT_EQ(
          zul::RSAVerifySignByPubkey(key.pub.data(), static_cast<uint32_t>(key.pub.size()), d.type,
                                     other.data(), static_cast<uint32_t>(other.size()), sig->data(),
                                     static_cast<uint32_t>(sig->size())),
          0x2a0000u)
          << "type " << d.type;
    }
  }
}

// The raw private operation equals OpenSSL's unpadded private operation.
TEST_P(RsaNative, RawPrivateOperationMatches) {
  const OsslKey& key = KeyOf(GetParam());
  uint8_t parts[zul::kRsaComponentBufferSize];
  uint32_t parts_length = sizeof(parts);
  zul::RSAKeyPartTable table = {};
  ASSERT_EQ(zul::GetRSAPrivateKey(key.priv.data(), static_cast<uint32_t>(key.priv.size()), parts,
                                  &parts_length, table),
            0u);
  // A table entry holds the offset into parts in its high 16 bits and the length in its low 16.
  // Entry 0 is the modulus and entry 2 is d: with a 1024-bit key and a 3-byte exponent they are
  // 0x00000080 and 0x00830080, so d starts at byte 131.
  const uint8_t* n = parts + (table[0] >> 16);
  const uint8_t* d = parts + (table[2] >> 16);
  for (int round = 0; round < 3; ++round) {
    Bytes x = Random(key.k);
    // A modulus of exactly 8k bits has its top bit set, so a number with that bit clear is
    // smaller.
    x[0] &= 0x7F;  // below the modulus
    Bytes want(key.k), got(key.k);
    // Without padding, input and output are both a full k bytes, leading zeros included, so whole
    // buffers can be compared.
    ASSERT_EQ(RSA_private_decrypt(static_cast<int>(key.k), x.data(), want.data(), key.rsa,
                                  RSA_NO_PADDING),
              static_cast<int>(key.k));
    uint32_t length = static_cast<uint32_t>(key.k);
    ASSERT_EQ(zul::RSAPrikeyOperation(n, table[0] & 0xFFFF, d, table[2] & 0xFFFF, x.data(),
                                      static_cast<uint32_t>(x.size()), got.data(), &length),
              0u);
    EXPECT_EQ(got, want);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RsaNative, ::testing::Values(1024, 2048, 4096));

// Keys whose d, or one of whose prime values, is shorter than its slot: the
// split places OpenSSL's values right-aligned, and the key still decrypts.
TEST(RsaNativeKeySplit, ShortComponentsRightAligned) {
  bool short_d = false, short_crt = false;
  // Short components turn up only now and then, so keys are made until both kinds have been seen,
  // with 3000 as the limit.
  for (int tries = 0; tries < 3000 && !(short_d && short_crt); ++tries) {
    RSA* rsa = Generate(1024);
    const BIGNUM *n, *e, *d, *p, *q, *dp, *dq, *qinv;
    // These getters lend pointers into the key; they are valid only until RSA_free at the end of
    // the round.
    RSA_get0_key(rsa, &n, &e, &d);
    RSA_get0_factors(rsa, &p, &q);
    RSA_get0_crt_params(rsa, &dp, &dq, &qinv);
    const bool d_is_short = BN_num_bytes(d) < 128;
    const bool crt_is_short = BN_num_bytes(p) < 64 || BN_num_bytes(q) < 64 ||
                              BN_num_bytes(dp) < 64 || BN_num_bytes(dq) < 64 ||
                              BN_num_bytes(qinv) < 64;
    // A key is examined only if it brings a kind not yet met; one key can bring both.
    if ((d_is_short && !short_d) || (crt_is_short && !short_crt)) {
      short_d |= d_is_short;
      short_crt |= crt_is_short;
      OsslKey key;
      key.rsa = rsa;
      Export(&key);
      uint8_t parts[zul::kRsaComponentBufferSize];
      uint32_t length = sizeof(parts);
      zul::RSAKeyPartTable table = {};
      ASSERT_EQ(zul::GetRSAPrivateKey(key.priv.data(), static_cast<uint32_t>(key.priv.size()),
                                      parts, &length, table),
                0u);
      const BIGNUM* values[] = {n, e, d, p, q, dp, dq, qinv};
      // The slots follow one another without gaps. With a 3-byte e the offsets are 0, 128, 131,
      // 259, 323, 387, 451 and 515, ending at 579, so the entry for p is 0x01030040.
      const int slots[] = {128, BN_num_bytes(e), 128, 64, 64, 64, 64, 64};
      uint32_t offset = 0;
      for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(table[i], (offset << 16) | static_cast<uint32_t>(slots[i])) << i;
        Bytes want(static_cast<size_t>(slots[i]));
        // Pads with zeros on the left: a 127-byte d becomes one zero byte followed by its value.
        BN_bn2binpad(values[i], want.data(), slots[i]);
        EXPECT_EQ(Bytes(parts + offset, parts + offset + slots[i]), want) << i;
        offset += static_cast<uint32_t>(slots[i]);
      }
      EXPECT_EQ(length, offset);
      Bytes data = Random(40), ct(128), plain(1024);
      ASSERT_EQ(RSA_public_encrypt(40, data.data(), ct.data(), rsa, RSA_PKCS1_PADDING), 128);
      uint32_t plain_length = 1024;
      ASSERT_EQ(zul::Crypt_ExtPrikeyDecrypt(key.priv.data(), static_cast<uint32_t>(key.priv.size()),
                                            ct.data(), 128, plain.data(), &plain_length),
                0u);
      plain.resize(plain_length);
      EXPECT_EQ(plain, data);
    }
    RSA_free(rsa);
  }
  EXPECT_TRUE(short_d) << "no key with a short d was made";
  EXPECT_TRUE(short_crt) << "no key with a short prime value was made";
}

}  // namespace
