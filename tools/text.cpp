#include "text.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#endif

namespace zul_tool {
namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void WriteBytes(FILE* stream, const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
}

#if defined(_WIN32)
bool ToWide(const std::string& text, UINT code_page, std::wstring* wide) {
  if (text.empty()) {
    wide->clear();
    return true;
  }
  const int n = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return false;
  wide->assign(static_cast<size_t>(n), L'\0');
  return MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(),
                             static_cast<int>(text.size()), &(*wide)[0], n) == n;
}
#else
std::string g_terminal_charset = "UTF-8";

bool Convert(const std::string& text, const char* from, std::string* out) {
  iconv_t cd = iconv_open(g_terminal_charset.c_str(), from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out->clear();
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char buffer[1024];
  bool ok = true;
  while (in_left > 0) {
    char* o = buffer;
    size_t o_left = sizeof buffer;
    const size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out->append(buffer, sizeof buffer - o_left);
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  return ok;
}
#endif

}  // namespace

void InitConsole() {
#if defined(_WIN32)
  // Binary standard streams: the tool writes exactly the bytes it means.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#else
  setlocale(LC_ALL, "");
  const char* cs = nl_langinfo(CODESET);
  // The POSIX locale names ASCII; terminals behind it nearly always take
  // UTF-8, and ASCII itself could not show the texts at all.
  if (cs != nullptr && *cs != '\0' && std::strcmp(cs, "ANSI_X3.4-1968") != 0 &&
      std::strcmp(cs, "ASCII") != 0) {
    g_terminal_charset = cs;
  }
#endif
}

void WriteText(FILE* stream, const std::string& text, Encoding from, bool raw) {
  if (raw) {
    WriteBytes(stream, text);
    return;
  }
#if defined(_WIN32)
  const UINT code_page = from == Encoding::kUtf8 ? CP_UTF8 : 936;
  HANDLE h = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  std::wstring wide;
  if ((stream == stdout || stream == stderr) && GetConsoleMode(h, &mode)) {
    // A console shows UTF-16 whatever its code page.
    if (ToWide(text, code_page, &wide)) {
      std::fflush(stream);
      DWORD written = 0;
      WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
      return;
    }
  } else if (GetACP() != code_page && ToWide(text, code_page, &wide) && !wide.empty()) {
    // A pipe or file on a system whose code page differs from the text's:
    // UTF-8 is the one encoding every reader of such output takes.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    if (n > 0) {
      std::string utf8(static_cast<size_t>(n), '\0');
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], n,
                          nullptr, nullptr);
      WriteBytes(stream, utf8);
      return;
    }
  }
  WriteBytes(stream, text);
#else
  std::string converted;
  if (Convert(text, from == Encoding::kUtf8 ? "UTF-8" : "GBK", &converted)) {
    WriteBytes(stream, converted);
  } else {
    WriteBytes(stream, text);
  }
#endif
}

std::string ToHex(const uint8_t* data, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * length);
  for (size_t i = 0; i < length; ++i) {
    s.push_back(kDigits[data[i] >> 4]);
    s.push_back(kDigits[data[i] & 15]);
  }
  return s;
}

std::string Base64Encode(const uint8_t* data, size_t length) {
  std::string s;
  s.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) s.push_back(kAlphabet[(v >> shift) & 63]);
  }
  if (i < length) {
    uint32_t v = uint32_t{data[i]} << 16;
    if (i + 1 < length) v |= uint32_t{data[i + 1]} << 8;
    s.push_back(kAlphabet[(v >> 18) & 63]);
    s.push_back(kAlphabet[(v >> 12) & 63]);
    s.push_back(i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=');
    s.push_back('=');
  }
  return s;
}

bool Base64Decode(const std::string& text, Bytes* out) {
  std::string clean;
  for (char c : text) {
    if (!IsSpace(c)) clean.push_back(c);
  }
  if (clean.size() % 4 != 0) return false;
  out->clear();
  for (size_t i = 0; i < clean.size(); i += 4) {
    const bool last = i + 4 == clean.size();
    int v[4];
    int pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = clean[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad != 0) return false;  // a digit after padding
      v[k] = Base64Value(c);
      if (v[k] < 0) return false;
    }
    const uint32_t w =
        uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
    out->push_back(static_cast<uint8_t>(w >> 16));
    if (pad < 2) out->push_back(static_cast<uint8_t>(w >> 8));
    if (pad < 1) out->push_back(static_cast<uint8_t>(w));
  }
  return true;
}

bool ReadInput(const std::string& path, Bytes* data) {
  if (path == "-") {
    data->clear();
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
      data->insert(data->end(), buffer, buffer + n);
    }
    return !std::ferror(stdin);
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteOutput(const std::string& path, const uint8_t* data, size_t length) {
  if (path == "-") {
    return std::fwrite(data, 1, length, stdout) == length;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
  return static_cast<bool>(out);
}

bool ToBareBase64(const Bytes& file, std::string* text, std::string* error) {
  const std::string s(file.begin(), file.end());
  const size_t begin = s.find("-----BEGIN");
  if (begin != std::string::npos) {
    size_t body = s.find('\n', begin);
    const size_t end = s.find("-----END", begin);
    if (body == std::string::npos || end == std::string::npos || end < body) {
      *error = "PEM without its END line";
      return false;
    }
    // Header lines ("Proc-Type: ...") carry a colon; Base64 never does.
    std::string joined;
    while (body < end) {
      size_t eol = s.find('\n', body + 1);
      if (eol == std::string::npos || eol > end) eol = end;
      std::string line = s.substr(body + 1, eol - body - 1);
      if (line.find(':') == std::string::npos) {
        for (char c : line) {
          if (!IsSpace(c)) joined.push_back(c);
        }
      }
      body = eol;
    }
    Bytes check;
    if (joined.empty() || !Base64Decode(joined, &check)) {
      *error = "PEM body is not Base64";
      return false;
    }
    *text = joined;
    return true;
  }
  // Bare Base64, possibly wrapped.
  Bytes check;
  if (!s.empty() && Base64Decode(s, &check) && !check.empty()) {
    text->clear();
    for (char c : s) {
      if (!IsSpace(c)) text->push_back(c);
    }
    return true;
  }
  // Anything else is taken as binary (DER of a certificate or key, or a key
  // envelope, which begins with an OCTET STRING); the library judges it.
  if (!file.empty()) {
    *text = Base64Encode(file.data(), file.size());
    return true;
  }
  *error = "empty file";
  return false;
}

}  // namespace zul_tool
