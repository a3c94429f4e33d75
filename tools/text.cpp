#include "text.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "codec.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#endif

// The conversion to the terminal is the tool's own: its target is the
// terminal's encoding (the locale's, or a console's UTF-16), which the
// library's converters (to code page 936 and to UTF-8) do not serve.

namespace zul_tool {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void WriteBytes(FILE* stream, const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
}

#if defined(_WIN32)
// Asks for the length first, then fills the buffer. MB_ERR_INVALID_CHARS makes malformed bytes
// fail instead of being replaced, so the caller can fall back to the original bytes. Empty text is
// handled apart because MultiByteToWideChar rejects a length of zero.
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
  // Each pass empties the 1024-byte buffer into `out`. E2BIG only says that the buffer is full,
  // and iconv has already advanced `in`, so the loop goes on; an invalid or cut-off sequence ends
  // it with failure.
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
  // nl_langinfo answers for the locale in force, so the user's locale must be set before the
  // query.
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
  // GetConsoleMode succeeds only on a real console, which is how a redirected stream is told
  // apart.
  if ((stream == stdout || stream == stderr) && GetConsoleMode(h, &mode)) {
    // A console shows UTF-16 whatever its code page.
    if (ToWide(text, code_page, &wide)) {
      // WriteConsoleW bypasses the stdio buffer; without the flush, earlier printf output would
      // appear after this text.
      std::fflush(stream);
      DWORD written = 0;
      WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
      return;
    }
  } else {
    // A pipe or file: one encoding for the whole stream, whatever each
    // text's own. That is the ANSI code page when it is 936, whose readers
    // expect it; otherwise UTF-8, the one every reader of such output takes.
    const UINT stream_code_page = GetACP() == 936 ? 936 : CP_UTF8;
    // Text already in the stream's code page skips the conversion and is written as it is at the
    // end of the function.
    if (stream_code_page != code_page && ToWide(text, code_page, &wide) && !wide.empty()) {
      const int n =
          WideCharToMultiByte(stream_code_page, 0, wide.data(), static_cast<int>(wide.size()),
                              nullptr, 0, nullptr, nullptr);
      if (n > 0) {
        std::string converted(static_cast<size_t>(n), '\0');
        WideCharToMultiByte(stream_code_page, 0, wide.data(), static_cast<int>(wide.size()),
                            &converted[0], n, nullptr, nullptr);
        WriteBytes(stream, converted);
        return;
      }
    }
  }
  WriteBytes(stream, text);
#else
  std::string converted;
  // A failed conversion may leave a partial result in `converted`; it is dropped and the whole
  // original text is written, so nothing appears twice or half converted.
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
    // High half first, two digits per byte: 0x0a becomes "0a".
    s.push_back(kDigits[data[i] >> 4]);
    s.push_back(kDigits[data[i] & 15]);
  }
  return s;
}

bool ParseNumber(const std::string& text, uint32_t* out) {
  size_t i = 0;
  uint32_t base = 10;
  // A lone "0x" is too short to count as a prefix; it is read as decimal and fails at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i >= text.size()) return false;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    value = value * base + digit;
    // Checked after each digit, so `value` stays below 2^32 before the next multiplication and the
    // 64-bit sum cannot wrap. "4294967295" passes, "4294967296" fails. `out` is written only on
    // success.
    if (value > 0xFFFFFFFFu) return false;
  }
  *out = static_cast<uint32_t>(value);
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
    // fread returns 0 both at the end and on an error; ferror separates the two. Empty input is a
    // success with no data.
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
  // The PEM marker is looked for first, and only the first block is used. Text before the marker
  // is ignored.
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
    // `body` stands on the newline before the next line. Clipping `eol` to `end` keeps the END
    // marker out of the last line and ends the loop.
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
  // The decoded bytes serve only as a check; the result is the input's own characters without
  // white space. Input that decodes to nothing falls through to the next case.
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
