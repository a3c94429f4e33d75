#include "report.h"

#include <cstdio>

namespace zul_tool {

std::string Format(const char* format, unsigned long a) {
  char text[64];
  std::snprintf(text, sizeof text, format, a);
  return text;
}

std::string Hex32(unsigned long v) { return Format("0x%08lx", v); }

std::string Field(const CK_UTF8CHAR* text, size_t size) {
  size_t n = size;
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  return std::string(reinterpret_cast<const char*>(text), n);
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
