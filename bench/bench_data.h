// Test data files for the benchmarks.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The bytes of a file under tests/data; empty when it cannot be read.
inline std::vector<uint8_t> ReadTestData(const std::string& relative) {
  const std::string path = std::string(ZUL_TESTDATA_DIR) + "/" + relative;
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}
