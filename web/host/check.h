// zul-web --check: for each browser this system knows, whether the host is
// registered and its manifest points here and allows the extension (by
// its origin for Chromium's family, by its ID for Firefox); then
// whether zul-web.json parses and the library and its providers load.
#pragma once
#include <string>
#include <vector>

namespace zul_web {

struct CheckOptions {
  // Private browser profiles (--user-data-dir) to look into as well.
  std::vector<std::string> user_data_dirs;
  // The extension the manifest must allow; the build's own by default.
  std::string extension_id;
  // The Firefox extension ID ("allowed_extensions"); the build's by default.
  std::string gecko_id;
};

// Prints the findings and what to do; 0 when no problem was found, 1 else.
int Check(const CheckOptions& options);

}  // namespace zul_web
