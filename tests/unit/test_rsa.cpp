// Software RSA against independent vectors, and its refusals and codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "ROZEDORIVez.h"
#include "cpu_paths.h"
#include "crypto/digest.h"
#include "crypto/rsa.h"
#include "rsa_vectors.h"
#include "support.h"

namespace {

using zt::Bytes;
using zt::FromHex;

// A key pair in the library's input forms.
struct Key {
  // The modulus and the private exponent as big-endian bytes for the raw operations. Both have the
  // same length: MakeKey fills d with leading zeros up to the size of n.
  Bytes n, d;
  Bytes pub, priv;  // DER RSAPublicKey, RSAPrivateKey
  zt::LabsKey parts;
};

// Builds all input forms from one set of components, so a test can send the same key through the
// DER entry points and the raw ones and compare the results.
Key MakeKey(const zt::LabsKey& k) {
  Key key;
  key.parts = k;
  key.n = k.n;
  // Leading zeros bring d up to the modulus length, because the raw private operation refuses an
  // exponent of another length (status 3 in StatusesOfRefusedCalls). A 126-byte d under a 128-byte
  // modulus gets two zeros. The std::min keeps the unsigned subtraction from wrapping when d is
  // the longer one; then nothing is added.
  key.d = Bytes(k.n.size() - std::min(k.n.size(), k.d.size()), 0);
  key.d.insert(key.d.end(), k.d.begin(), k.d.end());
  key.pub = zt::PublicKeyDer(k.n, k.e);
  key.priv = zt::PrivateKeyDer(k);
  return key;
}

// The vector file is read once, on first use, and the list then lives until the program ends. The
// keys below are picked from it by position, so they depend on the order of the file.
const std::vector<zt::LabsKey>& LabsCryptKeys() {
  static const auto keys = zt::ReadLabsVectors(zt::TestData("rsa/pkcs1v15crypt-vectors.txt"));
  return keys;
}

// Converts the hex fields of a Wycheproof private key. Leading zero bytes of the modulus are
// removed, since n.size() serves everywhere as the key size: a 257-byte value starting with 00
// becomes 256 bytes. The loop leaves at least one byte.
zt::LabsKey FromWycheproof(const zt::Json& pk) {
  zt::LabsKey k;
  k.n = FromHex(pk["modulus"].string);
  k.e = FromHex(pk["publicExponent"].string);
  k.d = FromHex(pk["privateExponent"].string);
  k.p = FromHex(pk["prime1"].string);
  k.q = FromHex(pk["prime2"].string);
  k.dp = FromHex(pk["exponent1"].string);
  k.dq = FromHex(pk["exponent2"].string);
  k.qinv = FromHex(pk["coefficient"].string);
  while (k.n.size() > 1 && k.n[0] == 0) k.n.erase(k.n.begin());
  return k;
}

// RSA Laboratories key 1 (1024), key 15 (2048), Wycheproof's 4096-bit key.
const Key& Key1024() {
  static const Key k = MakeKey(LabsCryptKeys().at(0));
  return k;
}
const Key& Key2048() {
  static const Key k = MakeKey(LabsCryptKeys().at(14));
  return k;
}
const Key& Key4096() {
  // Takes the key of the first test group only. The JSON is parsed during the first call, and
  // later calls return the same object.
  static const Key k = MakeKey(FromWycheproof(
      zt::ReadJson(zt::TestData("wycheproof/rsa_pkcs1_4096_test.json"))["testGroups"].array.at(
          0)["privateKey"]));
  return k;
}

// The length argument goes in as the capacity and comes back as the number of bytes written. 1024
// bytes leave room for the largest ciphertext used here, 512 bytes under the 4096-bit key.
uint32_t Encrypt(const Bytes& pub, const Bytes& data, Bytes* out) {
  out->assign(1024, 0);
  uint32_t length = 1024;
  uint32_t r =
      zul::Crypt_ExtPubkeyEncrypt(pub.data(), static_cast<uint32_t>(pub.size()), data.data(),
                                  static_cast<uint32_t>(data.size()), out->data(), &length);
  // After a refusal the length says nothing about output, so the result is emptied. Callers can
  // then rely on a non-empty result meaning success.
  out->resize(r == 0 ? length : 0);
  return r;
}

// The capacity is only the number told to the library; the buffer behind it stays 1024 bytes, so
// no caller may pass more. The 0xEE fill makes bytes the library did not write stand out when the
// message is compared.
uint32_t Decrypt(const Bytes& priv, const Bytes& ct, Bytes* out, uint32_t capacity = 1024) {
  out->assign(1024, 0xEE);
  uint32_t length = capacity;
  uint32_t r =
      zul::Crypt_ExtPrikeyDecrypt(priv.data(), static_cast<uint32_t>(priv.size()), ct.data(),
                                  static_cast<uint32_t>(ct.size()), out->data(), &length);
  out->resize(r == 0 ? length : 0);
  return r;
}

// The digest types used throughout are 1 for MD5, 2 for SHA-1 and 4 for SHA-256. The data is
// passed unhashed; the library computes the digest itself.
uint32_t Verify(const Bytes& pub, uint32_t type, const Bytes& data, const Bytes& sig) {
  return zul::RSAVerifySignByPubkey(pub.data(), static_cast<uint32_t>(pub.size()), type,
                                    data.data(), static_cast<uint32_t>(data.size()), sig.data(),
                                    static_cast<uint32_t>(sig.size()));
}

// x^65537 and x^d with the raw operations.
Bytes RawPublic(const Key& key, const Bytes& x) {
  // The input must be as long as the modulus and below it. EXPECT is used because a gtest ASSERT
  // cannot return from a function with a result, so after a refusal the caller still gets a buffer
  // of modulus size along with the recorded failure.
  Bytes out(key.n.size());
  uint32_t length = static_cast<uint32_t>(out.size());
  EXPECT_EQ(zul::RSAPubkeyOperation(key.n.data(), static_cast<uint32_t>(key.n.size()), x.data(),
                                    static_cast<uint32_t>(x.size()), out.data(), &length),
            0u);
  return out;
}
// Computes with d and n alone and leaves the padding in place. That makes it the reference for the
// split-key operation, a way to look inside an encrypted block, and the means to sign blocks of
// any shape.
Bytes RawPrivate(const Key& key, const Bytes& x) {
  Bytes out(key.n.size());
  uint32_t length = static_cast<uint32_t>(out.size());
  EXPECT_EQ(zul::RSAPrikeyOperation(key.n.data(), static_cast<uint32_t>(key.n.size()), key.d.data(),
                                    static_cast<uint32_t>(key.d.size()), x.data(),
                                    static_cast<uint32_t>(x.size()), out.data(), &length),
            0u);
  return out;
}

Bytes Digest(uint32_t type, const Bytes& data) {
  // 32 bytes hold the longest of the three digests. The returned length cuts the result to 16, 20
  // or 32 bytes.
  uint8_t out[32];
  uint32_t length = sizeof(out);
  EXPECT_EQ(zul::Crypt_SoftDigest(type, data.data(), data.size(), out, &length), 0u);
  return Bytes(out, out + length);
}

// DigestInfo prefixes (RFC 8017, section 9.2, note 1).
Bytes DigestInfo(uint32_t type) {
  // Each prefix ends with the digest length (10, 14 or 20 hex) and its second byte counts all that
  // follows, digest included. For SHA-1 the 15-byte prefix and 20-byte digest make 35 bytes, which
  // is 2 plus 0x21. Any type other than 1 and 2 gets the SHA-256 prefix.
  switch (type) {
    case 1:
      return FromHex("3020300c06082a864886f70d020505000410");
    case 2:
      return FromHex("3021300906052b0e03021a05000414");
    default:
      return FromHex("3031300d060960864801650304020105000420");
  }
}

// 00 01 FF.. 00 tail, k bytes.
Bytes Type1Block(size_t k, const Bytes& tail) {
  // Three bytes are fixed, so the padding takes k - tail - 3. A 35-byte tail in a 128-byte block
  // gets 90 FF bytes. The tail must be no longer than k - 3, as the count is unsigned.
  Bytes b{0x00, 0x01};
  b.insert(b.end(), k - tail.size() - 3, 0xFF);
  b.push_back(0x00);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Everything the library wrote to its log directory.
std::string LogText(const std::string& dir) {
  std::string text;
  // With the error code overload, a LOG directory that does not exist gives an empty loop instead
  // of an exception, so "nothing logged" reads as an empty string. Files come in no fixed order,
  // so callers search for one entry's text rather than compare the whole.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/LOG", ec)) {
    text += zt::ReadText(entry.path().string());
  }
  return text;
}

// One expected log line's fields, as the log writes them.
std::string LogFields(const char* first, const char* second, const char* message, uint32_t code) {
  // Eight digits and the terminator fit easily. The code is padded with zeros, so 0x270000 appears
  // as -00270000- in the log.
  char hex[16];
  std::snprintf(hex, sizeof(hex), "%08x", code);
  return std::string(first) + "：  " + second + "   " + message + "   -" + hex + "- ";
}

// --- raw operations ---------------------------------------------------------

TEST(RsaRaw, StatusesOfRefusedCalls) {
  const Key& key = Key1024();
  // Both x and e are full-length values, and x starts with 0x11, which puts it below the 1024-bit
  // modulus. Each row can therefore fail only for the reason it names.
  Bytes x(128, 0x11), e(128, 0x01), out(128);
  Bytes even = key.n;
  even.back() &= 0xFE;
  Bytes short_modulus(key.n.begin() + 1, key.n.end());
  Bytes at_modulus = key.n;
  // The last two columns are the statuses of the public and the private operation. They part after
  // 2, because only the private call takes an exponent: its status 3 reports the exponent length
  // and 4 the capacity, while the public call reports the capacity as 3. The short exponent row
  // thus succeeds for the public call.
  struct Case {
    const char* what;
    const Bytes& modulus;
    uint32_t input_length, exponent_length, capacity;
    const Bytes& input;
    uint32_t pub, pri;
  } cases[] = {
      {"1016-bit modulus", short_modulus, 127, 127, 128, x, 1, 1},
      {"even modulus", even, 128, 128, 128, x, 1, 1},
      {"short input", key.n, 127, 128, 128, x, 2, 2},
      {"input equal to the modulus", key.n, 128, 128, 128, at_modulus, 2, 2},
      {"short exponent", key.n, 128, 127, 128, x, 0, 3},
      {"small capacity", key.n, 128, 128, 127, x, 3, 4},
  };
  for (const auto& c : cases) {
    // The length is both input and output, so it is set again before each call; otherwise the
    // first call could change the capacity the second one sees.
    uint32_t length = c.capacity;
    EXPECT_EQ(zul::RSAPubkeyOperation(c.modulus.data(), static_cast<uint32_t>(c.modulus.size()),
                                      c.input.data(), c.input_length, out.data(), &length),
              c.pub)
        << c.what;
    length = c.capacity;
    EXPECT_EQ(zul::RSAPrikeyOperation(c.modulus.data(), static_cast<uint32_t>(c.modulus.size()),
                                      e.data(), c.exponent_length, c.input.data(), c.input_length,
                                      out.data(), &length),
              c.pri)
        << c.what;
  }
}

// --- independent vectors ----------------------------------------------------

// RSA Laboratories SHA-1 signatures for the 1024- and 2048-bit keys.
// The private operation on the split key (remainder theorem, checked with
// e) gives the bytes of x^d mod n on every path; with a part damaged the
// check fails and d over n still gives them.
TEST(RsaRaw, SplitKeyOperationMatchesDOverN) {
  int checked = 0;
  for (const auto& k : LabsCryptKeys()) {
    // The file also holds keys of sizes in between, which are not among the supported ones. Seven
    // keys remain.
    if (k.n.size() != 128 && k.n.size() != 256) continue;
    Key key = MakeKey(k);
    uint8_t parts[zul::kRsaComponentBufferSize];
    uint32_t length = sizeof(parts);
    // Each entry packs a part's offset in the upper 16 bits and its slot size in the lower 16. The
    // order is n, e, d, p, q, dp, dq, q^-1, which is where the indices 4, 5 and 7 below come from.
    zul::RSAKeyPartTable table = {};
    ASSERT_EQ(zul::GetRSAPrivateKey(key.priv.data(), static_cast<uint32_t>(key.priv.size()), parts,
                                    &length, table),
              0u);
    for (const zt::CpuPath& path : zt::BignumPaths()) {
      zt::ScopedCpuPath on(path);
      SCOPED_TRACE(path.name);
      for (int damaged : {-1, 4, 5, 7}) {  // none, q, dp, q^-1
        // A fresh copy for every round keeps one round's damage out of the next, so exactly one
        // part is wrong at a time.
        uint8_t work[zul::kRsaComponentBufferSize];
        std::memcpy(work, parts, length);
        // The shift leaves the offset of the part, and one bit of its fourth byte is flipped. For
        // a 1024-bit key with a three-byte e, q starts at 128 + 3 + 128 + 64 = 323, so byte 326
        // changes.
        if (damaged >= 0) work[(table[damaged] >> 16) + 3] ^= 0x40;
        for (size_t i = 0; i < 2; ++i) {
          // The vector's ciphertext serves as input, as it has the full modulus length and lies
          // below the modulus.
          const Bytes& x = k.cases[i].result;
          // One byte more than needed is offered as capacity. The call must report the modulus
          // size, not the capacity, and must leave the extra 0xEE byte alone.
          Bytes out(k.n.size() + 1, 0xEE);
          uint32_t out_length = static_cast<uint32_t>(out.size());
          ASSERT_EQ(
              zul::RSAPrikeyOperationParts(work, table, x.data(), static_cast<uint32_t>(x.size()),
                                           out.data(), &out_length),
              0u);
          EXPECT_EQ(out_length, k.n.size());
          EXPECT_EQ(out[k.n.size()], 0xEE);
          out.resize(k.n.size());
          EXPECT_EQ(out, RawPrivate(key, x)) << "example " << k.example << " damaged " << damaged;
          ++checked;
        }
      }
    }
  }
  // Seven keys, two inputs and four damage states give 56 checks for one CPU path. The bound is a
  // minimum because the number of paths depends on the machine; it fails if the size filter or the
  // path list leaves nothing to run.
  EXPECT_GE(checked, 7 * 2 * 4);
}

TEST(RsaVectors, RsaLabsSignaturesVerify) {
  auto keys = zt::ReadLabsVectors(zt::TestData("rsa/pkcs1v15sign-vectors.txt"));
  ASSERT_EQ(keys.size(), 15u);
  int checked = 0;
  for (const auto& k : keys) {
    if (k.n.size() != 128 && k.n.size() != 256) continue;
    Bytes pub = zt::PublicKeyDer(k.n, k.e);
    ASSERT_EQ(k.cases.size(), 20u);
    for (const auto& c : k.cases) {
      // Each signature is tried three times: as given, with a zero byte added to the message, and
      // with SHA-256 named as the digest. The last two must end as a mismatch, 0x2a0000, and not
      // as a refused input.
      EXPECT_EQ(Verify(pub, 2, c.message, c.result), 0u) << "example " << k.example;
      Bytes other = c.message;
      other.push_back(0);
      EXPECT_EQ(Verify(pub, 2, other, c.result), 0x2a0000u) << "example " << k.example;
      EXPECT_EQ(Verify(pub, 4, c.message, c.result), 0x2a0000u) << "example " << k.example;
      ++checked;
    }
  }
  // Seven keys of the two sizes with 20 signatures each. An exact count shows that no key was
  // dropped by the filter.
  EXPECT_EQ(checked, 140);
}

// RSA Laboratories encryptions decrypt with the DER private key made of the
// vector's components, and those components come back from the key split.
TEST(RsaVectors, RsaLabsDecryptionAndKeySplit) {
  int checked = 0;
  for (const auto& k : LabsCryptKeys()) {
    if (k.n.size() != 128 && k.n.size() != 256) continue;
    Key key = MakeKey(k);
    for (const auto& c : k.cases) {
      Bytes msg;
      ASSERT_EQ(Decrypt(key.priv, c.result, &msg), 0u) << "example " << k.example;
      EXPECT_EQ(msg, c.message) << "example " << k.example;
      ++checked;
    }
    uint8_t buffer[zul::kRsaComponentBufferSize];
    uint32_t length = sizeof(buffer);
    zul::RSAKeyPartTable table = {};
    ASSERT_EQ(zul::GetRSAPrivateKey(key.priv.data(), static_cast<uint32_t>(key.priv.size()), buffer,
                                    &length, table),
              0u);
    const size_t n = k.n.size();
    const Bytes* parts[] = {&k.n, &k.e, &k.d, &k.p, &k.q, &k.dp, &k.dq, &k.qinv};
    // The slot sizes follow from the modulus alone, apart from e, which keeps its own length: n
    // and d take k bytes, and the five remainder theorem parts take k/2.
    const size_t slots[] = {n, k.e.size(), n, n / 2, n / 2, n / 2, n / 2, n / 2};
    uint32_t offset = 0;
    for (int i = 0; i < 8; ++i) {
      // The slots lie one after another without gaps, so the running offset predicts every entry.
      // For a 1024-bit key with a three-byte e, the entry of d is 131 << 16 | 128.
      EXPECT_EQ(table[i], (offset << 16) | slots[i]) << "entry " << i;
      // Values shorter than their slot are expected right-aligned behind zeros, as the
      // fixed-length arithmetic needs them.
      Bytes want(slots[i] - parts[i]->size(), 0);
      want.insert(want.end(), parts[i]->begin(), parts[i]->end());
      EXPECT_EQ(Bytes(buffer + offset, buffer + offset + slots[i]), want) << "entry " << i;
      offset += static_cast<uint32_t>(slots[i]);
    }
    // On success the length is the total of the slots. For 1024 bits and a three-byte e that is
    // 128 + 3 + 128 + 5 * 64 = 579 bytes.
    EXPECT_EQ(length, offset);
  }
  EXPECT_EQ(checked, 140);
}

// NIST FIPS 186-2 signatures, e = 65537, for the supported sizes and digests.
TEST(RsaVectors, NistSigGenVerify) {
  // The response file is read line by line. The modulus size, key, digest name and message stay in
  // these variables until a signature line arrives and uses them, so the check relies on S coming
  // after the values it belongs to.
  std::string text = zt::ReadText(zt::TestData("rsa/SigGen15_186-2.rsp"));
  size_t pos = 0;
  Bytes pub;
  std::string mod, alg;
  Bytes msg;
  int checked = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a newline ends at the end of the text; pos then passes the size and
    // stops the loop. It is advanced before any continue below, so skipped lines cannot repeat.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Gives the text after "name = " when the line starts with it, and an empty string otherwise.
    // Matching at position 0 keeps "n" from being found inside another line.
    auto value = [&](const char* name) -> std::string {
      std::string prefix = std::string(name) + " = ";
      return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : std::string();
    };
    // Seven characters go before the number and one bracket after it: "[mod = 1024]" has 12
    // characters, so four are taken from position 7.
    if (line.rfind("[mod = ", 0) == 0) mod = line.substr(7, line.size() - 8);
    // The key is encoded as soon as the modulus appears, with 65537 in its three-byte form,
    // whatever width the file uses to write e.
    if (!value("n").empty()) pub = zt::PublicKeyDer(FromHex(value("n")), FromHex("010001"));
    if (!value("e").empty()) {
      ASSERT_EQ(FromHex(value("e")).back(), 0x01);
    }
    if (!value("SHAAlg").empty()) alg = value("SHAAlg");
    if (!value("Msg").empty()) msg = FromHex(value("Msg"));
    if (!value("S").empty()) {
      // Type 0 marks a digest that is not supported here, and its signatures are skipped together
      // with those of other modulus sizes.
      uint32_t type = alg == "SHA1" ? 2 : alg == "SHA256" ? 4 : 0;
      if (type == 0 || (mod != "1024" && mod != "2048" && mod != "4096")) continue;
      Bytes sig = FromHex(value("S"));
      EXPECT_EQ(Verify(pub, type, msg, sig), 0u) << mod << " " << alg;
      // A single changed bit gives a different number, and the result must be a mismatch whether
      // that number is below the modulus or not.
      sig[sig.size() / 2] ^= 0x01;
      EXPECT_EQ(Verify(pub, type, msg, sig), 0x2a0000u) << mod << " " << alg;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 60);
}

// Wycheproof signature files: every vector whose key the library accepts
// (three encodings, exponent 65537) and whose digest it supports gets the
// upstream verdict, except the listed bare-digest blocks, which it accepts.
TEST(RsaVectors, WycheproofSignatures) {
  // For each file, the exact number of vectors that must pass the filter and the tcIds that are
  // marked invalid upstream but accepted here.
  struct File {
    const char* name;
    int in_scope;
    std::set<int> accepted_invalid;
  } files[] = {
      {"rsa_signature_1024_sha1_sha256_v0.4_test.json", 430, {}},
      {"rsa_signature_test.json", 322, {}},
      {"rsa_signature_2048_sha256_test.json", 257, {238}},
      {"rsa_signature_4096_sha256_test.json", 258, {239}},
      {"rsa_pkcs1_1024_sig_gen_test.json", 16, {}},
      {"rsa_pkcs1_2048_sig_gen_test.json", 16, {}},
      {"rsa_pkcs1_4096_sig_gen_test.json", 8, {}},
  };
  // The start of a DER RSAPublicKey whose modulus has its top bit set and whose exponent takes
  // three bytes. For 1024 bits the INTEGER holds 129 bytes with its leading zero, so the outer
  // length is 3 + 129 + 5 = 137, or 0x89.
  const Bytes prefixes[] = {FromHex("30818902818100"), FromHex("3082010a0282010100"),
                            FromHex("3082020a0282020100")};
  for (const auto& f : files) {
    zt::Json doc = zt::ReadJson(zt::TestData(std::string("wycheproof/") + f.name));
    int in_scope = 0;
    for (const auto& group : doc["testGroups"].array) {
      const std::string& sha = group["sha"].string;
      uint32_t type = sha == "SHA-1" ? 2 : sha == "SHA-256" ? 4 : sha == "MD5" ? 1 : 0;
      // The files name the field for the bare RSAPublicKey differently, so the second name is used
      // when the first is absent.
      Bytes key = FromHex(group.Has("publicKeyAsn") ? group["publicKeyAsn"].string
                                                    : group["keyAsn"].string);
      bool shape = std::any_of(std::begin(prefixes), std::end(prefixes), [&](const Bytes& p) {
        return key.size() >= p.size() && std::equal(p.begin(), p.end(), key.begin());
      });
      // The last five bytes are the whole exponent INTEGER: tag 02, length 03 and 01 00 01. The
      // size test comes first so that the iterators stay inside the key.
      bool e65537 = key.size() > 5 && Bytes(key.end() - 5, key.end()) == FromHex("0203010001");
      for (const auto& t : group["tests"].array) {
        const int id = static_cast<int>(t["tcId"].number);
        Bytes msg = FromHex(t["msg"].string), sig = FromHex(t["sig"].string);
        uint32_t r = Verify(key, type, msg, sig);
        // A digest or key encoding outside the supported set must be refused whatever the upstream
        // verdict is, and such vectors do not count as in scope.
        if (type == 0 || !shape) {
          EXPECT_NE(r, 0u) << f.name << " tcId " << id;
          continue;
        }
        if (!e65537) continue;
        ++in_scope;
        const std::string& result = t["result"].string;
        // Vectors marked acceptable leave the decision to the implementation. They count towards
        // the scope but no result is demanded.
        if (result == "acceptable") continue;
        bool want = result == "valid" || f.accepted_invalid.count(id) != 0;
        EXPECT_EQ(r == 0, want) << f.name << " tcId " << id << " code " << std::hex << r;
        // A rejected signature must carry one of two codes: 0x2a0000 for a mismatch or 0x460002
        // for a signature of the wrong length. Any other code would mean that the key or the call
        // was refused instead.
        if (!want && r != 0) {
          EXPECT_TRUE(r == 0x2a0000 || r == 0x460002) << f.name << " tcId " << id << std::hex << r;
        }
      }
    }
    // Guards the scope filter above: the manifest's count of vectors in scope.
    EXPECT_EQ(in_scope, f.in_scope) << f.name;
  }
}

// Wycheproof PKCS#1 v1.5 decryption: the listed invalid cases carry blocks
// that only the leading 00 02 and the first zero byte decide, and yield a
// message here; a ciphertext not below the modulus is a failed decryption.
TEST(RsaVectors, WycheproofDecryption) {
  struct File {
    const char* name;
    std::set<int> message_from_invalid;
  } files[] = {
      {"rsa_pkcs1_2048_test.json", {9, 12, 13, 14}},
      {"rsa_pkcs1_4096_test.json", {9, 12, 13, 14, 59}},
  };
  for (const auto& f : files) {
    zt::Json doc = zt::ReadJson(zt::TestData(std::string("wycheproof/") + f.name));
    int checked = 0;
    for (const auto& group : doc["testGroups"].array) {
      Key key = MakeKey(FromWycheproof(group["privateKey"]));
      for (const auto& t : group["tests"].array) {
        const int id = static_cast<int>(t["tcId"].number);
        Bytes ct = FromHex(t["ct"].string), msg;
        uint32_t r = Decrypt(key.priv, ct, &msg);
        if (t["result"].string == "valid") {
          EXPECT_EQ(r, 0u) << f.name << " tcId " << id;
          EXPECT_EQ(msg, FromHex(t["msg"].string)) << f.name << " tcId " << id;
        } else if (f.message_from_invalid.count(id)) {
          // Only the status is checked for these cases, because an invalid vector gives no message
          // to expect.
          EXPECT_EQ(r, 0u) << f.name << " tcId " << id;
        } else {
          EXPECT_NE(r, 0u) << f.name << " tcId " << id;
          // For big-endian numbers of equal length, byte order comparison is numeric comparison,
          // so this picks the ciphertexts that are at or above the modulus. Other failures may
          // carry any non-zero code.
          if (ct.size() == key.n.size() &&
              !std::lexicographical_compare(ct.begin(), ct.end(), key.n.begin(), key.n.end())) {
            EXPECT_EQ(r, 0x2a0000u) << f.name << " tcId " << id;
          }
        }
        ++checked;
      }
    }
    EXPECT_GT(checked, 60) << f.name;
  }
}

// --- encryption -------------------------------------------------------------

TEST(RsaEncrypt, DataLimitsAndRoundTrip) {
  // The limit is k - 11: three fixed bytes and at least eight of padding. That gives 117, 245 and
  // 501 bytes for the three key sizes; one byte more is refused, while empty data is allowed.
  struct Case {
    const Key& key;
    uint32_t length;
    uint32_t code;
  } cases[] = {
      {Key1024(), 0, 0},          {Key1024(), 117, 0},        {Key1024(), 118, 0x270000},
      {Key2048(), 245, 0},        {Key2048(), 246, 0x270000}, {Key4096(), 501, 0},
      {Key4096(), 502, 0x270000},
  };
  for (const auto& c : cases) {
    Bytes data(c.length);
    // The pattern reaches zero at index 73 (73 * 7 + 1 = 512), so the long messages contain a zero
    // byte. Decryption must cut at the first zero after the header and keep later ones as data.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    Bytes ct;
    ASSERT_EQ(Encrypt(c.key.pub, data, &ct), c.code) << c.length;
    if (c.code != 0) continue;
    ASSERT_EQ(ct.size(), c.key.n.size());
    // The block: 00 02, non-zero padding, the separator at k - L - 1, the data.
    Bytes block = RawPrivate(c.key, ct);
    // With 117 bytes under a 1024-bit key the separator is at 128 - 117 - 1 = 10, which leaves
    // bytes 2 to 9 as the shortest padding.
    const size_t sep = block.size() - c.length - 1;
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x02);
    EXPECT_EQ(std::count(block.begin() + 2, block.begin() + static_cast<long>(sep), 0), 0);
    EXPECT_EQ(block[sep], 0x00);
    EXPECT_EQ(Bytes(block.begin() + static_cast<long>(sep) + 1, block.end()), data);
    Bytes msg;
    ASSERT_EQ(Decrypt(c.key.priv, ct, &msg), 0u);
    EXPECT_EQ(msg, data);
  }
  // Padding is drawn afresh for each call.
  Bytes a, b;
  ASSERT_EQ(Encrypt(Key1024().pub, Bytes(16, 1), &a), 0u);
  ASSERT_EQ(Encrypt(Key1024().pub, Bytes(16, 1), &b), 0u);
  EXPECT_NE(a, b);
}

