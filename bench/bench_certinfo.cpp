// Certificate items against OpenSSL: one item per call, each call reading the
// whole certificate, on a 1-2 KB RSA certificate: from DER through
// Crypt_GetCertInfo, and from Base64 through the export, against OpenSSL's
// decode, d2i_X509 and X509_NAME_get_text_by_NID.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ROZEDORIVez.h"
#include "bench_data.h"
#include "bench_rows.h"
#include "encoding/certinfo.h"
#include "platform/cpu.h"

namespace {

// Measures how long it takes to get one item out of a certificate, either the subject common name
// or the public key. The file is read once and kept in a function-local static, and its Base64
// form is derived from that copy once as well. Parsing stays inside the timing loop on the OpenSSL
// side, since each of our calls starts from the encoded certificate too. main loads the
// certificate before it runs anything, so a missing file ends the program before a benchmark can
// use empty data.
std::vector<uint8_t> LoadCert() { return ReadTestData("certs/intermediate-2048-aia-crldp.der"); }

// Loaded on the first call, which main makes, so no file access falls inside a timed loop. The
// vector is empty when the file could not be read.
const std::vector<uint8_t>& Cert() {
  static const std::vector<uint8_t> der = LoadCert();
  return der;
}

void Ours(benchmark::State& state, uint32_t item) {
  const std::vector<uint8_t>& der = Cert();
  uint8_t out[1024];
  for (auto _ : state) {
    uint32_t length = sizeof out, number = 0;
    const uint32_t code = zul::Crypt_GetCertInfo(der.data(), static_cast<uint32_t>(der.size()),
                                                 item, &number, out, &length);
    // An error code or an empty answer is reported as a failed run, so that a quick refusal does
    // not pass for a fast lookup.
    if (code != 0 || length == 0) state.SkipWithError("item not answered");
    benchmark::DoNotOptimize(out);
  }
}

void OursCommonName(benchmark::State& state) { Ours(state, 27); }
void OursPublicKey(benchmark::State& state) { Ours(state, 39); }

void PeerCommonName(benchmark::State& state) {
  const std::vector<uint8_t>& der = Cert();
  uint8_t out[1024];
  for (auto _ : state) {
    // d2i_X509 moves the pointer past what it parsed, so each iteration needs a fresh one at the
    // start of the data.
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    const X509_NAME* subject = X509_get_subject_name(x);
    // The search begins after the given index, so -1 makes it start at the first entry.
    const int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    const ASN1_STRING* cn = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i));
    std::memcpy(out, ASN1_STRING_get0_data(cn), static_cast<size_t>(ASN1_STRING_length(cn)));
    // The string object carries its length separately, so the terminator is added by hand.
    out[ASN1_STRING_length(cn)] = 0;
    benchmark::DoNotOptimize(out);
    X509_free(x);
  }
}

void PeerPublicKey(benchmark::State& state) {
  const std::vector<uint8_t>& der = Cert();
  uint8_t out[1024];
  for (auto _ : state) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    // This is the content of the key's bit string without the algorithm identifier around it. It
    // belongs to x, so it is copied out before X509_free.
    const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(x);
    std::memcpy(out, ASN1_STRING_get0_data(key), static_cast<size_t>(ASN1_STRING_length(key)));
    benchmark::DoNotOptimize(out);
    X509_free(x);
  }
}

const std::string& CertText() {
  static const std::string text = [] {
    const std::vector<uint8_t>& der = Cert();
    // Room for the text and the NUL from EVP_EncodeBlock: a 1000-byte certificate would take 334 *
    // 4 + 1 = 1337 characters, of which 1336 are kept.
    std::string t((der.size() + 2) / 3 * 4 + 1, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&t[0]), der.data(),
                    static_cast<int>(der.size()));
    t.pop_back();
    return t;
  }();
  return text;
}

// Subject commonName (item 27) from the Base64 text, through the export.
void OursCommonNameText(benchmark::State& state) {
  const std::string& text = CertText();
  uint8_t out[1024];
  for (auto _ : state) {
    uint32_t length = sizeof out;
    const uint32_t code =
        ZUL_GetCertInfo(text.data(), static_cast<uint32_t>(text.size()), 27, out, &length);
    if (code != 0 || length == 0) state.SkipWithError("item not answered");
    benchmark::DoNotOptimize(out);
  }
}

void PeerCommonNameText(benchmark::State& state) {
  const std::string& text = CertText();
  std::vector<uint8_t> der(text.size() / 4 * 3 + 3);
  char out[1024];
  for (auto _ : state) {
    // For a 1000-byte certificate the 1336 characters end in two pad signs, so n is 1002 and the
    // length passed on is 1000.
    const int n = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    // EVP_DecodeBlock counts the pad characters as bytes.
    const long length = n - (text.end()[-1] == '=') - (text.end()[-2] == '=');
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, length);
    // The null test comes first, so a failed parse never reaches the name lookup. The lookup gives
    // -1 when the name has no such entry and 0 when the entry is empty, and both count as no
    // answer.
    if (x == nullptr ||
        X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, out, sizeof out) <= 0) {
      state.SkipWithError("peer did not answer");
    }
    benchmark::DoNotOptimize(out);
    // X509_free accepts null, so this line also serves the iteration in which parsing failed.
    X509_free(x);
  }
}

BENCHMARK(OursCommonNameText);
BENCHMARK(PeerCommonNameText);
BENCHMARK(OursCommonName);
BENCHMARK(PeerCommonName);
BENCHMARK(OursPublicKey);
BENCHMARK(PeerPublicKey);

}  // namespace

int main(int argc, char** argv) {
  if (Cert().empty()) {
    std::fprintf(stderr, "test certificate not found under %s\n", ZUL_TESTDATA_DIR);
    return 1;
  }
  using namespace zul::cpu;
  // Only the row that starts from Base64 reports this path. The DER rows do no text decoding and
  // show a dash.
  const char* base64 = Has(kAvx2) ? "avx2" : Has(kSsse3) ? "ssse3" : "portable";
  return zb::RunWithRows(
      argc, argv,
      {{"GetCertInfo-CN_from_Base64", "OursCommonNameText", "PeerCommonNameText",
        std::string("base64-") + base64},
       {"Crypt_GetCertInfo-CN_DER", "OursCommonName", "PeerCommonName", "-"},
       {"Crypt_GetCertInfo-public-key_DER", "OursPublicKey", "PeerPublicKey", "-"}});
}
