// zul-web's requests on the library: the deployer's settings (zul-web.json
// beside the executable), the origin allow-list, and one answer per request.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "message.h"

namespace zul_web {

// The native messaging name the browsers know the host by.
constexpr const char* kHostName = ZUL_WEB_HOST_NAME;  // from the build

// The most zul-web reads of one of its small files: zul-web.json, a host
// manifest, zul-web.refused.
constexpr size_t kMaxSmallFile = 64 * 1024;

struct Settings {
  std::string config;  // the library's configuration string (UTF-8 here)
  std::vector<std::string> origins;
  std::string log;  // the log folder; empty: no log
};

// Reads `path`. False with the fault in `error` (the file is missing, is not
// JSON, or a member is missing or of the wrong kind, an origin is not an
// exact scheme://host[:port]).
bool LoadSettings(const std::string& path, Settings* settings, std::string* error);
std::string SettingsPath();
// The zul-web.json beside the program (what --register writes).
std::string SettingsBesidePath();

// Serves requests. The library is initialised on the first request that
// needs the token and finalised when the host ends.
class Host {
 public:
  explicit Host(const Settings& settings, bool settings_ok, const std::string& settings_error);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The JSON answer to one frame's body. The body is wiped afterwards.
  std::string Answer(std::string* body);
  // The answer to a frame over the limit.
  std::string TooLarge();

 private:
  std::string Serve(Request* request);
  std::string Version(const Request& request);
  std::string Certificate(const Request& request);
  std::string Sign(Request* request);
  std::string Status(const Request& request);
  // Initialises the library once; the code of the failure otherwise.
  uint32_t Ready();
  uint32_t ReadCertificate(uint32_t algorithm, std::string* certificate);
  // One line of the host's own log: what was asked and the outcome, never
  // the PIN or the data.
  void Log(const std::string& type, const std::string& origin, const std::string& outcome);
  // The same for a refusal of the page's origin: one line per origin in a
  // while, the rest counted, so that a page in a loop cannot fill the log.
  void LogRefusal(const std::string& type, const std::string& origin, const std::string& outcome);
  std::string LogPath(const char* name) const;

  Settings settings_;
  bool settings_ok_;
  std::string settings_error_;
  bool initialised_ = false;
  uint32_t init_code_ = 0;
};

// The answer of a failure: the library's code and text, the reason the page
// library passes on, and a sentence for the developer.
// `text` stands for the library's text when the library was not asked.
std::string ErrorAnswer(const std::string& id, uint32_t code, const std::string& reason,
                        const std::string& detail, const std::string& text = std::string());
// A code as the README writes it: 0x6100A0.
std::string HexCode(uint32_t code);
// The reason a library code is reported with.
const char* ReasonOf(uint32_t code);

}  // namespace zul_web
