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
// Path of a file under ../shared/testdata or tests/fixtures.
std::string TestData(const std::string& relative);
std::string Fixture(const std::string& relative);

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
