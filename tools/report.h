// The output of the diagnosis commands: report lines in the terminal's
// encoding, the problems and notes found and, at the end, what to do about
// each. A problem is an export this configuration uses that will fail; a
// note is a feature the deployment may not use (an equipment-ID label, a
// secret build setting). Only problems make the report unclean.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "text.h"
#include "token/cryptoki.h"

namespace zul_tool {

// `format` with one unsigned value (e.g. "%lx").
std::string Format(const char* format, unsigned long a);
std::string Hex32(unsigned long v);  // "0x%08lx"

// A blank-padded Cryptoki text field without its padding.
std::string Field(const CK_UTF8CHAR* text, size_t size);

// Provider texts are UTF-8; configuration texts are code page 936.
void Print(const std::string& text, bool raw, Encoding from = Encoding::kUtf8);

struct Problem {
  std::string what, advice;
};

class Report {
 public:
  explicit Report(bool raw) : raw_(raw) {}
  bool raw() const { return raw_; }
  void Line(const std::string& text) { Print(text + "\n", raw_); }
  void Problem(const std::string& what, const std::string& advice);
  void Note(const std::string& what, const std::string& advice);
  bool clean() const { return problems_.empty(); }
  // The lists of problems and notes, and what to do about each.
  void Advice() const;

 private:
  bool raw_;
  std::vector<zul_tool::Problem> problems_;
  std::vector<zul_tool::Problem> notes_;
};

}  // namespace zul_tool
