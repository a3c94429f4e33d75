// The parts of system.h that are the same on both systems: whole files,
// manifest names and the clock, on top of each system's OpenFile, RenameOver
// and LocalTm.
#include "system.h"

#include <ctime>

namespace zul_web {

bool ReadWholeFile(const std::string& path, std::string* out, size_t limit) {
  FILE* f = OpenFile(path, "rb");
  if (f == nullptr) return false;
  out->clear();
  char buffer[4096];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    out->append(buffer, n);
    if (out->size() > limit) {
      ok = false;
      break;
    }
  }
  std::fclose(f);
  return ok;
}

bool AppendToFile(const std::string& path, const std::string& text) {
  FILE* f = OpenFile(path, "ab");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

bool WriteWholeFile(const std::string& path, const std::string& text) {
  // Another zul-web may read the file meanwhile: it sees the old or the new
  // one, never half of one.
  const std::string temporary = path + ".new";
  FILE* f = OpenFile(temporary, "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !written) return false;
  return RenameOver(temporary, path);
}

std::string ManifestIn(const std::string& folder, const std::string& host_name) {
  return folder + host_name + ".json";
}

std::string LocalTime() {
  const std::tm tm = LocalTm(std::time(nullptr));
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
  return buffer;
}

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace zul_web
