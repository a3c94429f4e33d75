// Packed text recomputed with OpenSSL's digests and Botan's IDEA, on every
// path of the hexadecimal writer.
#include <botan/block_cipher.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "cpu_paths.h"
#include "interface/pack.h"
#include "support.h"

namespace {

using zt::Bytes;

// Rebuilds the packed text from other libraries' primitives and holds PackData to it. Reference
// derives an IDEA key from the value, pads the data, encrypts it block by block and returns hex;
// the test runs PackData over chosen lengths on each path in Base64Paths and compares text,
// reported length and the bytes just behind the text.
std::string Reference(const Bytes& value, const Bytes& data) {
  uint8_t counting[256];
  for (int i = 0; i < 256; ++i) counting[i] = static_cast<uint8_t>(i);
  uint8_t sha[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EXPECT_EQ(EVP_Digest(counting, sizeof counting, sha, &n, EVP_sha256(), nullptr), 1);
  Bytes material;
  // The key is the complement of MD5 over the complemented SHA-256 followed by the value; n is 32
  // here and becomes 16 with the MD5 call.
  for (unsigned i = 0; i < n; ++i) material.push_back(static_cast<uint8_t>(~sha[i]));
  material.insert(material.end(), value.begin(), value.end());
  uint8_t md5[EVP_MAX_MD_SIZE];
  EXPECT_EQ(EVP_Digest(material.data(), material.size(), md5, &n, EVP_md5(), nullptr), 1);
  Bytes key;
  for (unsigned i = 0; i < n; ++i) key.push_back(static_cast<uint8_t>(~md5[i]));

  Bytes padded = data;
  const size_t r = data.size() % 8;
  // Only a partial last block is padded: 5 bytes gain three bytes of 03, while 8 bytes or none
  // gain nothing.
  if (r != 0) padded.insert(padded.end(), 8 - r, static_cast<uint8_t>(8 - r));
  std::unique_ptr<Botan::BlockCipher> idea = Botan::BlockCipher::create("IDEA");
  idea->set_key(key.data(), key.size());
  idea->encrypt_n(padded.data(), padded.data(), padded.size() / 8);
  return zt::ToHex(padded);
}

TEST(PackNative, TextAgreesWithIndependentLibraries) {
  const Bytes value = zt::FromHex("00112233445566778899aabbccddeeff");
  // Two equal blocks encrypt to equal halves, as no block depends on the one before.
  Bytes two_equal = zt::FromHex("0102030405060708");
  two_equal.insert(two_equal.end(), two_equal.begin(), two_equal.end());
  std::vector<Bytes> inputs = {Bytes(), two_equal};
  // Lengths around the stretches the text is written in.
  for (size_t length : {5, 7, 8, 9, 16, 1000, 8191, 8192, 8193, 8200, 3 * 8192 + 7}) {
    Bytes data(length);
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
    inputs.push_back(data);
  }
  for (const Bytes& data : inputs) {
    const std::string expected = Reference(value, data);
    for (const zt::CpuPath& path : zt::Base64Paths()) {
      const zt::ScopedCpuPath use(path);
      std::vector<char> out(2 * data.size() + 40, '#');
      // The stated room is 7 less than the real buffer, so the '#' fill behind the text can be
      // inspected. For 5 bytes, 43 of 50 are offered, the text takes 16, the terminator sits at 16
      // and '#' must survive at 17.
      uint32_t length = static_cast<uint32_t>(out.size() - 7);
      ASSERT_EQ(zul::PackData(value.data(), data.data(), static_cast<uint32_t>(data.size()),
                              out.data(), &length),
                zul::kOk);
      EXPECT_EQ(length, expected.size());
      EXPECT_EQ(std::string(out.data(), length), expected)
          << data.size() << " bytes, " << path.name;
      if (length != 0) {
        EXPECT_EQ(out[length], '\0');
      }
      EXPECT_EQ(out[length + 1], '#') << "wrote past the terminator, " << path.name;
    }
  }
}

}  // namespace
