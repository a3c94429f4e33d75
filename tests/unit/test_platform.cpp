// The platform layer's code-page converters and process-wide locks.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

using zul::platform::Utf16beToCodePage;
using zul::platform::Utf8ToCodePage;

std::string FromUtf8(const std::string& in, size_t capacity = 64) {
  std::string out(capacity, '\0');
  long n =
      Utf8ToCodePage(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out.data(), capacity);
  return n < 0 ? "<fail>" : out.substr(0, static_cast<size_t>(n));
}

std::string FromUtf16be(const std::vector<uint8_t>& in, size_t capacity = 64) {
  std::string out(capacity, '\0');
  long n = Utf16beToCodePage(in.data(), in.size(), out.data(), capacity);
  return n < 0 ? "<fail>" : out.substr(0, static_cast<size_t>(n));
}

// Characters code page 936 lacks become "?" on both systems; malformed input
// and an answer that does not fit still fail.
TEST(Platform, Utf8CharactersTheCodePageLacksBecomeQuestionMarks) {
  struct Case {
    const char* name;
    std::string in;
    size_t capacity;
    std::string out;
  } cases[] = {
      {"ascii", "abc", 64, "abc"},
      {"chinese", "\xE4\xB8\xAD", 64, "\xD6\xD0"},  // U+4E2D
      {"hangul",
       "A\xED\x95\x9C"
       "B",
       64, "A?B"},                                                    // U+D55C
      {"thai twice", "\xE0\xB8\x81\xE0\xB8\x81", 64, "??"},           // U+0E01
      {"mixed", "\xE4\xB8\xAD\xED\x95\x9C", 64, "\xD6\xD0?"},         //
      {"lone continuation", "a\x80", 64, "<fail>"},                   //
      {"cut sequence", "a\xE4\xB8", 64, "<fail>"},                    //
      {"overlong", "\xC0\xAF", 64, "<fail>"},                         //
      {"encoded surrogate", "\xED\xA0\x80", 64, "<fail>"},            //
      {"question mark does not fit", "ab\xED\x95\x9C", 2, "<fail>"},  //
      {"text does not fit", "\xE4\xB8\xAD", 1, "<fail>"},
  };
  for (const Case& c : cases) EXPECT_EQ(FromUtf8(c.in, c.capacity), c.out) << c.name;
}

TEST(Platform, Utf16CharactersTheCodePageLacksBecomeQuestionMarks) {
  EXPECT_EQ(FromUtf16be({0x00, 0x41, 0xD5, 0x5C, 0x4E, 0x2D}), "A?\xD6\xD0");
  EXPECT_EQ(FromUtf16be({0x0E, 0x01}, 1), "?");
  EXPECT_EQ(FromUtf16be({0x0E, 0x01}, 0), "<fail>");
}

// The lock serialises: increments made under it are never lost, and the
// holder may take it again.
TEST(Platform, ModuleLockSerialisesAndNests) {
  long counter = 0;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const zul::platform::ModuleGuard outer;
        const zul::platform::ModuleGuard nested;
        if (inside.fetch_add(1) != 0) overlapped = true;
        long seen = counter;
        std::this_thread::yield();
        counter = seen + 1;
        inside.fetch_sub(1);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
  EXPECT_FALSE(overlapped);
}

}  // namespace