TEST(RsaEncrypt, KeyShapesAndCapacity) {
  const Key& key = Key1024();
  Bytes low_n = key.n;
  low_n[0] &= 0x7F;  // top bit clear: INTEGER of 128 bytes, no leading zero
  // These keys are well-formed DER, but a different exponent length changes the outer length byte:
  // 0x87 with one byte and 0x8a with four, where the accepted 1024-bit form has 0x89.
  Bytes exponent3 = zt::DerSequence({zt::DerInteger(key.n), zt::DerInteger({0x03})});
  Bytes exponent4 = zt::DerSequence({zt::DerInteger(key.n), zt::DerInteger({1, 0, 0, 1})});
  Bytes spki_like = Concat(FromHex("30819f"), key.pub);
  Bytes truncated(key.pub.begin(), key.pub.end() - 1);
  struct Case {
    const char* what;
    Bytes der;
    uint32_t code;
  } cases[] = {
      {"modulus with its top bit clear", zt::PublicKeyDer(low_n, {1, 0, 1}), 0x270000},
      {"one-byte exponent", exponent3, 0x270000},
      {"four-byte exponent", exponent4, 0x270000},
      {"SubjectPublicKeyInfo", spki_like, 0x270000},
      {"empty key", {}, 0x270000},
      {"key cut short", truncated, 0x30000},
  };
  for (const auto& c : cases) {
    Bytes ct;
    uint32_t r = Encrypt(c.der, Bytes(8, 1), &ct);
    // The shortened key still starts like an accepted one, so the DER reader is reached and fails
    // there. Its own status fills the lower half of the code, hence the check of the upper half
    // and of a non-zero remainder.
    if (c.code == 0x30000) {
      EXPECT_EQ(r & 0xFFFF0000u, c.code) << c.what;
      EXPECT_NE(r, c.code) << c.what << ": the reader's status is added";
    } else {
      EXPECT_EQ(r, c.code) << c.what;
    }
  }
  // An exponent field of another value is ignored: 65537 is used.
  Bytes other_e = key.pub;
  // The last byte of the encoding is the last byte of the exponent, so 01 00 01 becomes 01 00 03.
  // Decryption with the unchanged private key only recovers the message if 65537 was used.
  other_e[other_e.size() - 1] = 0x03;
  Bytes ct, msg;
  ASSERT_EQ(Encrypt(other_e, Bytes(8, 9), &ct), 0u);
  ASSERT_EQ(Decrypt(key.priv, ct, &msg), 0u);
  EXPECT_EQ(msg, Bytes(8, 9));
  // The output capacity must hold k bytes.
  Bytes out(127);
  uint32_t length = 127;
  // The lower half of the code is the raw public operation's status 3 for a small capacity. The
  // length must stay as it was, with no required size reported.
  EXPECT_EQ(zul::Crypt_ExtPubkeyEncrypt(key.pub.data(), static_cast<uint32_t>(key.pub.size()),
                                        msg.data(), 8, out.data(), &length),
            0x460003u);
  EXPECT_EQ(length, 127u);
}

