// The daily log on arbitrary names and fields, in a folder of its own under
// the system's temporary folder: the purge of old daily files, the making
// of the log folder's path, and the line written for any fields.
//
// Input, after the path byte (fuzz_paths.h): byte 0 the case (low two bits,
// below); the case's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_paths.h"
#include "fuzz_script.h"
#include "log/log.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

enum Case : uint8_t {
  kPurge,  // a count byte, then names (a length byte and the bytes) made in LOG before the purge
  kPath,   // a sub-path of letters, digits and separators for the log folder
  kLine,   // three zero-terminated fields and a four-byte code written as one line
  kLineToo,
};

// The harness's own folder, removed when the run ends.
const fs::path& Root() {
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "zul-fuzz-log-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(Root(), ec);
    });
    return fs::path(pattern);
  }();
  return root;
}

// Empties the folder and sets the log directory to it; false when the date
// changed meanwhile, so that the day's names are unknown.
bool Start(const fs::path& dir, char cutoff[32]) {
  const zul::platform::LocalTime a = zul::platform::Now();
  if (zul::InitLogFile(dir.string().c_str()) != 1) std::abort();
  const zul::platform::LocalTime b = zul::platform::Now();
  zul::LogCutoffName(a.year, a.month, a.day, cutoff);
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

std::string DayFile(const fs::path& dir) {
  const zul::platform::LocalTime t = zul::platform::Now();
  char name[40];
  std::snprintf(name, sizeof name, "log_%04d%02d%02d.txt", t.year, t.month, t.day);
  return (dir / "LOG" / name).string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!zt::TakeCpuPath(&data, &size)) return 0;
  zt::Script in(data, size);
  const uint8_t how = in.Byte();
  const fs::path dir = Root() / "host";
  std::error_code ec;
  fs::remove_all(dir, ec);

  switch (how & 3) {
    case kPurge: {
      fs::create_directories(dir / "LOG");
      // Names as a host's folder may hold them; '/' and zero bytes cannot be
      // in a name, "." and ".." are not files.
      std::vector<std::string> names;
      const int count = in.Byte() % 9;
      for (int i = 0; i < count; ++i) {
        size_t got = 0;
        const uint8_t* bytes = in.Take(in.Byte() % 24, &got);
        std::string name(reinterpret_cast<const char*>(bytes), got);
        for (char& c : name)
          if (c == '/' || c == '\0') c = '_';
        if (name.empty() || name == "." || name == "..") continue;
        std::ofstream(dir / "LOG" / name) << "x";
        names.push_back(name);
      }
      char cutoff[32];
      if (!Start(dir, cutoff)) return 0;
      // Daily files named up to the cut-off go; everything else stays.
      for (const std::string& name : names) {
        const bool old = name.compare(0, 4, "log_") == 0 && std::strcmp(name.c_str(), cutoff) <= 0;
        if (fs::exists(dir / "LOG" / name) == old) std::abort();
      }
      break;
    }
    case kPath: {
      size_t got = 0;
      const uint8_t* bytes = in.Take(in.left(), &got);
      std::string sub;
      static const char kChars[] = "abcXYZ019_-/\\";
      for (size_t i = 0; i < got && sub.size() < 200; ++i) sub += kChars[bytes[i] % 13];
      const std::string text = dir.string() + "/" + sub;
      // The folder's path as the library makes it: every directory, on the
      // platform's separators, ending in one. A path without its final
      // separator needs room for it.
      const bool ends = text.back() == '/' || text.back() == '\\';
      std::vector<char> path(text.begin(), text.end());
      path.resize(text.size() + 2, '\0');
      const size_t capacity = (how & 4) ? text.size() + 1 : text.size() + 2;
      const bool made = zul::MakeDirectoryPath(path.data(), capacity);
      if (made != (ends || capacity == text.size() + 2)) std::abort();
      if (!made) break;
      const size_t length = std::strlen(path.data());
      if (length == 0 || path[length - 1] != '/' || std::memchr(path.data(), '\\', length))
        std::abort();
      if (!fs::is_directory(path.data())) std::abort();
      // A directory as long as the log's folder allows is taken, a longer
      // one changes nothing.
      const std::string before = zul::LogDirectory();
      const uint32_t set = zul::InitLogFile(text.c_str());
      const bool fits = text.size() + 1 + 4 + 16 + 1 <= 260;
      if (fits != (set == 1)) std::abort();
      if (!fits && before != zul::LogDirectory()) std::abort();
      if (fits && !fs::is_directory(fs::path(zul::LogDirectory()))) std::abort();
      break;
    }
    default: {
      char cutoff[32];
      if (!Start(dir, cutoff)) return 0;
      std::string fields[3];
      for (std::string& f : fields) {
        while (in.left() > 4) {
          const char c = static_cast<char>(in.Byte());
          if (c == '\0') break;
          f += c;
        }
      }
      uint32_t code = 0;
      for (int i = 0; i < 4; ++i) code = code << 8 | in.Byte();
      const std::string file = DayFile(dir);
      const bool no_message = (how & 4) != 0;
      zul::WriteLog(fields[0].c_str(), fields[1].c_str(), no_message ? nullptr : fields[2].c_str(),
                    code);
      std::ifstream f(file, std::ios::binary);
      const std::string line((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      // One line, cut to the line's room, ending CR LF, the code in it.
      if (line.size() < 2 || line.size() > 2048 || line.compare(line.size() - 2, 2, "\r\n") != 0)
        std::abort();
      char hex[16];
      std::snprintf(hex, sizeof hex, " -%08x- ", code);
      const size_t short_fields = fields[0].size() + fields[1].size() + fields[2].size();
      if (code != 0 && short_fields < 1900 && line.find(hex) == std::string::npos) std::abort();
      break;
    }
  }
  return 0;
}
