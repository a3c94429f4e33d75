// The host's side of the browser's native messaging: frames (a 4-byte
// length in native byte order, then UTF-8 JSON), a small strict JSON reader
// and writer, Base64, and the request as the host understands it. Nothing
// here calls the library, so the fuzz harness takes this file alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zul_web {

using Bytes = std::vector<uint8_t>;

// Limits. A request frame (browser to host) of more than kMaxRequestFrame
// bytes is discarded unread and answered with an error; data to sign is at
// most kMaxSignData bytes (its Base64 fits the frame). An answer is at most
// kMaxResponseFrame bytes, the browser's own limit towards the extension.
constexpr uint32_t kMaxRequestFrame = 1024u * 1024u;
constexpr uint32_t kMaxResponseFrame = 1024u * 1024u;
constexpr size_t kMaxSignData = 512u * 1024u;
constexpr size_t kMaxJsonDepth = 16;

// Overwrites memory that held a secret; not optimised away. zul-web keeps
// its own wipe (and, in system_*.cpp, its own code-page conversion): it is a
// host of the library and uses nothing but the public header.
void Wipe(void* data, size_t length);
void Wipe(std::string* text);
void Wipe(Bytes* bytes);

struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = kNull;
  bool boolean = false;
  double number = 0;
  std::string text;  // kString
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  Json() = default;
  Json(const Json&) = default;
  Json& operator=(const Json&) = default;
  Json(Json&&) = default;
  Json& operator=(Json&&) = default;
  // Strings may hold a PIN: wiped when the value goes.
  ~Json() { Wipe(&text); }

  // The member `name` of an object, or null.
  const Json* Get(const char* name) const;
};

// Parses exactly one JSON value filling the whole text (surrounding white
// space allowed). Strict: UTF-8 checked, no duplicate member names, nesting
// at most kMaxJsonDepth. Strings are reserved at their final size so that no
// copy of a secret is left in freed memory.
bool ParseJson(const char* text, size_t length, Json* out);

// A JSON string literal of UTF-8 `text` (quotes included).
std::string JsonQuote(const std::string& text);

// Standard alphabet with '=' padding, one unbroken run.
std::string EncodeBase64(const uint8_t* data, size_t length);
// False for anything else (white space, a wrong length, bits after the end).
bool DecodeBase64(const std::string& text, Bytes* out);

// Reads up to `length` bytes; returns how many (0 at the end of input).
using ReadFn = std::function<size_t(void* buffer, size_t length)>;

enum class FrameResult {
  kMessage,      // `body` holds the frame
  kEnd,          // the input ended between frames: a clean end
  kShortHeader,  // the input ended inside the length
  kShortBody,    // the input ended inside the body
  kTooLarge,     // over kMaxRequestFrame: its bytes were read and dropped
};
// One request frame. `body` is wiped and reused.
FrameResult ReadFrame(const ReadFn& read, std::string* body);
// The frame of `json`; empty when it is over kMaxResponseFrame.
std::string MakeFrame(const std::string& json);

// What a request asks for. The values run from 0 to kLastRequestType.
enum class RequestType { kVersion, kCertificate, kSign, kStatus };
constexpr RequestType kLastRequestType = RequestType::kStatus;
// The request's "type" as the messages spell it (the log uses it too).
const char* RequestTypeName(RequestType type);

struct Request {
  std::string id = "null";  // the request's "id" as JSON (number or string), echoed
  RequestType type = RequestType::kVersion;
  std::string origin;      // the page origin the browser reported
  Bytes data;              // sign: the bytes
  uint32_t algorithm = 1;  // the selection word of every request on the card
  bool prepare = false;    // sign: check everything, sign nothing (no PIN)
  std::string pin;         // sign: UTF-8
  ~Request() {
    Wipe(&pin);
    Wipe(&data);
  }
};

// Why a request cannot be served before the library is asked.
enum class RequestError { kNone, kJson, kNotObject, kType, kField, kDataTooLarge };

// Reads a parsed message into `request`. `detail` names the fault.
RequestError ParseRequest(const Json& message, Request* request, std::string* detail);

// Whether `origin` is a `scheme://host[:port]` string: lowercase scheme,
// then a host of letters, digits, '-', '.' (or a bracketed IPv6 address), an
// optional port of digits, and nothing after it.
bool IsOriginSyntax(const std::string& origin);

}  // namespace zul_web
