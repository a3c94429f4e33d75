#include "report.h"

#include <cstdio>

namespace zul_tool {

std::string Format(const char* format, unsigned long a) {
  char text[64];
  std::snprintf(text, sizeof text, format, a);
  return text;
}

std::string Hex32(unsigned long v) { return Format("0x%08lx", v); }

namespace {

// Length of the well-formed UTF-8 character at `p` that is fit for a
// terminal (no C1 control), or 0.
size_t PrintableUtf8(const CK_UTF8CHAR* p, size_t left) {
  const unsigned b = p[0];
  size_t n;
  unsigned long c;
  if (b >= 0x20 && b < 0x7F) return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    c = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    c = b & 0x0Fu;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    c = b & 0x07u;
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[i] & 0x3Fu);
  }
  const bool overlong = (n == 3 && c < 0x800) || (n == 4 && c < 0x10000);
  if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c < 0xA0) return 0;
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
