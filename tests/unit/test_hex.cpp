// The hexadecimal writer on every path, against digits written one by one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cpu_paths.h"
#include "encoding/hex.h"
#include "support.h"

namespace {

// Writes each length from 0 to 300 bytes on every path Base64Paths returns, reading from storage +
// 1 so the source starts one byte off the buffer's start, and compares with snprintf digits.
TEST(Hex, EveryPathEveryLengthUnaligned) {
  zt::Bytes storage(1 + 300);
  for (size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<uint8_t>(i * 89 + 3);
  for (size_t n = 0; n + 1 <= storage.size(); ++n) {
    std::string expected;
    for (size_t i = 0; i < n; ++i) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", storage[1 + i]);
      expected += pair;
    }
    for (const zt::CpuPath& path : zt::Base64Paths()) {
      const zt::ScopedCpuPath use(path);
      // The extra character stays '#' unless the writer runs past its 2 * n digits or adds a
      // terminator.
      std::string out(2 * n + 1, '#');
      zul::WriteHexLower(storage.data() + 1, n, &out[0]);
      ASSERT_EQ(out.back(), '#') << "wrote past the text, " << path.name;
      out.pop_back();
      ASSERT_EQ(out, expected) << n << " bytes, " << path.name;
    }
  }
}

}  // namespace
