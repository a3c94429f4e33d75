#include "host.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "ROZEDORIVez.h"
#include "system.h"

namespace zul_web {

namespace {

// zul-web.log is renamed to zul-web.log.1 (replacing it) when it would grow
// over this: the two files together stay under 2 MiB.
constexpr uint64_t kMaxLogFile = 1024 * 1024;
// A refused origin gets one log line in this time; the refusals in between
// are counted in zul-web.refused and their number written with its next line.
constexpr int64_t kRefusalSeconds = 600;
// Origins zul-web.refused keeps count of (the oldest is written out first).
constexpr size_t kMaxRefusedOrigins = 32;
// What a page learns when zul-web.json is missing or wrong: nothing of the
// deployer's paths or origins (those go to zul-web.log and --check).
constexpr const char* kNotSetUpText = "the signing host is not set up on this computer";
constexpr const char* kNotSetUpDetail =
    "zul-web has no valid zul-web.json: the administrator runs zul-web --check";

// The end of a refusal's log line that counts the refusals not logged.
std::string NotLogged(uint64_t count) {
  return std::to_string(count) + " more such refusals of this origin not logged one by one)";
}

// `text` with its control characters (and spaces, in an origin) written as
// \xNN, so that a log line stays one line of fields.
std::string Printable(const std::string& text, bool keep_spaces = true) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const uint8_t c = static_cast<uint8_t>(ch);
    if (c < 0x20 || c == 0x7F || (!keep_spaces && c == ' ')) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string LibraryText(uint32_t code) {
  // The pointer is tested because building a std::string from null is undefined.
  const char* text = ZUL_GetErrInfo(code);
  return text != nullptr ? Cp936ToUtf8(text) : std::string();
}

// "YYYYMMDDHHMMSS" (UTC, as the certificate holds it) as ISO 8601.
std::string IsoTime(const std::string& t) {
  // Anything else is passed on as it is, among it the empty string that Field gives for an absent
  // field.
  if (t.size() != 14) return t;
  // For example 20250131235959 becomes 2025-01-31T23:59:59Z. Only the length is checked, not that
  // the characters are digits.
  return t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2) + "T" + t.substr(8, 2) + ":" +
         t.substr(10, 2) + ":" + t.substr(12, 2) + "Z";
}

// A certificate field in UTF-8 (ZUL_ITEM_UTF8), empty when absent.
std::string Field(const std::string& certificate, uint32_t item) {
  uint8_t out[1024];
  uint32_t length = sizeof out;
  if (ZUL_GetCertInfo(certificate.data(), static_cast<uint32_t>(certificate.size()),
                      item | ZUL_ITEM_UTF8, out, &length) != ZUL_OK)
    return std::string();
  return std::string(reinterpret_cast<const char*>(out), length);
}

// "CN=..., O=..., OU=..., C=..." of the fields that are present.
std::string Name(const std::string& certificate, uint32_t cn, uint32_t o, uint32_t ou, uint32_t c) {
  // The order of this table is the order of the output: CN, OU, O, C. The parameters come in
  // another order, cn, o, ou, c, so take care when passing item numbers.
  const struct {
    const char* key;
    uint32_t item;
  } parts[] = {{"CN", cn}, {"OU", ou}, {"O", o}, {"C", c}};
  std::string out;
  for (const auto& p : parts) {
    const std::string v = Field(certificate, p.item);
    // Skipped before the separator is added, so a gap leaves no stray comma: with only CN and C
    // present the result is "CN=x, C=y".
    if (v.empty()) continue;
    if (!out.empty()) out += ", ";
    out += std::string(p.key) + "=" + v;
  }
  return out;
}

}  // namespace

