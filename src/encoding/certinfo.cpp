// Certificate information items: one question about one DER certificate per
// call, answered from a fresh parse.
#include "encoding/certinfo.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "encoding/certparse.h"
#include "platform/platform.h"

namespace zul {

namespace {

// Statuses of the item layer (the parser's pass through unchanged).
constexpr uint32_t kStatusDoesNotFit = 2;
constexpr uint32_t kStatusBadArgument = 5;
constexpr uint32_t kStatusUtf8DoesNotFit = 0x82;
constexpr uint32_t kStatusBmpUtf8DoesNotFit = 0x92;

constexpr uint32_t kItemNumberMask = 0x3FF;
constexpr uint32_t kUtf8Output = 0x400;

constexpr int32_t kTagUtf8String = 0x0C;
constexpr int32_t kTagTeletexString = 0x14;
constexpr int32_t kTagBmpString = 0x1E;

// Everything one request works on.
struct Work {
  ItemTable items;
  CertFields fields;
  CertExtFields ext;
};

// The caller's answer buffer; a null buffer holds nothing.
struct Answer {
  uint8_t* out;
  uint32_t capacity;
  uint32_t* out_length;

  bool Fits(size_t length) const { return out != nullptr && length <= capacity; }

  // Bytes, not terminated.
  uint32_t Bytes(const uint8_t* data, size_t length) {
    if (length == 0) {
      *out_length = 0;
      return 0;
    }
    if (!Fits(length)) return kStatusDoesNotFit;
    std::memcpy(out, data, length);
    *out_length = static_cast<uint32_t>(length);
    return 0;
  }
  // A text and its terminator; the terminator is not counted.
  uint32_t Text(const char* text, size_t length) {
    if (out == nullptr && length == 0) {
      *out_length = 0;
      return 0;
    }
    if (!Fits(length + 1)) return kStatusDoesNotFit;
    std::memcpy(out, text, length);
    out[length] = 0;
    *out_length = static_cast<uint32_t>(length);
    return 0;
  }
};

uint32_t SerialNumber(const CertFields& f, uint32_t form, uint32_t* number, Answer* answer) {
  const uint32_t n = static_cast<uint32_t>(f.serial_length);
  uint32_t value = 0;
  for (uint32_t k = 0; k < n; ++k) {
    value += static_cast<uint32_t>(f.serial[n - 1 - k]) << (8 * (k % 4));
  }
  *number = value;
  if (form == 0x01) {
    // Raw bytes, followed by a zero byte that is not counted.
    if (!answer->Fits(size_t{n} + 1)) return kStatusDoesNotFit;
    std::memcpy(answer->out, f.serial, n);
    answer->out[n] = 0;
    *answer->out_length = n;
    return 0;
  }
  const char* digits = form == 0x02 ? "0123456789ABCDEF" : "0123456789abcdef";
  char hex[2 * sizeof f.serial];
  for (uint32_t i = 0; i < n; ++i) {
    hex[2 * i] = digits[f.serial[i] >> 4];
    hex[2 * i + 1] = digits[f.serial[i] & 15];
  }
  return answer->Text(hex, 2 * size_t{n});
}

uint32_t ValidityTime(const char* stored, int32_t length, Answer* answer) {
  char text[256];
  size_t n = static_cast<size_t>(length);
  if (length == 12) {
    // UTCTime: years 50..99 are 19xx, 00..49 are 20xx.
    const bool nineteen = std::strncmp(stored, "49", 2) > 0;
    text[0] = nineteen ? '1' : '2';
    text[1] = nineteen ? '9' : '0';
    std::memcpy(text + 2, stored, 12);
    n = 14;
  } else {
    std::memcpy(text, stored, n);
  }
  return answer->Text(text, n);
}

// Converts a table slot by its string tag and writes it with a terminator.
uint32_t TableItem(const ItemSlot& slot, const uint8_t* values, bool utf8, uint32_t* number,
                   Answer* answer) {
  *number = 0;
  if (slot.length == 0) return 0;  // absent: nothing written
  const uint8_t* v = values + slot.offset;
  const size_t length = static_cast<size_t>(slot.length);
  char* out = reinterpret_cast<char*>(answer->out);
  const size_t room = answer->out != nullptr ? answer->capacity - 1 : 0;
  long converted;
  if (!utf8 && (slot.tag == kTagUtf8String || slot.tag == kTagTeletexString)) {
    if (answer->out == nullptr) return kStatusUtf8DoesNotFit;
    converted = platform::Utf8ToCodePage(v, length, out, room);
    if (converted < 0) return kStatusUtf8DoesNotFit;
  } else if (!utf8 && slot.tag == kTagBmpString) {
    // The code-page text is limited to the BMPString's own length; a text
    // that cannot be converted answers empty.
    if (!answer->Fits(length + 1)) return kStatusDoesNotFit;
    converted = platform::Utf16beToCodePage(v, length & ~size_t{1}, out, length);
    if (converted < 0) converted = 0;
  } else if (utf8 && slot.tag == kTagBmpString) {
    if (answer->out == nullptr) return kStatusBmpUtf8DoesNotFit;
    converted = platform::Utf16beToUtf8(v, length & ~size_t{1}, out, room);
    if (converted < 0) return kStatusBmpUtf8DoesNotFit;
  } else {
    if (!answer->Fits(length + 1)) return kStatusDoesNotFit;
    std::memcpy(out, v, length);
    converted = static_cast<long>(length);
  }
  answer->out[converted] = 0;
  *answer->out_length = static_cast<uint32_t>(converted);
  return 0;
}

uint32_t AnswerItem(const Work& w, const uint8_t* values, uint32_t item, uint32_t* number,
                    Answer* answer) {
  const uint32_t n = item & kItemNumberMask;
  const CertFields& f = w.fields;
  const CertExtFields& e = w.ext;
  switch (n) {
    case 0:
      *number = static_cast<uint32_t>(f.version + 1);
      *answer->out_length = 0;
      return 0;
    case 1:
      return SerialNumber(f, item >> 24, number, answer);
    case 2:
    case 3: {
      if (f.signature_algorithm == -1) return answer->Text("", 0);
      const char* name = AlgorithmName(f.signature_algorithm);
      const uint32_t s = answer->Text(name, std::strlen(name));
      if (s == 0 && n == 2) *number = static_cast<uint32_t>(f.signature_algorithm);
      return s;
    }
    case 21:
      return ValidityTime(f.not_before, f.not_before_length, answer);
    case 22:
      return ValidityTime(f.not_after, f.not_after_length, answer);
    case 39:
    case 40: {
      const uint32_t s = answer->Bytes(f.public_key, static_cast<size_t>(f.public_key_length));
      if (s == 0) *number = static_cast<uint32_t>(f.public_key_length);
      return s;
    }
    case 41:
      return answer->Bytes(f.issuer_unique_id, static_cast<size_t>(f.issuer_unique_id_length));
    case 42:
      return answer->Bytes(f.subject_unique_id, static_cast<size_t>(f.subject_unique_id_length));
    case 44:
      *number = static_cast<uint32_t>(e.key_usage);
      *answer->out_length = 0;
      return 0;
    case 73:
      *number = static_cast<uint32_t>(e.private_number);
      *answer->out_length = 0;
      return 0;
    case 80:
      *number = static_cast<uint32_t>(e.is_ca);
      *answer->out_length = 0;
      return 0;
    case 86:
      *number = static_cast<uint32_t>(e.cert_type);
      *answer->out_length = 0;
      return 0;
    case 75:
    case 76: {
      const uint8_t* id = n == 75 ? e.authority_key_id : e.subject_key_id;
      const int32_t length = n == 75 ? e.authority_key_id_length : e.subject_key_id_length;
      // Only an identifier of 1 to 20 bytes is answered; otherwise the
      // length is left alone.
      if (length < 1 || length > 20) return 0;
      return answer->Bytes(id, static_cast<size_t>(length));
    }
    case 116:
      return answer->Bytes(e.other_name, static_cast<size_t>(e.other_name_length));
  }
  if (n >= kItemSlotCount) {
    *number = 0;  // beyond the table: an empty slot
    return 0;
  }
  return TableItem(w.items.slots[n], values, (item & kUtf8Output) != 0, number, answer);
}

// The parse and the answer, in storage the caller provides: `work` at its
// initial values and `area` of ValueAreaSize(cert_length) bytes.
uint32_t ParseAndAnswer(const uint8_t* cert, uint32_t cert_length, uint32_t item, uint32_t* number,
                        Answer* answer, Work* work, uint8_t* area, size_t area_size) {
  ValueArea values{area, static_cast<uint32_t>(area_size)};
  uint32_t value_end = 0;
  const uint32_t s = ParseCertificate(cert, cert_length, &work->items, &values, &value_end,
                                      &work->fields, &work->ext);
  if (s != 0) return s;
  PairEmailSlots(&work->items);

  const uint32_t a = AnswerItem(*work, area, item, number, answer);
  if (a != 0) return a;
  // An answer that left the length at the capacity reads as no answer.
  if (answer->out != nullptr && *answer->out_length == answer->capacity) *answer->out_length = 0;
  return 0;
}

// The argument checks; 0 when the parse may start. With `zero_fill` a
// usable `out` is cleared before the certificate is looked at.
uint32_t CheckArguments(const uint8_t* cert, uint32_t cert_length, uint32_t* number, uint8_t* out,
                        uint32_t* out_length, bool zero_fill, Answer* answer) {
  if (number == nullptr || out_length == nullptr) return kStatusBadArgument;
  *answer = Answer{out, 0, out_length};
  if (out != nullptr) {
    if (static_cast<int32_t>(*out_length) < 1) return kStatusBadArgument;
    answer->capacity = *out_length;
    if (zero_fill) std::memset(out, 0, answer->capacity);
  }
  if (cert_length < 1 || cert == nullptr) return kStatusBadArgument;
  return 0;
}

uint32_t GetCertInfoStatus(const uint8_t* cert, uint32_t cert_length, uint32_t item,
                           uint32_t* number, uint8_t* out, uint32_t* out_length) {
  Answer answer{};
  const uint32_t c = CheckArguments(cert, cert_length, number, out, out_length, true, &answer);
  if (c != 0) return c;

  // One allocation for the records and the table, one for the value area.
  std::unique_ptr<Work> work(new (std::nothrow) Work());
  if (!work) return static_cast<uint32_t>(-1);
  const size_t area_size = ValueAreaSize(cert_length);
  std::unique_ptr<uint8_t[]> area(new (std::nothrow) uint8_t[area_size]);
  if (!area) return kParseNoMemory;
  return ParseAndAnswer(cert, cert_length, item, number, &answer, work.get(), area.get(),
                        area_size);
}

uint32_t GetCertInfoScratchStatus(const uint8_t* cert, uint32_t cert_length, uint32_t item,
                                  uint32_t* number, uint8_t* out, uint32_t* out_length) {
  Answer answer{};
  const uint32_t c = CheckArguments(cert, cert_length, number, out, out_length, false, &answer);
  if (c != 0) return c;
  // Records, table and value area in one allocation: together they are too
  // large for a small host thread's stack.
  struct Scratch {
    Work work{};
    uint8_t area[2 * kScratchCertLength + 64];
  };
  if (ValueAreaSize(cert_length) > sizeof Scratch::area) {
    return GetCertInfoStatus(cert, cert_length, item, number, out, out_length);
  }
  std::unique_ptr<Scratch> scratch(new (std::nothrow) Scratch);
  if (!scratch) return kParseNoMemory;
  return ParseAndAnswer(cert, cert_length, item, number, &answer, &scratch->work, scratch->area,
                        sizeof scratch->area);
}

}  // namespace

Result GetCertInfoScratch(const uint8_t* cert, uint32_t cert_length, uint32_t item,
                          uint32_t* number, uint8_t* out, uint32_t* out_length) {
  return UnderCategory(kErrCertInfo,
                       GetCertInfoScratchStatus(cert, cert_length, item, number, out, out_length));
}

Result Crypt_GetCertInfo(const uint8_t* cert, uint32_t cert_length, uint32_t item, uint32_t* number,
                         uint8_t* out, uint32_t* out_length) {
  return UnderCategory(kErrCertInfo,
                       GetCertInfoStatus(cert, cert_length, item, number, out, out_length));
}

}  // namespace zul