// --- decryption -------------------------------------------------------------

TEST(RsaDecrypt, BlocksAndCodes) {
  const Key& key = Key1024();
  const size_t k = 128;
  // Fills the block after the head with one value and puts a single zero at zero_at. A position of
  // k or more means no zero at all, which is how the case without a separator is built.
  auto block = [&](std::initializer_list<uint8_t> head, uint8_t fill, size_t zero_at) {
    Bytes b(head);
    b.resize(k, fill);
    if (zero_at < k) b[zero_at] = 0;
    return b;
  };
  // The message is what follows the zero: at position 127 it is empty, at position 2 it is the
  // remaining 125 bytes. A missing zero has its own code, 0x3d0000, while wrong leading bytes give
  // the mismatch code.
  struct Case {
    const char* what;
    Bytes block;
    uint32_t code;
    size_t message_length;
  } cases[] = {
      {"only zero is the last byte", block({0, 2}, 0x55, k - 1), 0, 0},
      {"empty padding string", block({0, 2}, 0x55, 2), 0, k - 3},
      {"no zero after the padding", block({0, 2}, 0x55, k), 0x3d0000, 0},
      {"block type 1", block({0, 1}, 0x55, 20), 0x2a0000, 0},
      {"first byte not zero", block({1, 2}, 0x55, 20), 0x2a0000, 0},
  };
  for (const auto& c : cases) {
    // The raw public operation encrypts the block exactly as built, which the padding entry point
    // would not allow.
    Bytes ct = RawPublic(key, c.block), msg;
    EXPECT_EQ(Decrypt(key.priv, ct, &msg), c.code) << c.what;
    if (c.code == 0) {
      EXPECT_EQ(msg.size(), c.message_length) << c.what;
      EXPECT_EQ(msg, Bytes(c.block.end() - static_cast<long>(c.message_length), c.block.end()));
    }
  }
  Bytes ct, msg;
  ASSERT_EQ(Encrypt(key.pub, Bytes(11, 0x42), &ct), 0u);
  // The ciphertext is one byte short, so the raw private operation refuses it with status 2, which
  // appears in the lower half of the code. A value of full length that is too large gives 0x2a0000
  // instead, as the next check shows.
  EXPECT_EQ(Decrypt(key.priv, Bytes(ct.begin(), ct.end() - 1), &msg), 0x450002u);
  EXPECT_EQ(Decrypt(key.priv, key.n, &msg), 0x2a0000u) << "ciphertext equal to the modulus";
  EXPECT_EQ(Decrypt(key.priv, ct, &msg, 10), 0x290000u) << "message longer than the capacity";
  EXPECT_EQ(Decrypt(key.priv, ct, &msg, 11), 0u);
}