const char* ReasonOf(uint32_t code) {
  if (code == ZUL_ERR_PIN_INCORRECT) return "pin-incorrect";
  if (code == ZUL_ERR_PIN_LOCKED) return "pin-locked";
  if (ZUL_CODE_CATEGORY(code) == ZUL_ERR_NO_CARD) return "no-card";
  // No session opens because the slot holds no token, or one that is not
  // initialised (CKR_TOKEN_NOT_PRESENT, CKR_TOKEN_NOT_RECOGNIZED): to the
  // user, no card either.
  if (code == ZUL_ERR_TOKEN_NOT_PRESENT || code == ZUL_ERR_TOKEN_NOT_RECOGNIZED) return "no-card";
  return "failed";
}

std::string ErrorAnswer(const std::string& id, uint32_t code, const std::string& reason,
                        const std::string& detail, const std::string& text) {
  return "{\"id\":" + id + ",\"ok\":false,\"code\":" + std::to_string(code) +
         ",\"text\":" + JsonQuote(code != 0 ? LibraryText(code) : text) +
         ",\"reason\":" + JsonQuote(reason) + ",\"detail\":" + JsonQuote(detail) + "}";
}

std::string HexCode(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(code));
  return text;
}

std::string SettingsBesidePath() { return ExecutableDir() + "zul-web.json"; }

// Beside the program first (a portable or per-user copy brings its own),
// then the system-wide settings a package installs, where the system has them.
std::string SettingsPath() {
  const std::string beside = SettingsBesidePath();
  const std::string system_wide = SystemSettingsPath();
  if (!FileExists(beside) && !system_wide.empty() && FileExists(system_wide)) return system_wide;
  return beside;
}

bool LoadSettings(const std::string& path, Settings* settings, std::string* error) {
  std::string text;
  if (!ReadWholeFile(path, &text, kMaxSmallFile)) {
    *error = FileExists(path) ? path + " cannot be read or is over 64 KiB" : path + " is missing";
    return false;
  }
  Json json;
  if (!ParseJson(text.data(), text.size(), &json) || json.kind != Json::kObject) {
    *error = path + " is not a JSON object";
    return false;
  }
  // The log folder first: a fault further on is logged there.
  const Json* log = json.Get("log");
  if (log != nullptr) {
    if (log->kind != Json::kString) {
      *error = path + ": \"log\" is not a folder name";
      return false;
    }
    settings->log = log->text;
  }
  const Json* config = json.Get("config");
  if (config == nullptr || config->kind != Json::kString || config->text.empty()) {
    *error = path + ": \"config\" (the library's configuration string) is missing";
    return false;
  }
  settings->config = config->text;
  const Json* origins = json.Get("origins");
  if (origins == nullptr || origins->kind != Json::kArray) {
    *error = path + ": \"origins\" (an array of allowed page origins) is missing";
    return false;
  }
  for (const Json& o : origins->items) {
    if (o.kind != Json::kString || !IsOriginSyntax(o.text)) {
      *error = path + ": " + (o.kind == Json::kString ? "\"" + o.text + "\"" : "an entry") +
               " in \"origins\" is not an exact scheme://host[:port]";
      return false;
    }
    settings->origins.push_back(o.text);
  }
  return true;
}

// Keeps its own copies. Failed settings do not stop the host; it then answers each valid request
// with the stored error.
Host::Host(const Settings& settings, bool settings_ok, const std::string& settings_error)
    : settings_(settings), settings_ok_(settings_ok), settings_error_(settings_error) {}

Host::~Host() {
  if (initialised_) ZUL_DllFinalize();
}

std::string Host::LogPath(const char* name) const {
  std::string folder = settings_.log;
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder + name;
}

void Host::Log(const std::string& type, const std::string& origin, const std::string& outcome) {
  // The origin comes from the browser, the rest from the host; control
  // characters are escaped all the same, so that a line stays one line.
  const std::string line =
      LocalTime() + " " + type + " " + Printable(origin, false) + " " + Printable(outcome) + "\n";
  std::fputs(("zul-web: " + line).c_str(), stderr);
  if (settings_.log.empty()) return;
  const std::string path = LogPath("zul-web.log");
  if (FileSize(path) + line.size() > kMaxLogFile) RenameOver(path, path + ".1");
  AppendToFile(path, line);
}

