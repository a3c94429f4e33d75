// Known-answer files: records of "Name = value" lines separated by blank
// lines; "#" comments and "[section]" headers are skipped. Field names are
// lowercased, so "KEY", "Key" and "key" are one field.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace zt {

struct KatRecord {
  int line = 0;  // where the record starts, for failure messages
  std::map<std::string, std::string> fields;

  bool Has(const std::string& name) const { return fields.count(name) != 0; }
  // The field's value; fails the current test when it is missing.
  std::string Get(const std::string& name) const;
};

std::vector<KatRecord> ReadKatFile(const std::string& path);

}  // namespace zt
