#include "message.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zul_web {

// The stores go through a pointer to volatile, which the compiler has to keep even when nothing
// reads the buffer again, as just before a free.
void Wipe(void* data, size_t length) {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) p[i] = 0;
}

// Covers the capacity and not just the size, since bytes of an earlier, longer value can remain
// behind the current end.
void Wipe(std::string* text) {
  if (text->capacity() > 0) Wipe(&(*text)[0], text->capacity());
  text->clear();
}

void Wipe(Bytes* bytes) {
  if (bytes->capacity() > 0) Wipe(bytes->data(), bytes->capacity());
  bytes->clear();
}

const Json* Json::Get(const char* name) const {
  if (kind != kObject) return nullptr;
  for (const auto& m : members)
    if (m.first == name) return &m.second;
  return nullptr;
}

namespace {

// A recursive-descent reader with one cursor that only moves forward. Reads are checked against
// `end_`, so the text needs no terminating NUL. After a false the cursor and the output stay where
// the fault was met, so a Parser serves for one document.
class Parser {
 public:
  Parser(const char* text, size_t length) : p_(text), end_(text + length) {}

  bool Document(Json* out) {
    Space();
    if (!Value(out, 0)) return false;
    Space();
    return p_ == end_;
  }

 private:
  void Space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  // Compares a prefix only. In `nullx` it accepts four characters, and the caller then fails on
  // the x, which is no comma, bracket or end.
  bool Literal(const char* word) {
    const size_t n = std::strlen(word);
    if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }

  // Chooses by the first character, with white space already skipped by the caller. Anything
  // unknown goes to Number, which refuses it. `depth` counts the containers around this value, 0
  // at the top.
  bool Value(Json* out, size_t depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return Object(out, depth + 1);
      case '[':
        return Array(out, depth + 1);
      case '"':
        out->kind = Json::kString;
        return String(&out->text);
      case 't':
        out->kind = Json::kBool;
        out->boolean = true;
        return Literal("true");
      case 'f':
        out->kind = Json::kBool;
        out->boolean = false;
        return Literal("false");
      case 'n':
        out->kind = Json::kNull;
        return Literal("null");
      default:
        return Number(out);
    }
  }

