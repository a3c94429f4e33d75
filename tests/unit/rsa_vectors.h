// Readers for the RSA test-vector files and a small DER writer for keys.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support.h"

namespace zt {

// --- RSA Laboratories PKCS#1 v1.5 vector files -------------------------------

struct LabsKey {
  // The number from the "# Example N" heading that opened this key.
  int example = 0;
  Bytes n, e, d, p, q, dp, dq, qinv;
  struct Case {
    Bytes message, seed, result;  // seed empty in signature files
  };
  std::vector<Case> cases;
};

// Each example's key and its cases, in file order. Field labels are the
// file's own ("# Modulus:", "# Message to be signed:", ...).
inline std::vector<LabsKey> ReadLabsVectors(const std::string& path) {
  // The scan collects label and hex pairs in `fields`, and `flush` turns them into key parts and
  // cases when the next key pair heading or the end of the text arrives. A file that cannot be
  // read gives no keys.
  std::vector<LabsKey> keys;
  std::string text = ReadText(path);
  std::vector<std::pair<std::string, std::string>> fields;
  size_t pos = 0;
  auto flush = [&](bool new_key) {
    if (!keys.empty()) {
      LabsKey& k = keys.back();
      // The labels "Modulus" and "Exponent" repeat within one example. The first modulus is kept;
      // the first exponent is the public one and a later one the private one.
      int exponents = 0, moduli = 0;
      // File order matters: a message opens a case, and the seed and result that follow are stored
      // in the newest case.
      for (auto& [label, hex] : fields) {
        Bytes v = FromHex(hex);
        if (label == "Modulus") {
          if (moduli++ == 0) k.n = v;
        } else if (label == "Exponent") {
          if (exponents++ == 0)
            k.e = v;
          else
            k.d = v;
        } else if (label == "Prime 1")
          k.p = v;
        else if (label == "Prime 2")
          k.q = v;
        else if (label == "Prime exponent 1")
          k.dp = v;
        else if (label == "Prime exponent 2")
          k.dq = v;
        else if (label == "Coefficient")
          k.qinv = v;
        else if (label == "Message to be signed" || label == "Message")
          k.cases.push_back({v, {}, {}});
        else if (label == "Seed")
          k.cases.back().seed = v;
        else if (label == "Signature" || label == "Encryption")
          k.cases.back().result = v;
      }
    }
    // This invalidates `current`, which points into `fields`, so the scan resets it after a flush.
    fields.clear();
    if (new_key) keys.emplace_back();
  };
  std::string* current = nullptr;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.rfind("# Example ", 0) == 0 && line.find("key pair") != std::string::npos) {
      flush(true);
      // The prefix is 10 characters long and stoi stops at the first non-digit, so "# Example 12:
      // ..." gives 12.
      keys.back().example = std::stoi(line.substr(10));
      current = nullptr;
    } else if (line.rfind("# ", 0) == 0 && !line.empty() && line.back() == ':') {
      // Drops "# " and the final colon: "# Modulus:" has 10 characters, and the 7 from index 2 are
      // "Modulus".
      fields.emplace_back(line.substr(2, line.size() - 3), "");
      // Taken anew after each insertion, because growing the vector may move the strings.
      current = &fields.back().second;
    } else if (!line.empty() && line[0] != '#' && line[0] != '=' && current != nullptr) {
      *current += line;
    } else if (line.rfind("# ---", 0) != 0 && !line.empty()) {
      // Other headings end the value, while blank lines and "# ---" rules do not, so hex may run
      // over several lines.
      current = nullptr;
    }
  }
  flush(false);
  return keys;
}

// --- DER writing --------------------------------------------------------------

// A positive INTEGER: leading zeros removed, one zero added for a high bit.
inline Bytes DerInteger(Bytes v) {
  // The loop stops before the last byte, so zero keeps one byte. {0, 0, 0x80} shrinks to {0x80},
  // gets a zero in front because the high bit would mean negative, and is written as 02 02 00 80.
  size_t i = 0;
  while (i + 1 < v.size() && v[i] == 0) ++i;
  v.erase(v.begin(), v.begin() + static_cast<long>(i));
  if (v.empty()) v.push_back(0);
  if (v[0] & 0x80) v.insert(v.begin(), 0);
  return DerElement(0x02, v);
}

// The items must already be encoded elements; they are joined unchanged in the given order.
inline Bytes DerSequence(const std::vector<Bytes>& items) {
  Bytes body;
  for (const Bytes& b : items) body.insert(body.end(), b.begin(), b.end());
  return DerElement(0x30, body);
}

