// Data packing on arbitrary data and the receiving side on arbitrary text:
// packing and unpacking undo each other, the chosen processor path packs as
// the portable one does, and the capacity rules hold at their edge.
//
// Input, after the path byte (fuzz_paths.h): byte 0 the case (bit 0: unpack
// the rest as text, else pack it; bit 1: under the build's value through
// ZUL_AppPackData, else under the next 16 bytes), the 16-byte value, the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ROZEDORIVez.h"
#include "fuzz_paths.h"
#include "interface/pack.h"
#include "log/errors.h"
#include "platform/cpu.h"

namespace {

uint32_t Pack(bool build_value, const uint8_t* value, const uint8_t* data, uint32_t n, char* out,
              uint32_t* out_length) {
  return build_value ? ZUL_AppPackData(data, n, out, out_length)
                     : zul::PackData(value, data, n, out, out_length);
}

bool LowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!zt::TakeCpuPath(&data, &size)) return 0;
  if (size < 1 + zul::kPackValueLength) return 0;
  const uint8_t how = data[0];
  const bool build_value = (how & 2) != 0;
  const uint8_t* value = build_value ? zul::PackKeyValue() : data + 1;
  if (value == nullptr) std::abort();  // the fuzz build carries the test value
  // An exact copy, so that a read past it is caught.
  const std::vector<uint8_t> rest(data + 1 + zul::kPackValueLength, data + size);
  const uint32_t n = static_cast<uint32_t>(rest.size());

  if (how & 1) {
    // Arbitrary text: only whole blocks of hexadecimal digits unpack, and
    // packing the result gives the text back in lowercase.
    const char* text = reinterpret_cast<const char*>(rest.data());
    std::vector<uint8_t> plain(n / 2 + 1);
    uint32_t plain_length = n / 2;
    const uint32_t code = zul::UnpackData(value, text, n, plain.data(), &plain_length);
    bool digits = n % 16 == 0;
    for (uint32_t i = 0; i < n && digits; ++i) digits = LowerHex(Lower(text[i]));
    if ((code == 0) != digits) std::abort();
    if (code != 0) return 0;
    if (plain_length != n / 2) std::abort();
    std::vector<char> again(n + 33);
    uint32_t again_length = static_cast<uint32_t>(again.size());
    if (Pack(build_value, value, plain.data(), plain_length, again.data(), &again_length) != 0 ||
        again_length != n)
      std::abort();
    for (uint32_t i = 0; i < n; ++i)
      if (again[i] != Lower(text[i])) std::abort();
    return 0;
  }

  // Packing needs more than 2 n + 32 bytes of room: exactly that much works,
  // a byte less does not.
  const uint32_t room = 2 * n + 33;
  std::vector<char> text(room);
  uint32_t text_length = room - 1;
  if (Pack(build_value, value, rest.data(), n, text.data(), &text_length) !=
      zul::kErrBufferTooSmall)
    std::abort();
  text_length = room;
  if (Pack(build_value, value, rest.data(), n, text.data(), &text_length) != 0) std::abort();
  const uint32_t blocks = (n + 7) / 8;
  if (text_length != 16 * blocks) std::abort();
  for (uint32_t i = 0; i < text_length; ++i)
    if (!LowerHex(text[i])) std::abort();
  if (n != 0 && text[text_length] != '\0') std::abort();

  // The portable path writes the same text.
  {
    const uint32_t previous = zul::cpu::Restrict(0);
    std::vector<char> portable(room);
    uint32_t portable_length = room;
    const uint32_t code =
        Pack(build_value, value, rest.data(), n, portable.data(), &portable_length);
    zul::cpu::Restrict(previous);
    if (code != 0 || portable_length != text_length ||
        std::memcmp(portable.data(), text.data(), text_length) != 0)
      std::abort();
  }

  // Unpacking gives the data back, a partial last block completed with
  // 8 - r bytes of value 8 - r.
  std::vector<uint8_t> plain(8 * blocks + 1);
  uint32_t plain_length = static_cast<uint32_t>(plain.size());
  if (zul::UnpackData(value, text.data(), text_length, plain.data(), &plain_length) != 0 ||
      plain_length != 8 * blocks || (n != 0 && std::memcmp(plain.data(), rest.data(), n) != 0))
    std::abort();
  for (uint32_t i = n; i < 8 * blocks; ++i)
    if (plain[i] != 8 * blocks - n) std::abort();
  return 0;
}