// A ciphertext for another key of the same size fails as a mismatch
// whichever of the two moduli is larger; the raw operation keeps refusing
// an input not below its modulus with its own status.
TEST(RsaDecrypt, AnotherKeysCiphertextIsAMismatchInBothOrdersOfModuli) {
  const Key& a = Key1024();
  static const Key b = MakeKey(LabsCryptKeys().at(1));
  ASSERT_EQ(a.n.size(), b.n.size());
  // Comparing the vectors orders the moduli as numbers because both are big-endian and equally
  // long. The test then works whichever key of the file is larger.
  const bool a_smaller = a.n < b.n;
  const Key& small = a_smaller ? a : b;
  const Key& large = a_smaller ? b : a;
  Bytes ct, msg;
  ASSERT_EQ(Encrypt(small.pub, Bytes(11, 0x42), &ct), 0u);
  EXPECT_EQ(Decrypt(large.priv, ct, &msg), 0x2a0000u) << "below both moduli";
  Bytes all_ff(large.n.size(), 0xFF);
  Bytes top = large.n;
  // An RSA modulus is odd, so its last byte is at least 1 and the subtraction never has to borrow.
  top.back() = static_cast<uint8_t>(top.back() - 1);  // the largest value below the larger modulus
  // The first value equals the smaller modulus and the second is at or above it, since it is one
  // less than a larger number. Both are out of range for the smaller key while having the right
  // length.
  for (const Bytes& c : {small.n, top}) {
    EXPECT_EQ(Decrypt(small.priv, c, &msg), 0x2a0000u) << "at or above the smaller modulus";
    Bytes out(small.n.size());
    uint32_t length = static_cast<uint32_t>(out.size());
    EXPECT_EQ(
        zul::RSAPrikeyOperation(small.n.data(), static_cast<uint32_t>(small.n.size()),
                                small.d.data(), static_cast<uint32_t>(small.d.size()), c.data(),
                                static_cast<uint32_t>(c.size()), out.data(), &length),
        2u);
  }
  EXPECT_EQ(Decrypt(small.priv, all_ff, &msg), 0x2a0000u);
  EXPECT_TRUE(msg.empty());
}