void Host::LogRefusal(const std::string& type, const std::string& origin,
                      const std::string& outcome) {
  if (settings_.log.empty()) return Log(type, origin, outcome);
  // zul-web.refused: one line per origin and refusal,
  // "<time written> <not written> <origin> <outcome>".
  struct Entry {
    int64_t written;
    uint64_t count;
    std::string key;  // "<origin> <outcome>"
  };
  std::vector<Entry> entries;
  const std::string path = LogPath("zul-web.refused");
  std::string text;
  if (ReadWholeFile(path, &text, kMaxSmallFile)) {
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      long long written = 0;
      unsigned long long count = 0;
      int used = 0;
      const std::string row = text.substr(at, end - at);
      if (std::sscanf(row.c_str(), "%lld %llu %n", &written, &count, &used) == 2 && used > 0 &&
          static_cast<size_t>(used) < row.size())
        entries.push_back({written, count, row.substr(static_cast<size_t>(used))});
      at = end + 1;
    }
  }
  const int64_t now = NowSeconds();
  const std::string key = Printable(origin, false) + " " + Printable(outcome);
  Entry* entry = nullptr;
  for (Entry& e : entries)
    if (e.key == key) entry = &e;
  if (entry != nullptr && now >= entry->written && now - entry->written < kRefusalSeconds) {
    ++entry->count;
  } else {
    const uint64_t before = entry != nullptr ? entry->count : 0;
    Log(type, origin, outcome + (before > 0 ? " (and " + NotLogged(before) : std::string()));
    if (entry == nullptr) {
      if (entries.size() >= kMaxRefusedOrigins) {
        size_t oldest = 0;
        for (size_t i = 1; i < entries.size(); ++i)
          if (entries[i].written < entries[oldest].written) oldest = i;
        if (entries[oldest].count > 0) {
          // The origin holds no space.
          const std::string& row = entries[oldest].key;
          const size_t space = row.find(' ');
          Log("-", row.substr(0, space),
              (space == std::string::npos ? std::string() : row.substr(space + 1)) + " (" +
                  NotLogged(entries[oldest].count));
        }
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(oldest));
      }
      entries.push_back({now, 0, key});
    } else {
      entry->written = now;
      entry->count = 0;
    }
  }
  std::string out;
  for (const Entry& e : entries)
    out += std::to_string(e.written) + " " + std::to_string(e.count) + " " + e.key + "\n";
  WriteWholeFile(path, out);
}

// A failure is kept in init_code_ and returned to later callers without another attempt, so a
// corrected configuration takes effect only in a newly started host.
uint32_t Host::Ready() {
  if (initialised_) return ZUL_OK;
  if (init_code_ != 0) return init_code_;
  std::string config;
  if (!Utf8ToCp936(settings_.config, &config)) return init_code_ = ZUL_ERR_INPUT;
  if (!settings_.log.empty()) {
    std::string log;
    // The result is not looked at: a log folder that cannot be prepared does not keep the library
    // from being initialised.
    if (Utf8ToCp936(settings_.log, &log)) ZUL_InitLogFile(log.c_str());
  }
  const uint32_t rc = ZUL_DllInitialize(config.c_str());
  if (rc != ZUL_OK) return init_code_ = rc;
  initialised_ = true;
  return ZUL_OK;
}

// No body was parsed, so the id is null and the log has "?" for type and origin.
std::string Host::TooLarge() {
  Log("?", "?", "refused: frame over the limit");
  return ErrorAnswer(
      "null", ZUL_ERR_INPUT, "failed",
      "the request is over the limit of " + std::to_string(kMaxRequestFrame) + " bytes");
}

