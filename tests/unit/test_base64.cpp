// Bare Base64: RFC 4648 vectors, the capacity and final-group rules, the
// shared certificates' PEM bodies against their DER, and every vector path
// against the scalar one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "cpu_paths.h"
#include "encoding/base64.h"
#include "support.h"

namespace {

using zt::Bytes;

std::string Encode(const Bytes& data, uint32_t capacity, uint32_t* code) {
  // The buffer is as large as the capacity says, up to what the tests need.
  std::string out(std::min<uint32_t>(capacity, 1u << 16) + 8, '#');
  uint32_t length = capacity;
  *code =
      zul::Crypt_EncodePEMBlock(data.data(), static_cast<uint32_t>(data.size()), &out[0], &length);
  if (*code != 0) return out;
  EXPECT_EQ(out[length], '#') << "wrote past the text";
  return out.substr(0, length);
}

Bytes Decode(const std::string& text, uint32_t capacity, uint32_t* code) {
  Bytes out(capacity + 8, 0xEE);
  uint32_t length = capacity;
  *code = zul::Crypt_DecodePEMBlock(text.data(), static_cast<uint32_t>(text.size()), out.data(),
                                    &length);
  if (*code != 0) return {};
  EXPECT_LE(length, capacity);
  EXPECT_EQ(out[length], 0xEE) << "wrote past the bytes";
  out.resize(length);
  return out;
}

Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(Base64, Rfc4648VectorsBothWays) {
  const struct {
    const char* plain;
    const char* text;
  } kVectors[] = {{"", ""},
                  {"f", "Zg=="},
                  {"fo", "Zm8="},
                  {"foo", "Zm9v"},
                  {"foob", "Zm9vYg=="},
                  {"fooba", "Zm9vYmE="},
                  {"foobar", "Zm9vYmFy"},
                  {"abc", "YWJj"},
                  {"ab", "YWI="},
                  {"a", "YQ=="}};
  for (const auto& v : kVectors) {
    const std::string text = v.text;
    uint32_t code;
    EXPECT_EQ(Encode(Of(v.plain), static_cast<uint32_t>(text.size()), &code), text);
    EXPECT_EQ(code, 0u) << v.plain;
    if (text.empty()) continue;  // an empty text is refused by the decoder
    EXPECT_EQ(Decode(text, static_cast<uint32_t>(text.size() / 4 * 3), &code), Of(v.plain));
    EXPECT_EQ(code, 0u) << v.text;
  }
}

TEST(Base64, EncoderCapacityIsFourPerStartedGroup) {
  uint32_t code;
  // Empty input needs no room at all.
  EXPECT_EQ(Encode({}, 0, &code), "");
  EXPECT_EQ(code, 0u);
  for (size_t n : {1u, 2u, 3u, 4u, 57u, 1000u}) {
    const Bytes data(n, 0xA5);
    const uint32_t required = static_cast<uint32_t>((n + 2) / 3 * 4);
    const std::string text = Encode(data, required, &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(text.size(), required);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << "one unbroken run";
    Encode(data, required - 1, &code);
    EXPECT_EQ(code, 0x50002u) << n;
  }
  // 1000 bytes give 1336 characters.
  EXPECT_EQ(Encode(Bytes(1000, 1), 2000, &code).size(), 1336u);
  // Capacities are signed: a capacity with the top bit set holds nothing.
  Encode(Of("abc"), 0x80000000u, &code);
  EXPECT_EQ(code, 0x50002u);
}

TEST(Base64, DecoderCapacityCountsThreePerGroupWithoutPads) {
  uint32_t code;
  EXPECT_EQ(Decode("YWJj", 3, &code), Of("abc"));
  Decode("YQ==", 2, &code);
  EXPECT_EQ(code, 0x40002u);
  EXPECT_EQ(Decode("YQ==", 3, &code), Of("a"));
  EXPECT_EQ(code, 0u);
  // The capacity test comes before the length test.
  Decode("YQ", 2, &code);
  EXPECT_EQ(code, 0x40002u);
  Decode("YQ", 3, &code);
  EXPECT_EQ(code, 0x4000Cu);
  Decode("", 3, &code);
  EXPECT_EQ(code, 0x4000Cu);
}

TEST(Base64, DecoderRefusesAnythingOutsideTheAlphabet) {
  const char* kRefused[] = {
      "YWJj\nYWJj", "YWJj\nYW=",  "YW Jj", "-----BEGIN CERTIFICATE-----",
      "Y===",       "YW\r\nYWJj", "=WJj",  "YWJj=WJj",
      "YW\x80j",    "YWJ\xff",    "YWJ.",  "\tWJj",
  };
  for (const char* text : kRefused) {
    uint32_t code;
    Decode(text, 100, &code);
    EXPECT_EQ(code, 0x4000Cu) << text;
  }
}

TEST(Base64, FinalGroupIsJudgedByItsLastTwoCharacters) {
  uint32_t code;
  // A "=" second to last: only the first two characters count.
  EXPECT_EQ(Decode("YQ=x", 3, &code), Of("a"));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(Decode("YQ=?", 3, &code), Of("a"));
  // The low bits a canonical encoder leaves zero are not checked.
  EXPECT_EQ(Decode("YR==", 3, &code), Of("a"));
  EXPECT_EQ(Decode("YWJ=", 3, &code), Of("ab"));
  EXPECT_EQ(Decode("YWK=", 3, &code), Of("ab"));
}

// The shared certificates come as DER and as PEM (Base64 wrapped at 64
// columns between header lines): the bare body must decode to the DER, and
// the DER must encode to the body.
TEST(Base64, SharedCertificatesPemBodiesMatchTheirDer) {
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(zt::TestData("certs"))) {
    if (entry.path().extension() != ".pem") continue;
    const std::string pem = zt::ReadText(entry.path().string());
    std::string body;
    std::string::size_type pos = 0;
    while (pos < pem.size()) {
      std::string::size_type eol = pem.find('\n', pos);
      if (eol == std::string::npos) eol = pem.size();
      std::string line = pem.substr(pos, eol - pos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("-----", 0) != 0) body += line;
      pos = eol + 1;
    }
    std::filesystem::path der_path = entry.path();
    der_path.replace_extension(".der");
    const Bytes der = zt::ReadFile(der_path.string());

    uint32_t code;
    EXPECT_EQ(Decode(body, static_cast<uint32_t>(body.size() / 4 * 3), &code), der) << entry.path();
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(Encode(der, static_cast<uint32_t>(body.size()), &code), body) << entry.path();
    // The wrapped form itself is refused.
    Decode(pem, 10000, &code);
    EXPECT_EQ(code, 0x4000Cu);
    ++checked;
  }
  EXPECT_GE(checked, 70);
}

// Every path writes the same text for every length across the vector
// blocks' boundaries and reads it back, from input that is not aligned.
TEST(Base64Paths, AgreeWithScalarAndRoundTrip) {
  const std::vector<zt::CpuPath> paths = zt::Base64Paths();
  Bytes storage(1 + 400);
  for (size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<uint8_t>(i * 97 + 5);
  for (uint32_t n = 0; n + 1 <= storage.size(); ++n) {
    const uint8_t* data = storage.data() + 1;
    std::string expected;
    for (const zt::CpuPath& path : paths) {
      const zt::ScopedCpuPath use(path);
      std::string text((n + 2) / 3 * 4 + 1, '#');
      uint32_t length = static_cast<uint32_t>(text.size() - 1);
      ASSERT_EQ(zul::EncodeBase64(data, n, &text[0], &length), 0u);
      ASSERT_EQ(text.back(), '#') << "wrote past the text, " << path.name;
      text.pop_back();
      if (path.features == 0) expected = text;
      ASSERT_EQ(text, expected) << n << " bytes, " << path.name;
      if (n == 0) continue;
      const std::string shifted = "=" + text;  // decoded from an odd address below
      Bytes back(text.size() / 4 * 3 + 1, 0xEE);
      uint32_t back_length = static_cast<uint32_t>(back.size() - 1);
      ASSERT_EQ(zul::DecodeBase64(shifted.data() + 1, static_cast<uint32_t>(text.size()),
                                  back.data(), &back_length),
                0u)
          << n << " bytes, " << path.name;
      ASSERT_EQ(Bytes(back.begin(), back.begin() + back_length), Bytes(data, data + n))
          << path.name;
      ASSERT_EQ(back[back.size() - 1], 0xEE) << "wrote past the capacity, " << path.name;
    }
  }
}

// Any byte at any place of a long text: refused unless it is a data
// character before the final group, and the final group judged as the
// scalar path judges it, on every path.
TEST(Base64Paths, EveryByteAtEveryPlace) {
  const std::vector<zt::CpuPath> paths = zt::Base64Paths();
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string valid(200, 'A');
  for (size_t i = 0; i < valid.size(); ++i) valid[i] = alphabet[(i * 7 + 3) % 64];
  for (size_t place = 0; place < valid.size(); ++place) {
    for (int c = 0; c < 256; ++c) {
      std::string text = valid;
      text[place] = static_cast<char>(c);
      Bytes expected;
      uint32_t expected_code = 0;
      for (const zt::CpuPath& path : paths) {
        const zt::ScopedCpuPath use(path);
        uint32_t code;
        const Bytes got = Decode(text, 150, &code);
        if (path.features == 0) {
          expected = got;
          expected_code = code;
          if (place < valid.size() - 4) {
            const bool data = alphabet.find(static_cast<char>(c)) != std::string::npos && c != 0;
            ASSERT_EQ(code, data ? 0u : 0x4000Cu) << "byte " << c << " at " << place;
          }
        }
        ASSERT_EQ(code, expected_code) << "byte " << c << " at " << place << ", " << path.name;
        ASSERT_EQ(got, expected) << "byte " << c << " at " << place << ", " << path.name;
      }
    }
  }
}

}  // namespace