// The ciphertext is valid, so the failure can only come from the key. The log must name the entry
// point, the step that failed and the code the caller received. ZUL_InitLogFile reports success as
// 1, unlike the crypto calls, which use 0.
TEST(RsaDecrypt, UnreadableKeyIsLogged) {
  zt::TempDir dir;
  ASSERT_EQ(ZUL_InitLogFile(dir.path().c_str()), 1u);
  Bytes ct, msg;
  ASSERT_EQ(Encrypt(Key1024().pub, Bytes(5, 5), &ct), 0u);
  // The modulus INTEGER shortened to 127 bytes: not a key size.
  zt::LabsKey parts = LabsCryptKeys().at(0);
  parts.n.erase(parts.n.begin());
  Bytes odd = zt::PrivateKeyDer(parts);
  EXPECT_EQ(Decrypt(odd, ct, &msg), 0x270000u);
  EXPECT_NE(LogText(dir.path())
                .find(LogFields("Crypt_ExtPrikeyDecrypt", "GetRSAPrivateKey", "失败", 0x270000)),
            std::string::npos)
      << LogText(dir.path());
}

// --- key split ----------------------------------------------------------------

TEST(RsaKeySplit, ShortValuesAreRightAlignedAndOversizedRefused) {
  // The shortened d and q no longer belong to the modulus, yet the split succeeds: it places the
  // values by size and does not check the arithmetic between them.
  zt::LabsKey parts = LabsCryptKeys().at(0);
  parts.d.erase(parts.d.begin(), parts.d.begin() + 3);  // a d of k - 3 bytes
  parts.q.erase(parts.q.begin());
  Bytes der = zt::PrivateKeyDer(parts);
  uint8_t buffer[zul::kRsaComponentBufferSize];
  uint32_t length = sizeof(buffer);
  zul::RSAKeyPartTable table = {};
  ASSERT_EQ(
      zul::GetRSAPrivateKey(der.data(), static_cast<uint32_t>(der.size()), buffer, &length, table),
      0u);
  // The slot keeps its full size although the value is shorter. d has 125 bytes and begins after
  // three zeros; q has 63 and begins after one.
  EXPECT_EQ(table[2] & 0xFFFF, 128u);
  EXPECT_EQ(table[4] & 0xFFFF, 64u);
  const uint8_t* d = buffer + (table[2] >> 16);
  EXPECT_EQ(Bytes(d, d + 3), Bytes(3, 0));
  EXPECT_EQ(Bytes(d + 3, d + 128), parts.d);
  const uint8_t* q = buffer + (table[4] >> 16);
  EXPECT_EQ(q[0], 0);
  EXPECT_EQ(Bytes(q + 1, q + 64), parts.q);

  zt::LabsKey long_d = LabsCryptKeys().at(0);
  long_d.d.insert(long_d.d.begin(), 0x01);  // 129 bytes
  zt::LabsKey long_p = LabsCryptKeys().at(0);
  long_p.p.insert(long_p.p.begin(), 0x01);  // 65 bytes
  Bytes good = zt::PrivateKeyDer(LabsCryptKeys().at(0));
  Bytes short_form = good;
  // The second byte is the outer length. A value below 0x80 is the short form, which claims 127
  // bytes of content, far fewer than a private key of this size has.
  short_form[1] = 0x7F;
  // An oversized part or too small a buffer is refused with 0x270000; 500 bytes cannot take the
  // 579 that this key needs. The two cut keys fail inside the DER reader, the second after the
  // four header bytes and the three of the version.
  struct Case {
    const char* what;
    Bytes der;
    uint32_t capacity, code;
  } cases[] = {
      {"d longer than k", zt::PrivateKeyDer(long_d), 4000, 0x270000},
      {"prime longer than k/2", zt::PrivateKeyDer(long_p), 4000, 0x270000},
      {"short-form outer length", short_form, 4000, 0x270000},
      {"buffer too small", good, 500, 0x270000},
      {"key cut inside the coefficient", Bytes(good.begin(), good.end() - 1), 4000, 0x30000},
      {"key cut after the version", Bytes(good.begin(), good.begin() + 7), 4000, 0x30000},
  };
  for (const auto& c : cases) {
    // The length is reset for each case, as an earlier call may have replaced the capacity.
    length = c.capacity;
    uint32_t r = zul::GetRSAPrivateKey(c.der.data(), static_cast<uint32_t>(c.der.size()), buffer,
                                       &length, table);
    if (c.code == 0x30000) {
      EXPECT_EQ(r & 0xFFFF0000u, c.code) << c.what;
      EXPECT_NE(r, c.code) << c.what;
    } else {
      EXPECT_EQ(r, c.code) << c.what;
    }
  }
}

