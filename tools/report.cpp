#include "report.h"

#include <cstdio>

#include "platform/utf8.h"

namespace zul_tool {

// The format must consume exactly one unsigned long; results beyond 63 characters are cut.
std::string Format(const char* format, unsigned long a) {
  char text[64];
  std::snprintf(text, sizeof text, format, a);
  return text;
}

std::string Hex32(unsigned long v) { return Format("0x%08lx", v); }

namespace {

// Length of the well-formed UTF-8 character at `p` that is fit for a
// terminal (no C0 or C1 control, no DEL), or 0.
size_t PrintableUtf8(const CK_UTF8CHAR* p, size_t left) {
  const size_t n = zul::platform::Utf8CharLength(p, left);
  if (n == 1) return p[0] >= 0x20 && p[0] < 0x7F ? 1 : 0;
  // U+0080 to U+009F: C2 80 to C2 9F.
  if (n == 2 && p[0] == 0xC2 && p[1] < 0xA0) return 0;
  return n;
}

}  // namespace

// A provider's text, blank padding and trailing NULs taken off. Bytes a
// terminal would act on (controls, escapes, bytes that are no UTF-8) are
// written as \xNN, so a provider cannot move the cursor or recolour the
// screen, and every byte stays visible.
std::string Field(const CK_UTF8CHAR* text, size_t size) {
  size_t n = size;
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  std::string out;
  for (size_t i = 0; i < n;) {
    const size_t length = PrintableUtf8(text + i, n - i);
    if (length != 0) {
      out.append(reinterpret_cast<const char*>(text + i), length);
      i += length;
      continue;
    }
    out += Format("\\x%02lx", text[i]);
    ++i;
  }
  return out;
}

void Print(const std::string& text, bool raw, Encoding from) { WriteText(stdout, text, from, raw); }

void Report::Problem(const std::string& what, const std::string& advice) {
  Print("    PROBLEM: " + what + "\n", raw_);
  problems_.push_back({what, advice});
}

void Report::Note(const std::string& what, const std::string& advice) {
  Print("    NOTE: " + what + "\n", raw_);
  notes_.push_back({what, advice});
}

void Report::Advice() const {
  const auto list = [this](const std::vector<zul_tool::Problem>& items) {
    int i = 0;
    for (const zul_tool::Problem& p : items) {
      Print(std::to_string(++i) + ". " + p.what + "\n   what to do: " + p.advice + "\n", raw_);
    }
  };
  if (problems_.empty()) {
    std::printf("\nNo problem found.\n");
  } else {
    std::printf("\n%lu problem%s found:\n", static_cast<unsigned long>(problems_.size()),
                problems_.size() == 1 ? "" : "s");
    list(problems_);
  }
  if (!notes_.empty()) {
    std::printf("\n%lu note%s (features this deployment may not use):\n",
                static_cast<unsigned long>(notes_.size()), notes_.size() == 1 ? "" : "s");
    list(notes_);
  }
}

}  // namespace zul_tool
