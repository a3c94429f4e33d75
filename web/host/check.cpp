#include "check.h"

#include <cstdio>

#include "ROZEDORIVez.h"
#include "host.h"
#include "message.h"
#include "system.h"

namespace zul_web {

namespace {

// Ok and Note only print. Problem also counts, so whatever must make the exit status 1 has to go
// through it.
struct Report {
  int problems = 0;
  void Ok(const std::string& what) { std::printf("  ok       %s\n", what.c_str()); }
  void Problem(const std::string& what, const std::string& todo) {
    ++problems;
    std::printf("  PROBLEM  %s\n           what to do: %s\n", what.c_str(), todo.c_str());
  }
  void Note(const std::string& what) { std::printf("  -        %s\n", what.c_str()); }
};

// Checks the program a manifest's "path" names; true when it is this one.
bool CheckHostPath(const std::string& where, const std::string& manifest, const Json* path,
                   Report* report) {
  if (path == nullptr || path->kind != Json::kString || path->text.empty()) {
    report->Problem(where + ": the manifest has no \"path\"",
                    "set \"path\" to the full path of " + ExecutablePath());
    return false;
  }
  const std::string program = HostPathOfManifest(manifest, path->text);
  if (program.empty()) {
    report->Problem(
        where + ": the manifest's path " + path->text + " is relative: the browsers here refuse it",
        "set \"path\" to the full path " + ExecutablePath());
    return false;
  }
  if (!FileExists(program)) {
    report->Problem(where + ": the manifest's path " + program + " does not exist",
                    "set \"path\" to " + ExecutablePath() + " (or install zul-web there)");
    return false;
  }
  if (!IsExecutable(program)) {
    report->Problem(where + ": the manifest's path " + program +
                        " is not a program this system starts (the browser says only that the "
                        "host exited)",
                    "point \"path\" at " + ExecutablePath() + " itself, which may be run");
    return false;
  }
  if (!SameFile(program, ExecutablePath())) {
    report->Problem(where + ": the manifest's path " + program + " is not this program (" +
                        ExecutablePath() + ")",
                    "point \"path\" at the zul-web you mean to use; another copy has its own "
                    "zul-web.json");
    return false;
  }
  return true;
}

// Whether the string array `member` of `json` holds `wanted`.
bool Names(const Json& json, const char* member, const std::string& wanted) {
  const Json* list = json.Get(member);
  bool found = false;
  if (list != nullptr && list->kind == Json::kArray)
    for (const Json& a : list->items)
      found = found || (a.kind == Json::kString && a.text == wanted);
  return found;
}

// Checks one manifest file; true when it is in order.
bool CheckManifest(const Registration& reg, const CheckOptions& options, Report* report) {
  const std::string where = reg.browser + " (" + reg.where + ")";
  std::string text;
  Json json;
  const std::string installed = InstalledManifest(reg.family);
  if (!ReadWholeFile(reg.manifest, &text, kMaxSmallFile)) {
    report->Problem(
        where + ": the manifest " + reg.manifest + " cannot be read",
        "write the installed " + installed + " at that path, or point the registration at it");
    return false;
  }
  if (!ParseJson(text.data(), text.size(), &json) || json.kind != Json::kObject) {
    report->Problem(where + ": the manifest " + reg.manifest + " is not JSON",
                    "write it again from the installed " + installed +
                        " (backslashes in \"path\" are written twice)");
    return false;
  }
  bool good = true;
  const Json* name = json.Get("name");
  if (name == nullptr || name->kind != Json::kString || name->text != kHostName) {
    report->Problem(where + ": the manifest's \"name\" is not " + std::string(kHostName),
                    "set \"name\" to \"" + std::string(kHostName) + "\"");
    good = false;
  }
  const Json* type = json.Get("type");
  if (type == nullptr || type->kind != Json::kString || type->text != "stdio") {
    report->Problem(where + ": the manifest's \"type\" is not \"stdio\"",
                    "set \"type\": \"stdio\"");
    good = false;
  }
  good = CheckHostPath(where, reg.manifest, json.Get("path"), report) && good;
  if (reg.family == Family::kFirefox) {
    if (!Names(json, "allowed_extensions", options.gecko_id)) {
      report->Problem(where + ": \"allowed_extensions\" does not name " + options.gecko_id,
                      "set \"allowed_extensions\": [\"" + options.gecko_id +
                          "\"]; Firefox refuses every other extension");
      good = false;
    }
    if (json.Get("allowed_origins") != nullptr) {
      report->Problem(where + ": the manifest carries \"allowed_origins\", which Firefox refuses",
                      "use the installed " + installed +
                          ", which names the extension in "
                          "\"allowed_extensions\" alone");
      good = false;
    }
  } else {
    const std::string wanted = "chrome-extension://" + options.extension_id + "/";
    if (!Names(json, "allowed_origins", wanted)) {
      report->Problem(where + ": \"allowed_origins\" does not name " + wanted,
                      "set \"allowed_origins\": [\"" + wanted +
                          "\"]; the browser refuses every "
                          "other extension");
      good = false;
    }
  }
  if (good)
    report->Ok(where + ": registered, " + reg.manifest + " points here and allows the extension");
  return good;
}

// An origin that names its scheme's default port: the browser reports the
// origin without it, so the two never match.
std::string WithoutDefaultPort(const std::string& origin) {
  static const struct {
    const char* scheme;
    const char* port;
  } kDefaults[] = {{"http://", ":80"}, {"https://", ":443"}};
  for (const auto& d : kDefaults) {
    const std::string scheme = d.scheme, port = d.port;
    if (origin.compare(0, scheme.size(), scheme) == 0 && origin.size() > port.size() &&
        origin.compare(origin.size() - port.size(), port.size(), port) == 0)
      return origin.substr(0, origin.size() - port.size());
  }
  return std::string();
}

// The providers and the card in detail: `zul doctor` beside zul-web, on
// the configuration of zul-web.json.
void Doctor(const Settings& settings, const std::string& config, Report* report) {
  const std::string zul = ZulPath();
  if (!FileExists(zul)) {
    report->Note("no zul beside zul-web: the providers and the card are not examined in detail");
    return;
  }
  std::printf("\nzul doctor (the providers and the card):\n");
  std::vector<std::string> args = {"doctor"};
  if (!settings.log.empty()) {
    args.push_back("--log-dir");
    args.push_back(settings.log);
  }
  const int rc = RunProgram(zul, args, "ZUL_CONFIG", config);
  std::printf("\n");
  // zul doctor: 0 no problem, 1 problems found, 2 the configuration refused.
  if (rc == 0)
    report->Ok("zul doctor found no problem");
  else if (rc == 1)
    report->Problem("zul doctor found a problem (above)",
                    "follow what zul doctor says for each problem");
  else if (rc < 0)
    report->Problem("zul doctor could not be started (" + zul + ")",
                    "reinstall the package: zul belongs beside zul-web");
  else
    report->Problem("zul doctor ended with status " + std::to_string(rc) + " (above)",
                    "follow what zul doctor says");
}

}  // namespace

int Check(const CheckOptions& options) {
  Report report;
  CheckOptions o = options;
  if (o.extension_id.empty()) o.extension_id = ZUL_WEB_EXTENSION_ID;
  if (o.gecko_id.empty()) o.gecko_id = ZUL_WEB_GECKO_ID;
  std::printf("zul-web %s at %s\nextension %s (Firefox: %s), host name %s\n\nbrowsers:\n",
              ZUL_WEB_VERSION, ExecutablePath().c_str(), o.extension_id.c_str(), o.gecko_id.c_str(),
              kHostName);
  std::vector<Registration> places = FindRegistrations(kHostName);
  for (const std::string& dir : options.user_data_dirs) {
    Registration reg;
    reg.browser = "profile";
    reg.where = dir + "/NativeMessagingHosts/";
    const std::string file = ManifestIn(reg.where, kHostName);
    if (FileExists(file)) reg.manifest = file;
    places.push_back(reg);
  }
  bool any = false;
  std::string browser;
  Family family = Family::kChromium;
  bool browser_found = false;
  for (size_t i = 0; i <= places.size(); ++i) {
    // At the end of each browser's places: say when none had the host.
    if (i == places.size() || places[i].browser != browser) {
      if (!browser.empty() && !browser_found)
        report.Note(browser + ": not registered; " + HowToRegister(browser, family));
      if (i == places.size()) break;
      browser = places[i].browser;
      family = places[i].family;
      browser_found = false;
    }
    const Registration& reg = places[i];
    if (reg.manifest.empty()) continue;
    browser_found = true;
    any = true;
    CheckManifest(reg, o, &report);
  }
  if (!any)
    report.Problem("no browser has the host registered: a page gets \"host-missing\"",
                   "register it as the README's \"Signing from a web page\" says");

  std::printf("\nsettings:\n");
  Settings settings;
  std::string error;
  if (!LoadSettings(SettingsPath(), &settings, &error)) {
    const std::string system_wide = SystemSettingsPath();
    report.Problem(error, "write zul-web.json beside zul-web" +
                              (system_wide.empty()
                                   ? std::string()
                                   : ", or " + system_wide + " (read when none is beside it)") +
                              ": {\"config\": \"...\", \"origins\": "
                              "[\"https://sign.example.com\"], \"log\": \"...\"}");
  } else {
    report.Ok(SettingsPath() + " parses");
    if (settings.origins.empty())
      report.Problem("\"origins\" is empty: every page is refused (origin-refused)",
                     "list the exact origins of the pages that may sign");
    for (const std::string& origin : settings.origins) {
      const std::string bare = WithoutDefaultPort(origin);
      if (!bare.empty())
        report.Problem("the origin " + origin +
                           " names its scheme's default port: the browser reports " + bare +
                           ", which does not match it",
                       "write \"" + bare + "\" in \"origins\"");
      else
        report.Ok("allowed origin " + origin);
    }
    if (!settings.log.empty()) {
      std::string log;
      if (!Utf8ToCp936(settings.log, &log) || ZUL_InitLogFile(log.c_str()) == 0)
        report.Problem("the log folder " + settings.log + " cannot be prepared",
                       "name a folder the user may write to, or leave \"log\" out");
      else
        report.Ok("log folder " + settings.log);
    }
    std::string config;
    if (!Utf8ToCp936(settings.config, &config)) {
      report.Problem("\"config\" has characters outside code page 936",
                     "name the providers with paths of code page 936 characters");
    } else {
      const uint32_t rc = ZUL_DllInitialize(config.c_str());
      if (rc != ZUL_OK) {
        report.Problem("the library does not initialise with \"config\": code " + HexCode(rc) +
                           " " + Cp936ToUtf8(ZUL_GetErrInfo(rc)),
                       "run `zul doctor --config \"" + settings.config +
                           "\"`: it says which provider does not load and why");
      } else {
        report.Ok("the library and its providers load");
        char cert[8192];
        uint32_t length = sizeof cert;
        const uint32_t crc = ZUL_AppGetSignCert(1, cert, &length);
        if (crc == ZUL_OK)
          report.Ok("a card with its signing certificate is there");
        else if (std::string(ReasonOf(crc)) == "no-card")
          report.Note("no card inserted now (pages get \"no-card\" until one is)");
        else
          report.Problem("the card's signing certificate: code " + HexCode(crc) + " " +
                             Cp936ToUtf8(ZUL_GetErrInfo(crc)),
                         "run `zul doctor`: it checks the card's objects and container name");
        ZUL_DllFinalize();
      }
      Doctor(settings, config, &report);
    }
  }
  std::printf("\n%d problem%s found\n", report.problems, report.problems == 1 ? "" : "s");
  return report.problems == 0 ? 0 : 1;
}

}  // namespace zul_web