std::string Host::Answer(std::string* body) {
  Json json;
  std::string answer;
  if (!ParseJson(body->data(), body->size(), &json)) {
    Log("?", "?", "refused: not JSON");
    answer = ErrorAnswer("null", ZUL_ERR_INPUT, "failed", "the request is not valid JSON");
  } else {
    // Has to own its strings, because the parsed message is cleared before Serve uses the request.
    Request request;
    std::string detail;
    const RequestError error = ParseRequest(json, &request, &detail);
    json = Json();  // wipes the strings of the message (a PIN among them)
    if (error != RequestError::kNone) {
      Log("?", request.origin.empty() ? "?" : request.origin, "refused: " + detail);
      answer = ErrorAnswer(request.id, ZUL_ERR_INPUT, "failed", detail);
    } else {
      answer = Serve(&request);
    }
  }
  // The branches above set the answer instead of returning, so that each of them comes through
  // this wipe.
  Wipe(body);
  return answer;
}

std::string Host::Serve(Request* request) {
  const char* name = RequestTypeName(request->type);
  if (!settings_ok_) {
    LogRefusal(name, request->origin, "refused: " + settings_error_);
    return ErrorAnswer(request->id, 0, "host-not-set-up", kNotSetUpDetail, kNotSetUpText);
  }
  // The browser reports the page origin; only the deployer's list decides.
  bool allowed = false;
  for (const std::string& o : settings_.origins) allowed = allowed || o == request->origin;
  if (!allowed) {
    LogRefusal(name, request->origin, "refused: origin not allowed");
    return ErrorAnswer(request->id, 0, "origin-refused",
                       "the page origin is not allowed in zul-web.json");
  }
  switch (request->type) {
    case RequestType::kVersion:
      return Version(*request);
    case RequestType::kCertificate:
      return Certificate(*request);
    case RequestType::kSign:
      return Sign(request);
    case RequestType::kStatus:
      return Status(*request);
  }
  return ErrorAnswer(request->id, ZUL_ERR_INPUT, "failed", "unknown request type");
}

// Does not call Ready, so it answers even when the library cannot be initialised or no card is
// there.
std::string Host::Version(const Request& request) {
  Log("version", request.origin, "ok");
  return "{\"id\":" + request.id +
         ",\"ok\":true,\"protocol\":1,\"host\":" + JsonQuote(ZUL_WEB_VERSION) + ",\"library\":\"" +
         std::to_string(ZUL_VERSION_MAJOR) + "." + std::to_string(ZUL_VERSION_MINOR) + "." +
         std::to_string(ZUL_VERSION_PATCH) + "\"}";
}

uint32_t Host::ReadCertificate(uint32_t algorithm, std::string* certificate) {
  const uint32_t ready = Ready();
  if (ready != ZUL_OK) return ready;
  char text[8192];
  uint32_t length = sizeof text;
  const uint32_t rc = ZUL_AppGetSignCert(algorithm, text, &length);
  // On failure the caller's string is left as it was, so the code must be checked before the
  // certificate is used.
  if (rc == ZUL_OK) certificate->assign(text, length);
  return rc;
}

std::string Host::Certificate(const Request& request) {
  std::string cert;
  const uint32_t rc = ReadCertificate(request.algorithm, &cert);
  if (rc != ZUL_OK) {
    Log("certificate", request.origin, "code " + std::to_string(rc));
    return ErrorAnswer(request.id, rc, ReasonOf(rc), "the signing certificate cannot be read");
  }
  Log("certificate", request.origin, "ok");
  return "{\"id\":" + request.id + ",\"ok\":true,\"certificate\":" + JsonQuote(cert) +
         ",\"subject\":" +
         JsonQuote(Name(cert, ZUL_ITEM_SUBJECT_CN, ZUL_ITEM_SUBJECT_O, ZUL_ITEM_SUBJECT_OU,
                        ZUL_ITEM_SUBJECT_C)) +
         ",\"issuer\":" +
         JsonQuote(Name(cert, ZUL_ITEM_ISSUER_CN, ZUL_ITEM_ISSUER_O, ZUL_ITEM_ISSUER_OU,
                        ZUL_ITEM_ISSUER_C)) +
         ",\"notBefore\":" + JsonQuote(IsoTime(Field(cert, ZUL_ITEM_NOT_BEFORE))) +
         ",\"notAfter\":" + JsonQuote(IsoTime(Field(cert, ZUL_ITEM_NOT_AFTER))) + "}";
}

