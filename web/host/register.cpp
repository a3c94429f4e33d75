#include "register.h"

#include <cstdio>

#include "host.h"
#include "message.h"
#include "register_parts.h"
#include "system.h"

namespace zul_web {

// The Chromium family allows extensions by origin, Firefox by add-on ID.
std::string HostManifest(Family family) {
  const std::string allowed =
      family == Family::kFirefox
          ? "\"allowed_extensions\": [" + JsonQuote(ZUL_WEB_GECKO_ID) + "]"
          : "\"allowed_origins\": [" +
                JsonQuote(std::string("chrome-extension://") + ZUL_WEB_EXTENSION_ID + "/") + "]";
  return std::string("{\n  \"name\": ") + JsonQuote(kHostName) +
         ",\n  \"description\": \"ROZEDORIVez web signing host\",\n  \"path\": " +
         JsonQuote(ExecutablePath()) + ",\n  \"type\": \"stdio\",\n  " + allowed + "\n}\n";
}

bool NamesThisProgram(const std::string& path) {
  std::string text;
  Json json;
  if (!ReadWholeFile(path, &text, kMaxSmallFile) || !ParseJson(text.data(), text.size(), &json) ||
      json.kind != Json::kObject)
    return false;
  const Json* p = json.Get("path");
  return p != nullptr && p->kind == Json::kString && SameFile(p->text, ExecutablePath());
}

void Tally::Done(bool ok, const std::string& what) {
  if (!ok) ++failures;
  std::printf("  %s %s\n", ok ? "ok     " : "FAILED ", what.c_str());
}

void RemoveSettings(Tally* tally) {
  const std::string path = SettingsBesidePath();
  if (FileExists(path)) tally->Done(RemoveFile(path), "removed " + path);
}

namespace {
// An installer's property as it arrives: surrounding blanks dropped.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}
}  // namespace

int WriteSettings(const std::string& given_config, const std::string& origins,
                  const std::string& given_log) {
  const std::string config = Trim(given_config);
  const std::string log = Trim(given_log);
  const std::string path = SettingsBesidePath();
  if (FileExists(path)) {
    std::printf("  kept    %s (already there)\n", path.c_str());
    return 0;
  }
  const std::string aside = path + ".upgrade";
  if (FileExists(aside)) {
    Tally tally;
    tally.Done(RenameOver(aside, path), "settings " + path + " (kept from the version before)");
    return tally.Status();
  }
  if (config.empty()) {
    std::fputs("zul-web: no configuration string: zul-web.json is not written\n", stderr);
    return 1;
  }
  std::string list;
  size_t start = 0;
  while (start <= origins.size()) {
    size_t end = origins.find_first_of(" ,", start);
    if (end == std::string::npos) end = origins.size();
    const std::string o = origins.substr(start, end - start);
    if (!o.empty()) {
      if (!IsOriginSyntax(o)) {
        std::fprintf(stderr, "zul-web: \"%s\" is not an exact scheme://host[:port]\n", o.c_str());
        return 1;
      }
      list += (list.empty() ? "" : ", ") + JsonQuote(o);
    }
    start = end + 1;
  }
  std::string text = "{\n  \"config\": " + JsonQuote(config) + ",\n  \"origins\": [" + list + "]";
  if (!log.empty()) text += ",\n  \"log\": " + JsonQuote(log);
  text += "\n}\n";
  Tally tally;
  tally.Done(WriteWholeFile(path, text), "settings " + path);
  return tally.Status();
}

int KeepSettings() {
  const std::string path = SettingsBesidePath();
  if (!FileExists(path)) return 0;
  Tally tally;
  tally.Done(RenameOver(path, path + ".upgrade"), "set aside " + path + " for the next version");
  return tally.Status();
}

}  // namespace zul_web
