#include "check.h"

#include <cstdio>

#include "ROZEDORIVez.h"
#include "host.h"
#include "message.h"
#include "system.h"

namespace zul_web {

namespace {

struct Report {
  int problems = 0;
  void Ok(const std::string& what) { std::printf("  ok       %s\n", what.c_str()); }
  void Problem(const std::string& what, const std::string& todo) {
    ++problems;
    std::printf("  PROBLEM  %s\n           what to do: %s\n", what.c_str(), todo.c_str());
  }
  void Note(const std::string& what) { std::printf("  -        %s\n", what.c_str()); }
};

// Checks one manifest file; true when it is in order.
bool CheckManifest(const Registration& reg, const std::string& extension_id, Report* report) {
  const std::string where = reg.browser + " (" + reg.where + ")";
  std::string text;
  Json json;
  if (!ReadWholeFile(reg.manifest, &text, 64 * 1024)) {
    report->Problem(where + ": the manifest " + reg.manifest + " cannot be read",
                    "write the installed bin/" + std::string(kHostName) +
                        ".json at that path, or point the registration at it");
    return false;
  }
  if (!ParseJson(text.data(), text.size(), &json) || json.kind != Json::kObject) {
    report->Problem(where + ": the manifest " + reg.manifest + " is not JSON",
                    "write it again from the installed bin/" + std::string(kHostName) +
                        ".json (backslashes in \"path\" are written twice)");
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
  const Json* path = json.Get("path");
  if (path == nullptr || path->kind != Json::kString || path->text.empty()) {
    report->Problem(where + ": the manifest has no \"path\"",
                    "set \"path\" to the full path of " + ExecutablePath());
    good = false;
  } else if (!FileExists(path->text)) {
    report->Problem(where + ": the manifest's path " + path->text + " does not exist",
                    "set \"path\" to " + ExecutablePath() + " (or install zul-web there)");
    good = false;
  } else if (!SameFile(path->text, ExecutablePath())) {
    report->Problem(where + ": the manifest's path " + path->text + " is not this program (" +
                        ExecutablePath() + ")",
                    "point \"path\" at the zul-web you mean to use; another copy has its own "
                    "zul-web.json");
    good = false;
  }
  const std::string wanted = "chrome-extension://" + extension_id + "/";
  const Json* allowed = json.Get("allowed_origins");
  bool found = false;
  if (allowed != nullptr && allowed->kind == Json::kArray)
    for (const Json& a : allowed->items)
      found = found || (a.kind == Json::kString && a.text == wanted);
  if (!found) {
    report->Problem(where + ": \"allowed_origins\" does not name " + wanted,
                    "set \"allowed_origins\": [\"" + wanted +
                        "\"]; the browser refuses every "
                        "other extension");
    good = false;
  }
  if (good)
    report->Ok(where + ": registered, " + reg.manifest + " points here and allows the extension");
  return good;
}

// The providers and the card in detail: `zul doctor` beside zul-web, on
// the configuration of zul-web.json.
void Doctor(const Settings& settings, const std::string& config, Report* report) {
#ifdef _WIN32
  const std::string zul = ExecutableDir() + "zul.exe";
#else
  const std::string zul = ExecutableDir() + "zul";
#endif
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
  if (rc == 0)
    report->Ok("zul doctor found no problem");
  else
    report->Problem(
        "zul doctor found a problem (above) or could not run (status " + std::to_string(rc) + ")",
        "follow what zul doctor says for each problem");
}

}  // namespace

int Check(const CheckOptions& options) {
  Report report;
  const std::string extension_id =
      options.extension_id.empty() ? ZUL_WEB_EXTENSION_ID : options.extension_id;
  std::printf("zul-web %s at %s\nextension %s, host name %s\n\nbrowsers:\n", ZUL_WEB_VERSION,
              ExecutablePath().c_str(), extension_id.c_str(), kHostName);
  std::vector<Registration> places = FindRegistrations(kHostName);
  for (const std::string& dir : options.user_data_dirs) {
    Registration reg;
    reg.browser = "profile";
    reg.where = dir + "/NativeMessagingHosts/";
    const std::string file = reg.where + kHostName + ".json";
    if (FileExists(file)) reg.manifest = file;
    places.push_back(reg);
  }
  bool any = false;
  std::string browser;
  bool browser_found = false;
  for (size_t i = 0; i <= places.size(); ++i) {
    // At the end of each browser's places: say when none had the host.
    if (i == places.size() || places[i].browser != browser) {
      if (!browser.empty() && !browser_found) {
#ifdef _WIN32
        report.Note(browser + ": not registered (no key " + std::string(kHostName) +
                    "); if this browser is to sign, run zul-web --register (or import the "
                    "package's web\\" +
                    kHostName + ".reg with its folder filled in)");
#else
        report.Note(browser +
                    ": not registered; if this browser is to sign, run zul-web --register (or "
                    "copy the installed bin/" +
                    std::string(kHostName) +
                    ".json, its \"path\" filled in, into one of its folders)");
#endif
      }
      if (i == places.size()) break;
      browser = places[i].browser;
      browser_found = false;
    }
    const Registration& reg = places[i];
    if (reg.manifest.empty()) continue;
    browser_found = true;
    any = true;
    CheckManifest(reg, extension_id, &report);
  }
  if (!any)
    report.Problem("no browser has the host registered: a page gets \"host-missing\"",
                   "register it as the README's \"Signing from a web page\" says");

  std::printf("\nsettings:\n");
  Settings settings;
  std::string error;
  if (!LoadSettings(SettingsPath(), &settings, &error)) {
    report.Problem(error,
#ifdef _WIN32
                   "write zul-web.json beside zul-web: {\"config\": \"...\", \"origins\": "
#else
                   "write zul-web.json beside zul-web, or /etc/rozedorivez/zul-web.json (read "
                   "when none is beside it): {\"config\": \"...\", \"origins\": "
#endif
                   "[\"https://sign.example.com\"], \"log\": \"...\"}");
  } else {
    report.Ok(SettingsPath() + " parses");
    if (settings.origins.empty())
      report.Problem("\"origins\" is empty: every page is refused (origin-refused)",
                     "list the exact origins of the pages that may sign");
    for (const std::string& o : settings.origins) report.Ok("allowed origin " + o);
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
        report.Problem("the library does not initialise with \"config\": code " +
                           std::to_string(rc) + " " + Cp936ToUtf8(ZUL_GetErrInfo(rc)),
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
          report.Problem("the card's signing certificate: code " + std::to_string(crc) + " " +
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
