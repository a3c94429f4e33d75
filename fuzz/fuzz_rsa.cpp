// The software RSA key readers and their entry points on arbitrary keys:
// the split of a DER private key, the three accepted public-key forms,
// encryption, decryption, signature verification with a bare key or a
// certificate, and the raw operations.
//
// Input, after the path byte (fuzz_paths.h): byte 0 chooses the entry point (below), byte 1 a
// parameter (digest type, output capacity); two bytes (big-endian) the length of the key, and the
// key; the rest is the data (for verification: two bytes of data length, the data, then the
// signature).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "crypto/rsa.h"
#include "fuzz_paths.h"

namespace {

enum Entry : uint8_t {
  kPrivateParts,
  kEncrypt,
  kDecrypt,
  kVerifyWithKey,
  kVerifyWithCertificate,
  kRawPublic,
  kRawPrivate,
  kEntries
};

bool AcceptedLength(uint32_t k) { return k == 128 || k == 256 || k == 512; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!zt::TakeCpuPath(&data, &size)) return 0;
  if (size < 4) return 0;
  const uint8_t entry = data[0] % kEntries;
  const uint8_t parameter = data[1];
  const size_t key_length = size_t{data[2]} << 8 | data[3];
  if (size - 4 < key_length) return 0;
  // Exact copies, so that a read past any of them is caught.
  const std::vector<uint8_t> key(data + 4, data + 4 + key_length);
  std::vector<uint8_t> rest(data + 4 + key_length, data + size);
  const uint32_t k32 = static_cast<uint32_t>(key.size());
  const uint32_t rest32 = static_cast<uint32_t>(rest.size());

  switch (entry) {
    case kPrivateParts: {
      std::vector<uint8_t> buffer(zul::kRsaComponentBufferSize);
      uint32_t used = static_cast<uint32_t>(buffer.size());
      zul::RSAKeyPartTable table = {};
      if (zul::GetRSAPrivateKey(key.data(), k32, buffer.data(), &used, table) == 0) {
        // Every component lies inside the part of the buffer said to be used.
        if (used > buffer.size()) std::abort();
        for (uint32_t part : table) {
          if ((part >> 16) + (part & 0xFFFF) > used) std::abort();
        }
        if (!AcceptedLength(table[0] & 0xFFFF)) std::abort();
      }
      break;
    }
    case kEncrypt: {
      std::vector<uint8_t> out(parameter * 4u);
      uint32_t out_length = static_cast<uint32_t>(out.size());
      if (zul::Crypt_ExtPubkeyEncrypt(key.data(), k32, rest.data(), rest32, out.data(),
                                      &out_length) == 0) {
        if (!AcceptedLength(out_length) || out_length > out.size()) std::abort();
      }
      break;
    }
    case kDecrypt: {
      std::vector<uint8_t> out(parameter * 4u);
      uint32_t out_length = static_cast<uint32_t>(out.size());
      const uint32_t code = zul::Crypt_ExtPrikeyDecrypt(key.data(), k32, rest.data(), rest32,
                                                        out.data(), &out_length);
      // What the answer must be, from the raw block: 00 02, a padding string
      // of any length without a zero byte, 00, the message.
      std::vector<uint8_t> parts(zul::kRsaComponentBufferSize);
      uint32_t used = static_cast<uint32_t>(parts.size());
      zul::RSAKeyPartTable table = {};
      if (zul::GetRSAPrivateKey(key.data(), k32, parts.data(), &used, table) != 0) {
        if (code == 0) std::abort();
        break;
      }
      const uint32_t k = table[0] & 0xFFFF;
      std::vector<uint8_t> block(k);
      uint32_t block_length = k;
      if (zul::RSAPrikeyOperationParts(parts.data(), table, rest.data(), rest32, block.data(),
                                       &block_length) != 0) {
        if (code == 0) std::abort();
        break;
      }
      uint32_t zero = 2;
      while (zero < k && block[zero] != 0) ++zero;
      const bool padded = block[0] == 0 && block[1] == 2 && zero < k;
      const uint32_t length = padded ? k - zero - 1 : 0;
      const bool fits = length <= out.size();
      if ((code == 0) != (padded && fits)) std::abort();
      if (code == 0 && (out_length != length ||
                        !std::equal(out.begin(), out.begin() + length, block.begin() + zero + 1)))
        std::abort();
      break;
    }
    case kVerifyWithKey:
    case kVerifyWithCertificate: {
      if (rest.size() < 2) return 0;
      const size_t data_length = size_t{rest[0]} << 8 | rest[1];
      if (rest.size() - 2 < data_length) return 0;
      const std::vector<uint8_t> signed_data(rest.begin() + 2, rest.begin() + 2 + data_length);
      const std::vector<uint8_t> signature(rest.begin() + 2 + data_length, rest.end());
      static const uint32_t kDigests[] = {0, 1, 2, 4};
      const uint32_t digest = kDigests[parameter % 4];
      const auto verify =
          entry == kVerifyWithKey ? zul::RSAVerifySignByPubkey : zul::Crypt_RsaVerifySign;
      verify(key.data(), k32, digest, signed_data.data(), static_cast<uint32_t>(signed_data.size()),
             signature.data(), static_cast<uint32_t>(signature.size()));
      break;
    }
    case kRawPublic:
    case kRawPrivate: {
      // The key bytes are the modulus; for the private operation the first
      // half of the rest is the exponent.
      std::vector<uint8_t> out(parameter * 4u);
      uint32_t out_length = static_cast<uint32_t>(out.size());
      uint32_t status = 0;
      if (entry == kRawPublic) {
        status =
            zul::RSAPubkeyOperation(key.data(), k32, rest.data(), rest32, out.data(), &out_length);
      } else {
        const uint32_t half = rest32 / 2;
        status = zul::RSAPrikeyOperation(key.data(), k32, rest.data(), half, rest.data() + half,
                                         rest32 - half, out.data(), &out_length);
      }
      if (status == 0 && (out_length != k32 || out_length > out.size())) std::abort();
      break;
    }
  }
  return 0;
}
