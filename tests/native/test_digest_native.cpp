// The digests against OpenSSL on random messages, on every path.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

#include "cpu_paths.h"
#include "crypto/digest.h"
#include "support.h"

namespace {

// Checks the library's MD5, SHA-1 and SHA-256 against EVP_Digest over one growing set of
// pseudo-random messages. Each message is hashed once by OpenSSL and then once for each path in
// DigestPaths, and the two hex texts must match. The generator has a fixed seed, so a failing
// length comes back on the next run.
TEST(DigestNative, RandomLengthsAgreeWithOpenSsl) {
  struct Algorithm {
    uint32_t type;
    const EVP_MD* md;
  };
  const Algorithm algorithms[] = {{zul::kDigestMd5, EVP_md5()},
                                  {zul::kDigestSha1, EVP_sha1()},
                                  {zul::kDigestSha256, EVP_sha256()}};
  const std::vector<zt::CpuPath> paths = zt::DigestPaths();
  std::mt19937 gen(20261222);
  zt::Bytes message;
  // Every length from 0 to 300, then random lengths up to 2000.
  for (int trial = 0; trial < 700; ++trial) {
    // Trials 0 to 300 use their own number as the length; the other 399 draw from 0 to 2000.
    const size_t length = trial <= 300 ? trial : gen() % 2001;
    message.resize(length);
    for (auto& b : message) b = static_cast<uint8_t>(gen());
    for (const Algorithm& a : algorithms) {
      uint8_t theirs[EVP_MAX_MD_SIZE];
      unsigned int theirs_length = 0;
      ASSERT_EQ(EVP_Digest(message.data(), length, theirs, &theirs_length, a.md, nullptr), 1);
      for (const zt::CpuPath& path : paths) {
        const zt::ScopedCpuPath use(path);
        uint8_t ours[64];
        uint32_t ours_length = sizeof ours;
        ASSERT_EQ(zul::Crypt_SoftDigest(a.type, message.data(), length, ours, &ours_length),
                  zul::kOk);
        ASSERT_EQ(zt::ToHex(ours, ours_length), zt::ToHex(theirs, theirs_length))
            << "type " << a.type << ", " << length << " bytes, " << path.name;
      }
    }
  }
}

}  // namespace
