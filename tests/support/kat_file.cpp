/*
 * Parses known-answer text in one pass: each "Name = value" line goes into a current record, and a
 * blank line or the end of the input moves that record to the result. Looking up an absent field
 * fails the running test but still returns, so the caller goes on with an empty string.
 */
#include "kat_file.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "support.h"

namespace zt {

std::string KatRecord::Get(const std::string& name) const {
  auto it = fields.find(name);
  if (it == fields.end()) {
    ADD_FAILURE() << "record at line " << line << " has no field " << name;
    return std::string();
  }
  return it->second;
}

static std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::vector<KatRecord> ReadKatFile(const std::string& path) {
  std::vector<KatRecord> records;
  std::istringstream in(ReadText(path));
  std::string raw;
  KatRecord current;
  int number = 0;
  // Does nothing without fields, so several blank lines in a row add no empty records.
  auto flush = [&] {
    if (!current.fields.empty()) records.push_back(current);
    current = KatRecord();
  };
  while (std::getline(in, raw)) {
    ++number;
    const std::string line = Trim(raw);
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#' || line[0] == '[') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = Trim(line.substr(0, eq));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (current.fields.empty()) current.line = number;
    // Only the first '=' splits: "Msg = a=b" stores "a=b" under "msg". A repeated name keeps its
    // last value.
    current.fields[name] = Trim(line.substr(eq + 1));
  }
  // The last record may end at the end of the file without a blank line.
  flush();
  return records;
}

}  // namespace zt