// --- verification -------------------------------------------------------------

// Blocks of every shape signed with the raw private operation.
TEST(RsaVerify, WholeBlockIsChecked) {
  const Key& key = Key1024();
  const Bytes data = {'c', 'h', 'a', 'l', 'l', 'e', 'n', 'g', 'e'};
  // The blocks are rebuilt for each digest type, so every rule is tried with all three digest
  // lengths.
  for (uint32_t type : {1u, 2u, 4u}) {
    const Bytes h = Digest(type, data);
    // The block still ends with the right digest, so a check that looked only at the tail would
    // accept it.
    Bytes junk_h = Concat(Bytes(4, 0xAB), h);
    // The digest is correct but its label is not: SHA-256 data gets the SHA-1 prefix, and the
    // other two types get the SHA-256 prefix.
    Bytes wrong_prefix = Concat(DigestInfo(type == 4 ? 2 : 4), h);
    Bytes no_zero = Type1Block(128, Concat(DigestInfo(type), h));
    // The separator sits just before the prefix. For SHA-1 that is 128 - 20 - 15 - 1 = 92, and
    // overwriting it lets the FF bytes run straight into the DigestInfo.
    no_zero[128 - h.size() - DigestInfo(type).size() - 1] = 0xFF;
    // This block and the next start from the bare digest form, which is accepted below, so the one
    // changed byte is the sole cause of the mismatch.
    Bytes type2 = Type1Block(128, h);
    type2[1] = 0x02;
    Bytes bad_ff = Type1Block(128, h);
    bad_ff[5] = 0xFE;
    struct Case {
      const char* what;
      Bytes block;
      uint32_t code;
    } cases[] = {
        {"DigestInfo", Type1Block(128, Concat(DigestInfo(type), h)), 0},
        {"bare digest", Type1Block(128, h), 0},
        {"junk before the digest", Type1Block(128, junk_h), 0x2a0000},
        {"DigestInfo of another digest", Type1Block(128, wrong_prefix), 0x2a0000},
        {"no separator", no_zero, 0x2a0000},
        {"block type 2", type2, 0x2a0000},
        {"padding byte not FF", bad_ff, 0x2a0000},
    };
    for (const auto& c : cases) {
      Bytes sig = RawPrivate(key, c.block);
      EXPECT_EQ(Verify(key.pub, type, data, sig), c.code) << c.what << ", type " << type;
    }
  }
}

