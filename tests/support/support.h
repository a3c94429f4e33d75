// Shared helpers of the test programs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zt {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& hex);
std::string ToHex(const uint8_t* data, size_t length);
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

// Whole file; fails the current test when it cannot be read.
Bytes ReadFile(const std::string& path);
std::string ReadText(const std::string& path);
// Writes (replaces) a whole file; fails the current test when it cannot.
void WriteFile(const std::string& path, const std::string& content);
// Path of a file under tests/data (third-party vectors) or tests/fixtures.
std::string TestData(const std::string& relative);
std::string Fixture(const std::string& relative);

// The Base64 text of a DER object, as the library encodes it.
std::string Pem(const Bytes& der);

// Modulus (k bytes) and private exponent of a DER RSAPrivateKey, split by
// the library's own reader; a key it refuses fails the current test.
void KeyParts(const Bytes& key, Bytes* modulus, Bytes* exponent);

// The daily log files under `root` (as given to ZUL_InitLogFile), oldest
// first, as one text: a test that runs across midnight sees both days.
std::string LogText(const std::string& root);

// The lines of LogText, each without its time stamp and line end. A line
// that does not end in CR LF fails the current test.
std::vector<std::string> LogLines(const std::string& root);

// A log line as LogLines returns it: "first：  second  [ message  ][ -code- ]".
std::string LogLine(const std::string& first, const std::string& second,
                    const char* message = nullptr, uint32_t code = 0);

// One DER element: the tag, the definite length (up to 65535) and the value.
inline Bytes DerElement(uint8_t tag, const Bytes& value) {
  Bytes out{tag};
  size_t n = value.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// A fresh, empty directory under the build tree's test folder, named after
// the running test; removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace zt