std::string Host::Sign(Request* request) {
  // The certificate first: it tells whether a card is there before a PIN is
  // asked for, and the answer carries it.
  std::string cert;
  uint32_t rc = ReadCertificate(request->algorithm, &cert);
  if (rc != ZUL_OK) {
    Log(request->prepare ? "prepare" : "sign", request->origin, "code " + std::to_string(rc));
    return ErrorAnswer(request->id, rc, ReasonOf(rc), "the signing certificate cannot be read");
  }
  // A prepare request stops here, with the library initialised and the certificate read but
  // nothing signed and the PIN not used.
  if (request->prepare) {
    Log("prepare", request->origin, "ok, " + std::to_string(request->data.size()) + " bytes");
    return "{\"id\":" + request->id + ",\"ok\":true,\"prepared\":true}";
  }
  std::string pin;
  // The result is kept in a variable so that the UTF-8 PIN is wiped before either outcome is
  // handled.
  const bool converted = Utf8ToCp936(request->pin, &pin);
  Wipe(&request->pin);
  if (!converted) {
    // A failed conversion may have left part of the PIN here.
    Wipe(&pin);
    Log("sign", request->origin, "refused: PIN not in code page 936");
    return ErrorAnswer(request->id, ZUL_ERR_INPUT, "failed",
                       "the PIN has a character outside code page 936");
  }
  char signature[ZUL_SIGNATURE_TEXT_CAPACITY];
  uint32_t length = sizeof signature;
  // A steady clock, so that setting the system time during the signing cannot distort the
  // duration.
  const auto start = std::chrono::steady_clock::now();
  rc = ZUL_AppSignData(request->algorithm, pin.c_str(), request->data.data(),
                       static_cast<uint32_t>(request->data.size()), signature, &length);
  // Comes before the result is looked at, so the failing path leaves no PIN behind either.
  Wipe(&pin);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  if (rc != ZUL_OK) {
    Log("sign", request->origin, "code " + std::to_string(rc));
    return ErrorAnswer(request->id, rc, ReasonOf(rc), "the card did not sign");
  }
  Log("sign", request->origin,
      "ok, " + std::to_string(request->data.size()) + " bytes in " + std::to_string(ms) + " ms");
  return "{\"id\":" + request->id +
         ",\"ok\":true,\"signature\":" + JsonQuote(std::string(signature, length)) +
         ",\"certificate\":" + JsonQuote(cert) + ",\"milliseconds\":" + std::to_string(ms) + "}";
}

std::string Host::Status(const Request& request) {
  std::string cert;
  // The certificate itself is not used; reading it is the test for a card, and it takes no PIN.
  const uint32_t rc = ReadCertificate(request.algorithm, &cert);
  // A card that answers with another fault (a wrong container) is there.
  const bool card = std::string(ReasonOf(rc)) != "no-card";
  // These codes come from the configuration and tell nothing about a card. Without this branch
  // they would pass for "card": true, since their reason is not "no-card".
  if (ZUL_CODE_CATEGORY(rc) == ZUL_ERR_NO_PROVIDER || rc == ZUL_ERR_INPUT) {
    Log("status", request.origin, "code " + std::to_string(rc));
    return ErrorAnswer(request.id, rc, ReasonOf(rc),
                       "the library cannot be initialised with zul-web.json's \"config\"");
  }
  Log("status", request.origin, card ? "card" : "no card");
  // An absent card is a successful answer with "card": false; the code goes along, so a card with
  // another fault shows as true with a code other than ZUL_OK.
  return "{\"id\":" + request.id + ",\"ok\":true,\"card\":" + (card ? "true" : "false") +
         ",\"code\":" + std::to_string(rc) + "}";
}

}  // namespace zul_web
