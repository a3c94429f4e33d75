// Writes the card-issuing fixtures that the tests of both builds read: a
// token signing key, a CA, the key-management system's key and certificate,
// encryption key pairs with certificates, and key envelopes for the token
// key, sound ones and ones with one fault each. Native, on OpenSSL; run once
// (see tests/fixtures/card/README.md).
#include <cstdio>
#include <string>

#include "native_kms.h"

namespace {

std::string g_dir;

void Write(const std::string& name, const zt::Bytes& data) {
  std::string path = g_dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size()) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  std::fclose(f);
}

zt::Bytes Read(const std::string& name) {
  std::string path = g_dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "rb");
  zt::Bytes data;
  int c;
  while (f != nullptr && (c = std::fgetc(f)) != EOF) data.push_back(static_cast<uint8_t>(c));
  if (f == nullptr || data.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  std::fclose(f);
  return data;
}

// A key pair whose 1020-bit modulus is far below the 1024-bit modulus of
// the encryption certificate, delivered in a format-7 envelope (no KMS
// signature) to the token key of `token_public_key`: most of what that
// certificate's key seals is at or above this modulus.
void WriteLowerPair(const zt::TestKms& kms, const zt::Bytes& token_public_key) {
  const zt::KmsKeyPair lower = zt::TestKms::MakeKeyPair(1020);
  Write("lower_key.der", lower.private_key);
  Write("env7_lower.der", kms.Envelope(7, token_public_key, lower.private_key));
}

}  // namespace

int main(int argc, char** argv) {
  const bool lower_only = argc == 3 && std::string(argv[2]) == "lower";
  if (argc != 2 && !lower_only) {
    std::fprintf(stderr, "usage: %s <output directory> [lower]\n", argv[0]);
    return 2;
  }
  g_dir = argv[1];
  zt::TestKms kms(1024);
  if (lower_only) {
    // Only the lower pair, for the token key already in the directory.
    WriteLowerPair(kms, zt::CertificatePublicKey(Read("sign_cert.der")));
    return 0;
  }
  const zt::KmsKeyPair token = zt::TestKms::MakeKeyPair(1024);
  const zt::KmsKeyPair enc = zt::TestKms::MakeKeyPair(1024);
  const zt::KmsKeyPair other = zt::TestKms::MakeLargerKeyPair(1024, enc);
  const zt::KmsKeyPair enc2048 = zt::TestKms::MakeKeyPair(2048);
  const zt::KmsKeyPair short_top = zt::TestKms::MakeKeyPair(2047);  // modulus top bit clear

  Write("token_key.der", token.private_key);
  Write("sign_cert.der", kms.Certify(token.public_key, "Operator signing"));
  Write("ca_cert.der", kms.ca_certificate());
  Write("kms_pub.der", kms.kms_key().public_key);
  Write("kms_cert.der", kms.kms_certificate());
  Write("enc_key.der", enc.private_key);
  Write("enc_cert.der", kms.Certify(enc.public_key, "Operator encryption"));
  Write("other_key.der", other.private_key);
  Write("enc2048_key.der", enc2048.private_key);
  Write("enc2048_cert.der", kms.Certify(enc2048.public_key, "Operator encryption 2048"));
  Write("enc2047_cert.der", kms.Certify(short_top.public_key, "Operator encryption 2047"));

  for (int format : {0, 1, 2, 7})
    Write("env" + std::to_string(format) + ".der",
          kms.Envelope(format, token.public_key, enc.private_key));
  zt::EnvelopeOptions broken;
  broken.break_signature = true;
  Write("env2_badsig.der", kms.Envelope(2, token.public_key, enc.private_key, broken));
  Write("env1_badsig.der", kms.Envelope(1, token.public_key, enc.private_key, broken));
  zt::EnvelopeOptions other_signed;
  other_signed.signed_key = other.private_key;
  Write("env0_othersig.der", kms.Envelope(0, token.public_key, enc.private_key, other_signed));
  zt::EnvelopeOptions skip31;
  skip31.format1_skip = 31;
  Write("env1_skip31.der", kms.Envelope(1, token.public_key, enc.private_key, skip31));
  zt::EnvelopeOptions long_key;
  long_key.session_key = zt::Bytes(24);
  for (size_t i = 0; i < 24; ++i) long_key.session_key[i] = static_cast<uint8_t>(0x31 * i + 7);
  for (int format : {0, 1, 2, 7})
    Write("env" + std::to_string(format) + "_sk24.der",
          kms.Envelope(format, token.public_key, enc.private_key, long_key));
  Write("env2_other.der", kms.Envelope(2, token.public_key, other.private_key));
  zt::Bytes version1 = enc.private_key;
  version1[6] = 1;
  Write("env2_v1.der", kms.Envelope(2, token.public_key, version1));
  Write("env2_2048.der", kms.Envelope(2, token.public_key, enc2048.private_key));
  Write("env2_2047.der", kms.Envelope(2, token.public_key, short_top.private_key));
  WriteLowerPair(kms, token.public_key);
  return 0;
}