TEST(RsaVerify, RefusedInputs) {
  const Key& key = Key1024();
  const Bytes data = {1, 2, 3};
  Bytes sig = RawPrivate(key, Type1Block(128, Digest(2, data)));
  // The unchanged signature has to verify first; otherwise the refusals below would prove nothing
  // about the input each row alters.
  ASSERT_EQ(Verify(key.pub, 2, data, sig), 0u);
  Bytes truncated(key.pub.begin(), key.pub.end() - 2);
  // Signatures over 512 bytes, the size of the largest key, are refused outright with 0x270000.
  // Shorter ones of the wrong size for the key reach the raw operation and return its status 2 in
  // 0x460002, and those at or above the modulus count as a mismatch.
  struct Case {
    const char* what;
    Bytes key;
    uint32_t type;
    Bytes sig;
    uint32_t code;
  } cases[] = {
      {"513-byte signature", key.pub, 2, Bytes(513, 1), 0x270000},
      {"512-byte signature, 1024-bit key", key.pub, 2, Bytes(512, 1), 0x460002},
      {"127-byte signature", key.pub, 2, Bytes(sig.begin() + 1, sig.end()), 0x460002},
      {"digest type 3", key.pub, 3, sig, 0x270000},
      {"digest type 0", key.pub, 0, sig, 0x270000},
      {"signature equal to the modulus", key.pub, 2, key.n, 0x2a0000},
      {"signature all FF", key.pub, 2, Bytes(128, 0xFF), 0x2a0000},
      {"key of another shape", Bytes(sig.begin(), sig.begin() + 20), 2, sig, 0x270000},
      {"key cut short: reader failure", truncated, 2, sig, 0x30000},
  };
  for (const auto& c : cases) {
    // The code is compared whole. A reader failure is exactly 0x30000 here, without the added
    // status that encryption gives.
    EXPECT_EQ(Verify(c.key, c.type, data, c.sig), c.code) << c.what;
  }
}

