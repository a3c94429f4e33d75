// SMS4 against OpenSSL's sm4-ecb and IDEA against Botan, on random keys and
// data.
#include <botan/block_cipher.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <random>

#include "cpu_paths.h"
#include "crypto/symm.h"
#include "support.h"

namespace {

using zt::Bytes;

// Compares the library's SMS4 and IDEA with independent implementations on reproducible random
// keys and whole-block data. The reference ciphertext is computed once per trial; then, on each
// path in CipherPaths, Ours must produce it from the data and turn it back into the data.
// Decryption starts from the reference ciphertext, so two matching errors in our own directions
// can't cancel out.
Bytes Random(std::mt19937& gen, size_t length) {
  Bytes b(length);
  for (auto& x : b) x = static_cast<uint8_t>(gen());
  return b;
}

Bytes OpenSslSm4(const Bytes& key, const Bytes& data, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(data.size() + 16);
  int n = 0, tail = 0;
  EXPECT_EQ(EVP_CipherInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0),
            1);
  // Padding is on by default and would add a 16-byte block to whole-block data. With it off the
  // output is as long as the input and the final call adds nothing.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &tail), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n + tail);
  return out;
}

Bytes Ours(uint32_t algorithm, const Bytes& key, const Bytes& data, bool encrypt) {
  Bytes out(data.size());
  // The call is expected to succeed with 0 here, so the length serves as a result only, and out
  // must already have room for all of the data.
  uint32_t length = 0;
  const auto call = encrypt ? zul::Crypt_SymmEncrypt : zul::Crypt_SymmDecrypt;
  EXPECT_EQ(call(algorithm, data.data(), static_cast<uint32_t>(data.size()), key.data(), 16,
                 out.data(), &length),
            zul::kOk);
  EXPECT_EQ(length, data.size());
  return out;
}

TEST(SymmNative, Sms4AgreesWithOpenSsl) {
  std::mt19937 gen(32907);
  for (int trial = 0; trial < 300; ++trial) {
    const Bytes key = Random(gen, 16);
    // 1 to 64 whole blocks, 16 to 1024 bytes.
    const Bytes data = Random(gen, 16 * (gen() % 64 + 1));
    const Bytes cipher = OpenSslSm4(key, data, true);
    for (const zt::CpuPath& path : zt::CipherPaths()) {
      zt::ScopedCpuPath on(path);
      SCOPED_TRACE(path.name);
      ASSERT_EQ(zt::ToHex(Ours(zul::kSymmSms4, key, data, true)), zt::ToHex(cipher)) << trial;
      ASSERT_EQ(zt::ToHex(Ours(zul::kSymmSms4, key, cipher, false)), zt::ToHex(data)) << trial;
    }
  }
}

TEST(SymmNative, IdeaAgreesWithBotan) {
  std::unique_ptr<Botan::BlockCipher> idea = Botan::BlockCipher::create("IDEA");
  ASSERT_TRUE(idea);
  std::mt19937 gen(18033);
  for (int trial = 0; trial < 300; ++trial) {
    // Keys with zero words exercise the 65536 case of the multiplication.
    Bytes key = Random(gen, 16);
    if (trial % 4 == 0) key[2 * (gen() % 8)] = key[2 * (gen() % 8) + 1] = 0;
    Bytes data = Random(gen, 8 * (gen() % 64 + 1));
    // Clears the first 16-bit word of the first block, which goes straight into a multiplication
    // modulo 65537 where 0 stands for 65536. Multiplied by 1 it gives 65536 again, stored as 0.
    if (trial % 3 == 0) data[0] = data[1] = 0;
    idea->set_key(key.data(), key.size());
    Bytes cipher = data;
    // Encrypts in place, each 8-byte block on its own.
    idea->encrypt_n(cipher.data(), cipher.data(), cipher.size() / 8);
    for (const zt::CpuPath& path : zt::CipherPaths()) {
      zt::ScopedCpuPath on(path);
      SCOPED_TRACE(path.name);
      ASSERT_EQ(zt::ToHex(Ours(zul::kSymmIdea, key, data, true)), zt::ToHex(cipher)) << trial;
      ASSERT_EQ(zt::ToHex(Ours(zul::kSymmIdea, key, cipher, false)), zt::ToHex(data)) << trial;
    }
  }
}

}  // namespace
