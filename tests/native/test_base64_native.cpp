// Base64 against OpenSSL's block codec on random messages of every length
// from 0 to 300 bytes.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "encoding/base64.h"

namespace {

// Encodes eight random messages of each length, compares the text with OpenSSL's, and decodes it
// back to the original bytes.
TEST(Base64Native, EveryLengthAgreesWithOpenSsl) {
  std::mt19937 gen(20240131);  // fixed seed: the same messages every run
  std::uniform_int_distribution<int> byte(0, 255);
  for (uint32_t n = 0; n <= 300; ++n) {
    for (int round = 0; round < 8; ++round) {
      std::vector<uint8_t> data(n);
      for (auto& b : data) b = static_cast<uint8_t>(byte(gen));

      // EVP_EncodeBlock also writes a terminating zero, hence the extra byte: 4 message bytes need
      // 8 + 1.
      std::vector<unsigned char> want(4 * ((n + 2) / 3) + 1);
      const int want_length = EVP_EncodeBlock(want.data(), data.data(), static_cast<int>(n));
      std::string text(static_cast<size_t>(want_length), '\0');
      uint32_t length = static_cast<uint32_t>(want_length);
      ASSERT_EQ(zul::Crypt_EncodePEMBlock(data.data(), n, &text[0], &length), 0u);
      ASSERT_EQ(text, std::string(want.begin(), want.begin() + want_length)) << n;

      if (n == 0) continue;
      // This is room for unpadded text; padding makes the result up to two bytes shorter. For 4
      // message bytes, 8 characters reserve 6 bytes and back_length returns 4.
      std::vector<uint8_t> back(length / 4 * 3);
      uint32_t back_length = static_cast<uint32_t>(back.size());
      ASSERT_EQ(zul::Crypt_DecodePEMBlock(text.data(), length, back.data(), &back_length), 0u);
      back.resize(back_length);
      ASSERT_EQ(back, data) << n;
    }
  }
}

}  // namespace