// --- verification with a certificate -------------------------------------------

// The parts of a DER certificate: TBSCertificate bytes and the signature value.
void SplitCertificate(const Bytes& cert, Bytes* tbs, Bytes* signature) {
  // Reads the DER length at pos + 1 and returns the size of tag and length together. Below 0x80
  // the byte is the length; otherwise its low seven bits count the length bytes that follow. 30 82
  // 03 15 gives a length of 789 and a header of 4. The at() calls throw if the data ends early.
  auto header = [&](size_t pos, size_t* length) {
    uint8_t b = cert.at(pos + 1);
    if (b < 0x80) {
      *length = b;
      return size_t{2};
    }
    size_t count = b & 0x7F;
    *length = 0;
    for (size_t i = 0; i < count; ++i) *length = (*length << 8) | cert.at(pos + 2 + i);
    return 2 + count;
  };
  size_t length;
  // The outer SEQUENCE is entered, not skipped: pos moves past its header only, to the first
  // element inside.
  size_t pos = header(0, &length);
  size_t tbs_length;
  size_t tbs_header = header(pos, &tbs_length);
  // The TBSCertificate is copied with its own header, because the certificate's signature covers
  // the complete encoding.
  tbs->assign(cert.begin() + static_cast<long>(pos),
              cert.begin() + static_cast<long>(pos + tbs_header + tbs_length));
  pos += tbs_header + tbs_length;
  size_t alg_length;
  pos += header(pos, &alg_length) + alg_length;
  size_t sig_length;
  size_t sig_header = header(pos, &sig_length);
  // BIT STRING: skip the unused-bits byte.
  signature->assign(cert.begin() + static_cast<long>(pos + sig_header + 1),
                    cert.begin() + static_cast<long>(pos + sig_header + sig_length));
}

// The key comes from the certificate passed in, so the caller must hand over the issuer's
// certificate, not the one whose signature is being checked.
uint32_t VerifyCert(const Bytes& cert, uint32_t type, const Bytes& data, const Bytes& sig) {
  return zul::Crypt_RsaVerifySign(cert.data(), static_cast<uint32_t>(cert.size()), type,
                                  data.data(), static_cast<uint32_t>(data.size()), sig.data(),
                                  static_cast<uint32_t>(sig.size()));
}

// Certificate signatures with the issuer's key: MD5 at 1024 and 2048 bits,
// SHA-1 at 2048 bits.
TEST(RsaVerifyCert, CertificateSignatures) {
  // Where subject and issuer are the same file, the certificate is checked with its own key. The
  // middle row takes the key from a separate issuer.
  struct Case {
    const char *subject, *issuer;
    uint32_t type;
  } cases[] = {
      {"v2-both-uids", "v2-both-uids", 1},
      {"md5-ee-2048", "root-10", 1},
      {"v1-bmpstring-names", "v1-bmpstring-names", 2},
  };
  for (const auto& c : cases) {
    Bytes cert = zt::ReadFile(zt::TestData(std::string("certs/") + c.subject + ".der"));
    Bytes issuer = zt::ReadFile(zt::TestData(std::string("certs/") + c.issuer + ".der"));
    Bytes tbs, sig;
    SplitCertificate(cert, &tbs, &sig);
    EXPECT_EQ(VerifyCert(issuer, c.type, tbs, sig), 0u) << c.subject;
    // Only the signed bytes are altered. The issuer's certificate is a separate copy and stays
    // readable, so the result must be a mismatch and not a certificate error.
    tbs[tbs.size() / 2] ^= 0x20;
    EXPECT_EQ(VerifyCert(issuer, c.type, tbs, sig), 0x2a0000u) << c.subject;
  }
}

TEST(RsaVerifyCert, FailuresAreLogged) {
  zt::TempDir dir;
  ASSERT_EQ(ZUL_InitLogFile(dir.path().c_str()), 1u);
  Bytes cert = zt::ReadFile(zt::TestData("certs/v2-both-uids.der"));
  Bytes tbs, sig;
  SplitCertificate(cert, &tbs, &sig);
  // Too long a signature is refused before the certificate is read.
  Bytes long_sig(513, 1);
  EXPECT_EQ(zul::Crypt_RsaVerifySign(nullptr, 0, 1, tbs.data(), static_cast<uint32_t>(tbs.size()),
                                     long_sig.data(), 513),
            0x270000u);
  // This refusal leaves no log entry at all, unlike the two failures below.
  EXPECT_EQ(LogText(dir.path()), "");

  tbs[0] ^= 1;
  EXPECT_EQ(VerifyCert(cert, 1, tbs, sig), 0x2a0000u);
  EXPECT_NE(LogText(dir.path())
                .find(LogFields("Crypt_RsaVerifySign", "RSAVerifySignByPubkey",
                                "使用DER公钥验签失败", 0x2a0000)),
            std::string::npos)
      << LogText(dir.path());

  // Bytes that do not form a certificate fail before any signature check. The upper half of the
  // code marks this step and the lower half may carry a reader status, so the full value of r is
  // what the log entry is compared with.
  Bytes junk(200, 0x30);
  uint32_t r = VerifyCert(junk, 1, tbs, sig);
  EXPECT_EQ(r & 0xFFFF0000u, 0x20000u);
  EXPECT_NE(
      LogText(dir.path())
          .find(LogFields("Crypt_RsaVerifySign", "Crypt_GetCertInfo", "从证书中取公钥失败", r)),
      std::string::npos)
      << LogText(dir.path());
}

}  // namespace