  // The elements of an object or an array up to `close`, each read by
  // `element`, separated by commas.
  template <typename Element>
  bool Sequence(char close, Element element) {
    ++p_;  // the opening bracket
    Space();
    // The empty container is settled here because the loop wants an element after each comma: `[]`
    // passes, while `[1,]` calls the element reader at the bracket and fails.
    if (p_ < end_ && *p_ == close) {
      ++p_;
      return true;
    }
    for (;;) {
      Space();
      if (!element()) return false;
      Space();
      if (p_ == end_) return false;
      if (*p_ == close) {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
    }
  }

  bool Object(Json* out, size_t depth) {
    // Value has already added one, so the outermost container has depth 1, the sixteenth nested
    // one passes and the seventeenth is refused. This bounds the recursion.
    if (depth > kMaxJsonDepth) return false;
    out->kind = Json::kObject;
    return Sequence('}', [&] {
      std::string name;
      if (p_ == end_ || *p_ != '"' || !String(&name)) return false;
      // A second member of the same name could say something else than
      // the first to another reader: refused.
      if (out->Get(name.c_str()) != nullptr) return false;
      Space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      Space();
      // The member is appended first and its value parsed in place, so no finished value has to be
      // copied. The pointer to the back stays good because nested parsing grows only the child.
      out->members.emplace_back(std::move(name), Json());
      return Value(&out->members.back().second, depth);
    });
  }

  bool Array(Json* out, size_t depth) {
    if (depth > kMaxJsonDepth) return false;
    out->kind = Json::kArray;
    return Sequence(']', [&] {
      out->items.emplace_back();
      return Value(&out->items.back(), depth);
    });
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool Hex4(uint32_t* v) {
    if (end_ - p_ < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = Hex(p_[i]);
      if (h < 0) return false;
      *v = *v * 16u + static_cast<uint32_t>(h);
    }
    p_ += 4;
    return true;
  }

  // Cuts the code point into groups of six bits, the highest in the lead byte: U+20AC becomes E2
  // 82 AC. The caller has refused lone surrogates, and a joined pair reaches at most 10FFFF, so
  // four bytes suffice.
  static void PutUtf8(uint32_t c, std::string* out) {
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }

  // One UTF-8 sequence at p_, checked (no overlong forms, no surrogates).
  bool Utf8(std::string* out) {
    const uint8_t b0 = static_cast<uint8_t>(*p_);
    size_t n;
    uint32_t c;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      n = 1;
      c = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      n = 2;
      c = b0 & 0x0Fu;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      n = 3;
      c = b0 & 0x07u;
    } else {
      return false;
    }
    if (static_cast<size_t>(end_ - p_) < n + 1) return false;
    for (size_t i = 1; i <= n; ++i) {
      const uint8_t b = static_cast<uint8_t>(p_[i]);
      if ((b & 0xC0) != 0x80) return false;
      c = (c << 6) | (b & 0x3Fu);
    }
    // Two-byte forms need no overlong check here, as the range of their lead byte settled it. E0
    // 80 80 yields 0 and fails as overlong; ED A0 80 yields D800 and fails as a surrogate.
    if ((n == 2 && c < 0x800) || (n == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF))
      return false;
    out->append(p_, n + 1);
    p_ += n + 1;
    return true;
  }

  bool String(std::string* out) {
    ++p_;  // the opening quote
    // Reserve the final size (never more than the literal) before the first
    // byte, so that the string is never moved while it fills.
    const char* close = p_;
    while (close < end_ && *close != '"') close += (*close == '\\' && close + 1 < end_) ? 2 : 1;
    // The scan above steps over a backslash together with the character after it, so an escaped
    // quote does not end the string. Reaching the end means that no closing quote exists.
    if (close >= end_) return false;
    out->reserve(static_cast<size_t>(close - p_) + 1);
    while (p_ < close) {
      const char ch = *p_;
      if (static_cast<uint8_t>(ch) < 0x20) return false;
      if (static_cast<uint8_t>(ch) >= 0x80) {
        if (!Utf8(out)) return false;
        continue;
      }
      if (ch != '\\') {
        out->push_back(ch);
        ++p_;
        continue;
      }
      // The scan paired this backslash with a character that lies before `close`, so the next read
      // needs no check.
      ++p_;
      const char e = *p_++;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out->push_back(e);
          break;
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'u': {
          uint32_t c;
          if (!Hex4(&c)) return false;
          if (c >= 0xDC00 && c <= 0xDFFF) return false;
          if (c >= 0xD800 && c <= 0xDBFF) {
            uint32_t low;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!Hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
            // D83D DE00 gives 10000 + F400 + 200 = 1F600, all in hexadecimal.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          }
          PutUtf8(c, out);
          break;
        }
        default:
          return false;
      }
      if (p_ > close) return false;  // an escape ran over the closing quote
    }
    ++p_;  // the closing quote
    return true;
  }

  // Walks the JSON grammar itself because strtod takes more, such as hexadecimal, `inf` or a
  // leading plus. For `01` it stops after the 0, and the caller fails on the 1. A value like 1e999
  // overflows to infinity and is refused.
  bool Number(Json* out) {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return false;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    // strtod needs a terminating NUL, which the source text need not have.
    const std::string copy(start, p_);
    out->kind = Json::kNumber;
    out->number = std::strtod(copy.c_str(), nullptr);
    return std::isfinite(out->number);
  }

  const char* p_;
  const char* end_;
};

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool ParseJson(const char* text, size_t length, Json* out) {
  *out = Json();
  Parser parser(text, length);
  return parser.Document(out);
}

std::string JsonQuote(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : text) {
    const uint8_t c = static_cast<uint8_t>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

// Three bytes form a 24-bit number that is cut into four groups of six bits: 4D 61 6E becomes
// `TWFu`. The reserved size rounds up to whole groups, so 4 bytes get 8 characters.
std::string EncodeBase64(const uint8_t* data, size_t length) {
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  if (length - i == 1) {
    const uint32_t v = uint32_t{data[i]} << 16;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out += "==";
  } else if (length - i == 2) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

bool DecodeBase64(const std::string& text, Bytes* out) {
  out->clear();
  if (text.size() % 4 != 0) return false;
  out->reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int s[4];
    size_t pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only in the third and fourth place of the last group; elsewhere '=' reaches
      // Sextet and is refused.
      if (c == '=' && last && k >= 2) {
        s[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return false;  // a character after '='
      s[k] = Sextet(c);
      if (s[k] < 0) return false;
    }
    // `TQ==` gives 4D0000, whose low 16 bits are zero; `TR==` gives 4D1000 and is refused although
    // its first byte is the same.
    const uint32_t v = (static_cast<uint32_t>(s[0]) << 18) | (static_cast<uint32_t>(s[1]) << 12) |
                       (static_cast<uint32_t>(s[2]) << 6) | static_cast<uint32_t>(s[3]);
    // Bits beyond the last byte must be zero: one text per byte string.
    if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0)) return false;
    out->push_back(static_cast<uint8_t>(v >> 16));
    if (pad < 2) out->push_back(static_cast<uint8_t>(v >> 8));
    if (pad < 1) out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

namespace {

// Reads exactly `length` bytes unless the input ends first.
size_t ReadFull(const ReadFn& read, void* buffer, size_t length) {
  size_t got = 0;
  while (got < length) {
    const size_t n = read(static_cast<uint8_t*>(buffer) + got, length - got);
    if (n == 0) break;
    got += n;
  }
  return got;
}

}  // namespace

FrameResult ReadFrame(const ReadFn& read, std::string* body) {
  Wipe(body);
  uint8_t header[4];
  const size_t got = ReadFull(read, header, sizeof header);
  if (got == 0) return FrameResult::kEnd;
  if (got < sizeof header) return FrameResult::kShortHeader;
  uint32_t length;
  std::memcpy(&length, header, sizeof length);  // native byte order
  if (length > kMaxRequestFrame) {
    // Read past it in small pieces, so that the browser's write completes
    // and the answer reaches it; nothing is kept.
    char sink[4096];
    // Counting down exactly keeps the stream in step: once `left` is 0, the next call begins at
    // the next frame's length.
    uint32_t left = length;
    while (left > 0) {
      const size_t want = left < sizeof sink ? left : sizeof sink;
      const size_t n = ReadFull(read, sink, want);
      left -= static_cast<uint32_t>(n);
      if (n < want) break;
    }
    return left == 0 ? FrameResult::kTooLarge : FrameResult::kShortBody;
  }
  // A zero length is a message too: ReadFull then returns 0 without calling `read`. On a short
  // body the string keeps its full size, with zeros behind the bytes received.
  body->resize(length);
  if (ReadFull(read, length == 0 ? nullptr : &(*body)[0], length) < length)
    return FrameResult::kShortBody;
  return FrameResult::kMessage;
}

std::string MakeFrame(const std::string& json) {
  // The limit applies to the JSON without its four length bytes. The empty result is unmistakable,
  // since even empty JSON makes a frame of four bytes.
  if (json.size() > kMaxResponseFrame) return std::string();
  const uint32_t length = static_cast<uint32_t>(json.size());
  std::string frame(sizeof length, '\0');
  std::memcpy(&frame[0], &length, sizeof length);
  return frame + json;
}

bool IsOriginSyntax(const std::string& origin) {
  const size_t sep = origin.find("://");
  if (sep == std::string::npos || sep == 0) return false;
  for (size_t i = 0; i < sep; ++i) {
    const char c = origin[i];
    const bool ok = (c >= 'a' && c <= 'z') ||
                    (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  size_t i = sep + 3;
  if (i < origin.size() && origin[i] == '[') {
    const size_t close = origin.find(']', i);
    if (close == std::string::npos || close == i + 1) return false;
    for (size_t k = i + 1; k < close; ++k) {
      const char c = origin[k];
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.')) return false;
    }
    i = close + 1;
  } else {
    const size_t start = i;
    while (i < origin.size()) {
      const char c = origin[i];
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) break;
      ++i;
    }
    if (i == start) return false;
  }
  if (i == origin.size()) return true;
  if (origin[i] != ':' || i + 1 == origin.size() || origin.size() - i - 1 > 5) return false;
  for (++i; i < origin.size(); ++i)
    if (origin[i] < '0' || origin[i] > '9') return false;
  return true;
}

const char* RequestTypeName(RequestType type) {
  switch (type) {
    case RequestType::kVersion:
      return "version";
    case RequestType::kCertificate:
      return "certificate";
    case RequestType::kSign:
      return "sign";
    case RequestType::kStatus:
      return "status";
  }
  return "?";
}

RequestError ParseRequest(const Json& message, Request* request, std::string* detail) {
  if (message.kind != Json::kObject) {
    *detail = "the request is not a JSON object";
    return RequestError::kNotObject;
  }
  const Json* id = message.Get("id");
  if (id == nullptr) {
    request->id = "null";
  } else if (id->kind == Json::kNumber && std::fabs(id->number) <= 9007199254740991.0 &&
             std::floor(id->number) == id->number) {
    request->id = std::to_string(static_cast<long long>(id->number));
  } else if (id->kind == Json::kString && id->text.size() <= 64) {
    request->id = JsonQuote(id->text);
  } else {
    request->id = "null";
    *detail = "\"id\" is not an integer or a string of at most 64 characters";
    return RequestError::kField;
  }
  const Json* type = message.Get("type");
  if (type == nullptr || type->kind != Json::kString) {
    *detail = "\"type\" is missing";
    return RequestError::kType;
  }
  bool known = false;
  for (int t = 0; t <= static_cast<int>(kLastRequestType) && !known; ++t) {
    known = type->text == RequestTypeName(static_cast<RequestType>(t));
    if (known) request->type = static_cast<RequestType>(t);
  }
  if (!known) {
    *detail = "unknown request type";
    return RequestError::kType;
  }
  const Json* origin = message.Get("origin");
  if (origin == nullptr || origin->kind != Json::kString) {
    *detail = "\"origin\" is missing";
    return RequestError::kField;
  }
  request->origin = origin->text;
  if (request->type == RequestType::kVersion) return RequestError::kNone;

  // Every request on the card selects its configuration entry.
  const Json* algorithm = message.Get("algorithm");
  if (algorithm != nullptr) {
    if (algorithm->kind != Json::kNumber || algorithm->number < 0 ||
        algorithm->number > 4294967295.0 || std::floor(algorithm->number) != algorithm->number) {
      *detail = "\"algorithm\" is not a 32-bit unsigned integer";
      return RequestError::kField;
    }
    request->algorithm = static_cast<uint32_t>(algorithm->number);
  }
  if (request->type != RequestType::kSign) return RequestError::kNone;

  const Json* prepare = message.Get("prepare");
  if (prepare != nullptr) {
    if (prepare->kind != Json::kBool) {
      *detail = "\"prepare\" is not true or false";
      return RequestError::kField;
    }
    request->prepare = prepare->boolean;
  }
  const Json* data = message.Get("data");
  if (data == nullptr || data->kind != Json::kString) {
    *detail = "\"data\" is missing";
    return RequestError::kField;
  }
  if (data->text.size() > (kMaxSignData + 2) / 3 * 4) {
    *detail = "\"data\" is over the limit of " + std::to_string(kMaxSignData) + " bytes";
    return RequestError::kDataTooLarge;
  }
  if (!DecodeBase64(data->text, &request->data)) {
    *detail = "\"data\" is not Base64";
    return RequestError::kField;
  }
  if (request->data.size() > kMaxSignData) {
    *detail = "\"data\" is over the limit of " + std::to_string(kMaxSignData) + " bytes";
    return RequestError::kDataTooLarge;
  }
  const Json* pin = message.Get("pin");
  if (request->prepare) {
    if (pin != nullptr) {
      *detail = "a prepared request carries no PIN";
      return RequestError::kField;
    }
    return RequestError::kNone;
  }
  if (pin == nullptr || pin->kind != Json::kString || pin->text.empty() || pin->text.size() > 64 ||
      pin->text.find('\0') != std::string::npos) {
    *detail = "\"pin\" is missing, empty or longer than 64 bytes";
    return RequestError::kField;
  }
  request->pin.reserve(pin->text.size() + 1);
  request->pin.assign(pin->text);
  return RequestError::kNone;
}

}  // namespace zul_web
