#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "crypto/rsa.h"
#include "encoding/base64.h"
#include "platform/platform.h"

namespace zt {

namespace fs = std::filesystem;

Bytes FromHex(const std::string& hex) {
  Bytes out;
  // The pending high digit, or -1 between bytes. Characters that are not hex digits are skipped
  // without disturbing it, so "4 f" gives 4 * 16 + 15 = 0x4f; a last digit without a partner adds
  // nothing.
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

std::string ToHex(const uint8_t* data, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < length; ++i) {
    s += digits[data[i] >> 4];
    s += digits[data[i] & 15];
  }
  return s;
}

Bytes ReadFile(const std::string& path) {
  Bytes out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    // Not fatal: the test is marked failed but goes on with empty data.
    ADD_FAILURE() << "cannot read " << path;
    return out;
  }
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

std::string ReadText(const std::string& path) {
  Bytes b = ReadFile(path);
  return std::string(b.begin(), b.end());
}

void WriteFile(const std::string& path, const std::string& content) {
  // Binary mode keeps line ends as given, also on Windows.
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    ADD_FAILURE() << "cannot write " << path;
    return;
  }
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

std::string LogText(const std::string& root) {
  std::vector<std::string> days;
  std::error_code error;
  std::string dir = root;  // the library reads a '\\' as '/' where that is the separator
  if (zul::platform::kPathSeparator == '/') std::replace(dir.begin(), dir.end(), '\\', '/');
  // With the error code overload a missing LOG directory gives an empty range, not an exception.
  for (const auto& entry : fs::directory_iterator(fs::path(dir) / "LOG", error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == 16 && name.rfind("log_", 0) == 0 && entry.is_regular_file())
      days.push_back(entry.path().string());
  }
  // Directory order is unspecified, so the paths are sorted by name before joining.
  std::sort(days.begin(), days.end());
  std::string text;
  for (const std::string& day : days) text += ReadText(day);
  return text;
}

std::vector<std::string> LogLines(const std::string& root) {
  std::vector<std::string> lines;
  const std::string text = LogText(root);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "log line without CR LF: " << text.substr(at);
      break;
    }
    std::string body = text.substr(at, end - at);
    // " Y-M-D hh:mm:ss" is the last two blank-separated pieces.
    size_t space = body.rfind(' ');
    // For "text Y-M-D hh:mm:ss" the first search stops before hh and this one before Y. Only that
    // one blank is cut, so blanks ending the text itself stay.
    if (space != std::string::npos && space > 0) space = body.rfind(' ', space - 1);
    lines.push_back(space == std::string::npos ? body : body.substr(0, space));
    at = end + 2;
  }
  return lines;
}

std::string LogLine(const std::string& first, const std::string& second, const char* message,
                    uint32_t code) {
  std::string line = first + "\xA3\xBA  " + second + "  ";
  if (message) line += std::string(" ") + message + "  ";
  if (code != 0) {
    // Twelve characters and the terminator fit: 0x270000 gives " -00270000- ".
    char c[16];
    std::snprintf(c, sizeof c, " -%08x- ", code);
    line += c;
  }
  return line;
}

// An absolute `b` replaces `a`, as std::filesystem defines it.
static std::string JoinPath(const std::string& a, const std::string& b) {
  std::string p = (fs::path(a) / fs::path(b)).string();
  return p;
}

std::string TestData(const std::string& relative) { return JoinPath(ZUL_TESTDATA_DIR, relative); }
std::string Fixture(const std::string& relative) { return JoinPath(ZUL_FIXTURE_DIR, relative); }

std::string Pem(const Bytes& der) {
  // Base64 needs four characters for three bytes, so 300 bytes take 400 of the 608 reserved here.
  // `n` carries the capacity in and the text length out.
  std::string text(der.size() * 2 + 8, '\0');
  uint32_t n = static_cast<uint32_t>(text.size());
  EXPECT_EQ(zul::Crypt_EncodePEMBlock(der.data(), static_cast<uint32_t>(der.size()), &text[0], &n),
            0u);
  text.resize(n);
  return text;
}

void KeyParts(const Bytes& key, Bytes* modulus, Bytes* exponent) {
  uint8_t buffer[zul::kRsaComponentBufferSize];
  uint32_t length = sizeof buffer;
  zul::RSAKeyPartTable table = {};
  ASSERT_EQ(
      zul::GetRSAPrivateKey(key.data(), static_cast<uint32_t>(key.size()), buffer, &length, table),
      0u);
  // An entry packs the offset in its high 16 bits and the length in the low 16: 0x00800003 is 3
  // bytes at offset 128. The bytes are copied, since `buffer` ends with this call.
  auto part = [&](int i) {
    return Bytes(buffer + (table[i] >> 16), buffer + (table[i] >> 16) + (table[i] & 0xFFFF));
  };
  *modulus = part(0);
  *exponent = part(2);
}

namespace {
unsigned long ProcessId() {
#ifdef _WIN32
  return static_cast<unsigned long>(_getpid());
#else
  return static_cast<unsigned long>(getpid());
#endif
}
}  // namespace

TempDir::TempDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "global";
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  // The process ID too: two runs of one test program in one tree (ctest
  // started twice, --repeat in parallel) must not share a folder.
  path_ = JoinPath(ZUL_TEST_TMP, name + "." + std::to_string(ProcessId()));
  std::error_code ec;
  fs::remove_all(path_, ec);
  fs::create_directories(path_, ec);
}

TempDir::~TempDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::Join(const std::string& name) const { return JoinPath(path_, name); }

}  // namespace zt