inline Bytes PublicKeyDer(const Bytes& n, const Bytes& e) {
  return DerSequence({DerInteger(n), DerInteger(e)});
}

inline Bytes PrivateKeyDer(const LabsKey& k) {
  // The order is fixed by PKCS#1, and the leading 0 is the version of a two-prime key.
  return DerSequence({DerInteger({0}), DerInteger(k.n), DerInteger(k.e), DerInteger(k.d),
                      DerInteger(k.p), DerInteger(k.q), DerInteger(k.dp), DerInteger(k.dq),
                      DerInteger(k.qinv)});
}

// --- a small JSON reader for the Wycheproof files -----------------------------

struct Json {
  // Tells which of the fields below holds the value; the others keep their defaults.
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Json> array;
  std::map<std::string, Json> object;

  const Json& operator[](const std::string& key) const {
    // One shared null value stands for every absent key, so chained lookups such as a["x"]["y"]
    // need no checks between them.
    static const Json missing;
    auto it = object.find(key);
    return it == object.end() ? missing : it->second;
  }
  bool Has(const std::string& key) const { return object.count(key) != 0; }
};

// A recursive descent parser: Value calls itself for nested arrays and objects, and all methods
// advance the shared `pos_`. Use one reader for one Parse call, then ask failed().
class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}
  Json Parse() {
    Json v = Value();
    Space();
    // Anything but white space after the top value is an error.
    if (pos_ != s_.size()) Fail();
    return v;
  }
  bool failed() const { return failed_; }

 private:
  void Fail() {
    failed_ = true;
    // Moving to the end makes later Eat calls return false and Value calls return at once, so the
    // recursion unwinds without exceptions.
    pos_ = s_.size();
  }
  void Space() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) {
      ++pos_;
    }
  }
  bool Eat(char c) {
    // White space is consumed even when the character does not match.
    Space();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  std::string String() {
    std::string out;
    if (!Eat('"')) {
      Fail();
      return out;
    }
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (c == '\\' && pos_ < s_.size()) {
        char e = s_[pos_++];
        if (e == 'u') {
          pos_ += 4;  // the vector fields read here are ASCII
          out += '?';
        } else {
          // An escaped quote, backslash or slash stands for itself.
          out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        }
      } else {
        out += c;
      }
    }
    if (pos_ >= s_.size()) Fail();
    ++pos_;
    return out;
  }
  Json Value() {
    Json v;
    Space();
    if (pos_ >= s_.size()) {
      Fail();
      return v;
    }
    char c = s_[pos_];
    if (c == '{') {
      ++pos_;
      v.kind = Json::kObject;
      // Empty objects are taken here, since the loop below expects at least one key.
      if (Eat('}')) return v;
      do {
        Space();
        std::string key = String();
        if (!Eat(':')) Fail();
        // A repeated key keeps its last value.
        v.object[key] = Value();
      } while (!failed_ && Eat(','));
      if (!Eat('}')) Fail();
    } else if (c == '[') {
      ++pos_;
      v.kind = Json::kArray;
      if (Eat(']')) return v;
      do {
        v.array.push_back(Value());
      } while (!failed_ && Eat(','));
      if (!Eat(']')) Fail();
    } else if (c == '"') {
      v.kind = Json::kString;
      v.string = String();
    } else if (s_.compare(pos_, 4, "true") == 0 || s_.compare(pos_, 5, "false") == 0) {
      v.kind = Json::kBool;
      v.boolean = c == 't';
      pos_ += v.boolean ? 4 : 5;
    } else if (s_.compare(pos_, 4, "null") == 0) {
      // `kind` is already kNull by default.
      pos_ += 4;
    } else {
      size_t used = 0;
      v.kind = Json::kNumber;
      // Copies at most 32 characters rather than the whole rest of the text for each number;
      // `used` tells how many belonged to it, 4 for "12.5,".
      v.number = std::stod(s_.substr(pos_, 32), &used);
      pos_ += used;
    }
    return v;
  }

  // A reference, so the text must outlive the reader.
  const std::string& s_;
  size_t pos_ = 0;
  bool failed_ = false;
};

inline Json ReadJson(const std::string& path) {
  std::string text = ReadText(path);
  JsonReader reader(text);
  Json v = reader.Parse();
  // Not fatal: the caller still receives whatever was parsed before the error.
  if (reader.failed()) ADD_FAILURE() << "cannot parse " << path;
  return v;
}

}  // namespace zt
