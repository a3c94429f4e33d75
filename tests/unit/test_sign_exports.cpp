// ZUL_AppSignData and ZUL_AppGetSignCert on the scripted provider: results,
// log lines and the cleanup after every failing step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ROZEDORIVez.h"
#include "export_test.h"
#include "interface/selection.h"
#include "token/context.h"
#include "token/session.h"

namespace {

using zt::Bytes;

const char kPin[] = "1234";
const char kSign[] = "ZUL_AppSignData";
// Base64 of 128 bytes 0xFF: 42 groups of three bytes, then two bytes.
const std::string kSignatureText = std::string(168, '/') + "//8=";
const char kCert[] = "ZUL_AppGetSignCert";

// A certificate and its Base64 text (the .pem body of the same DER).
struct CertificateFile {
  Bytes der;
  std::string base64;
};

// Reads the same certificate twice. The .pem body is rebuilt as one string by dropping the lines
// that start with five dashes and joining the rest without line ends, which is the form the export
// must return.
CertificateFile LoadCertificate(const std::string& name) {
  CertificateFile c;
  c.der = zt::ReadFile(zt::TestData("certs/" + name + ".der"));
  std::string pem = zt::ReadText(zt::TestData("certs/" + name + ".pem"));
  size_t at = 0;
  while (at < pem.size()) {
    size_t end = pem.find('\n', at);
    // A last line without a newline runs to the end of the text; `at` then becomes size + 1 and
    // the loop ends.
    if (end == std::string::npos) end = pem.size();
    std::string line = pem.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("-----", 0) != 0) c.base64 += line;
    at = end + 1;
  }
  return c;
}

// Gives each test one token on the scripted provider and wrappers round the two exports. Start has
// to come before AddKey and AddCertificate, because their labels are built from the container name
// it stores. A signing test also scripts the token's answer, and ExpectClosed then checks both the
// library's context and the provider's own state.
class SignExportsTest : public zt::ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    zt::TokenSetup token;
    token.label = "TOKEN";
    token.serial = "SN-EXPORTS";
    token.pin = kPin;
    slot_ = sp_.AddToken(token);
    // In this mode C_Sign answers with the bytes given to SetSignResult, so the tests need no real
    // private key.
    sp_.SetRsaMode(SP_RSA_SCRIPTED);
  }
  // May be called again after ZUL_DllFinalize to change container. Objects already on the token
  // keep their old labels, which is how a test makes a key or certificate impossible to find.
  void Start(const std::string& container = "OPER") {
    container_ = container;
    Init(Entry(ZUL_TEST_PROVIDER, "10001", container));
  }
  // The separator is left out for a name of exactly 16 characters: "OPER" gives "OPER&Cert2",
  // "0123456789ABCDEF" gives "0123456789ABCDEFCert2".
  std::string Label(const char* suffix) const {
    return container_ + (container_.size() == 16 ? "" : "&") + suffix;
  }
  void AddKey() {
    // A failed ASSERT in a helper returns from the helper only; the test itself goes on.
    ASSERT_NE(sp_.AddObject(slot_, {zt::Attr::Ulong(CKA_CLASS, CKO_PRIVATE_KEY),
                                    zt::Attr::Ulong(CKA_KEY_TYPE, CKK_RSA),
                                    zt::Attr::Text(CKA_LABEL, Label("RSAKey2"))}),
              0u);
  }
  void AddCertificate(const Bytes& der) {
    ASSERT_NE(sp_.AddObject(slot_, {zt::Attr::Ulong(CKA_CLASS, CKO_CERTIFICATE),
                                    zt::Attr::Ulong(CKA_CERTIFICATE_TYPE, CKC_X_509),
                                    zt::Attr::Text(CKA_LABEL, Label("Cert2")),
                                    zt::Attr::Raw(CKA_VALUE, der)}),
              0u);
  }
  // The token's answer: one 128-byte block of 0xFF, kSignatureText in Base64.
  void ScriptSignature() { sp_.SetSignResult(Bytes(128, 0xFF)); }
  uint32_t SignData(const std::string& data, std::string* text, uint32_t capacity = 1000,
                    const char* pin = kPin, uint32_t algorithm = 1) {
    // One byte more than the export is told about, so that data() points at real storage even for
    // capacity 0.
    std::vector<char> buffer(capacity + 1);
    uint32_t length = capacity;
    uint32_t r = ZUL_AppSignData(algorithm, pin, reinterpret_cast<const uint8_t*>(data.data()),
                                 static_cast<uint32_t>(data.size()), buffer.data(), &length);
    // `length` goes in as the capacity and comes back as the text's length. It is used only on
    // success; after a failure `text` is empty, whatever the buffer holds.
    text->assign(buffer.data(), r == 0 ? length : 0);
    return r;
  }
  uint32_t GetCert(std::string* text, uint32_t capacity = 9000, uint32_t algorithm = 1) {
    std::vector<char> buffer(capacity + 1);
    uint32_t length = capacity;
    uint32_t r = ZUL_AppGetSignCert(algorithm, buffer.data(), &length);
    text->assign(buffer.data(), r == 0 ? length : 0);
    return r;
  }
  std::vector<std::string> Functions() {
    std::vector<std::string> out;
    for (const zt::Call& c : sp_.Journal()) out.push_back(c.function);
    return out;
  }
  // Everything an export must leave behind: no session, no login, no place.
  void ExpectClosed() {
    ExpectContextReleased();
    EXPECT_EQ(sp_.Sessions(slot_), 0u);
    EXPECT_EQ(sp_.LoginState(slot_), SP_LOGGED_OUT);
  }

  CK_SLOT_ID slot_ = 0;
  std::string container_;
};

// SHA-1 of "abc" (FIPS 180-2) and of nothing, behind the DigestInfo prefix.
const char kSha1Info[] = "3021300906052b0e03021a05000414";
const char kSha1Abc[] = "a9993e364706816aba3e25717850c26c9cd0d89d";
const char kSha1Empty[] = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

// Builds the padded block the token must receive for a 1024-bit key: 00 01, 90 bytes of FF
// (offsets 2 to 91), 00 at 92, then 15 prefix bytes and the 20-byte digest. 93 + 35 = 128, so
// `digest_hex` must be exactly 40 hex digits for the copy to fill the block and stay inside it.
Bytes Block128(const std::string& digest_hex) {
  Bytes block(128, 0xFF);
  block[0] = 0x00;
  block[1] = 0x01;
  block[92] = 0x00;
  Bytes t = zt::FromHex(std::string(kSha1Info) + digest_hex);
  std::memcpy(block.data() + 93, t.data(), t.size());
  return block;
}

TEST_F(SignExportsTest, SignReturnsBase64AndLeavesNothingOpen) {
  Start();
  AddKey();
  ScriptSignature();
  for (const auto& c :
       {std::make_pair(std::string("abc"), kSha1Abc), std::make_pair(std::string(), kSha1Empty)}) {
    // Each round must see its own calls only, as the checks below read the whole journal.
    sp_.ClearJournal();
    std::string text;
    // 172 is the exact text length (43 groups of four), so no room for a terminator is asked for.
    // The unusual algorithm number must be stored as given, yet the block checked below stays a
    // SHA-1 one.
    ASSERT_EQ(SignData(c.first, &text, 172, kPin, 0x77), 0u);
    EXPECT_EQ(text, kSignatureText);
    EXPECT_EQ(zul::SelectedAlgorithm, 0x77u);
    std::vector<std::string> f = Functions();
    // Guards the `f.end() - 4` below, which would be invalid on a shorter journal.
    ASSERT_GE(f.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(f.end() - 4, f.end()),
              (std::vector<std::string>{"C_SignInit", "C_Sign", "C_Logout", "C_CloseSession"}));
    for (const zt::Call& e : sp_.Journal()) {
      if (e.function == "C_Login") {
        EXPECT_EQ(std::string(e.data.begin(), e.data.end()), kPin);
      }
      if (e.function == "C_Sign") {
        // The token gets the finished block, not the message: hashing and padding happen before
        // C_Sign.
        EXPECT_EQ(e.data, Block128(c.second));
        EXPECT_EQ(e.capacity, 400u);
      }
    }
    ExpectClosed();
  }
  // A null data pointer with length 0 is the empty message.
  uint32_t length = 172;
  char buffer[172];
  EXPECT_EQ(ZUL_AppSignData(1, kPin, nullptr, 0, buffer, &length), 0u);
  EXPECT_TRUE(NewLog().empty());
}

TEST_F(SignExportsTest, SignFailuresCleanUpAndLogTheirStep) {
  const std::string provider = ZUL_TEST_PROVIDER;
  const struct Case {
    const char* name;
    bool key;
    const char* pin;
    const char* fault;  // function failing once with CKR_FUNCTION_FAILED
    uint32_t capacity;
    uint32_t code;
    std::vector<std::string> lines;
  } cases[] = {
      {"wrong PIN",
       true,
       "9999",
       nullptr,
       100,
       0x6100A0,
       {zt::LogLine("Crypt_OpenSessionLogin", provider, "C_Login 失败", 0xA0),
        zt::LogLine(kSign, "Crypt_OpenSessionLogin", "登录失败", 0x6100A0)}},
      {"no key",
       false,
       kPin,
       nullptr,
       100,
       0x220000,
       {zt::LogLine(kSign, "Crypt_RsaSign", "签名失败", 0x220000)}},
      {"sign fails",
       true,
       kPin,
       "C_Sign",
       100,
       0x730006,
       {zt::LogLine("Crypt_RsaSign", provider, "C_Sign 失败", 0x6),
        zt::LogLine(kSign, "Crypt_RsaSign", "签名失败", 0x730006)}},
      {"logout fails",
       true,
       kPin,
       "C_Logout",
       100,
       0x620006,
       {zt::LogLine("Crypt_LogoutCloseSession", provider, "C_Logout 失败", 0x6),
        zt::LogLine("Crypt_LogoutCloseSession", provider, "C_Logout 失败后已关闭会话"),
        zt::LogLine(kSign, "Crypt_LogoutCloseSession", "设备退出失败", 0x620006)}},
      {"close fails",
       true,
       kPin,
       "C_CloseSession",
       100,
       0x630006,
       {zt::LogLine("Crypt_LogoutCloseSession", provider, "C_CloseSession 失败", 0x6),
        zt::LogLine(kSign, "Crypt_LogoutCloseSession", "设备退出失败", 0x630006)}},
      {"text one short",
       true,
       kPin,
       nullptr,
       171,
       0x50002,
       {zt::LogLine(kSign, "Crypt_EncodePEMBlock", "数据签名，PEM编码错误", 0x50002)}},
  };
  Start();
  AddKey();
  ScriptSignature();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.key) {
      // The key's label differs from this container's.
      zul::Crypt_ErrorFinalize(&zul::g_context);
      ZUL_DllFinalize();
      Start("OTHER");
    }
    if (c.fault) sp_.Fail(c.fault, 1, CKR_FUNCTION_FAILED);
    const CK_ULONG closes = sp_.CallCount("C_CloseSession");
    std::string text;
    EXPECT_EQ(SignData("abc", &text, c.capacity, c.pin), c.code);
    EXPECT_EQ(NewLog(), c.lines);
    ExpectClosed();
    // The encoder runs after the session was closed: nothing to clean up.
    if (c.capacity == 171) {
      EXPECT_EQ(sp_.CallCount("C_CloseSession") - closes, 1u);
    }
    sp_.ClearFaults();
    if (!c.key) {
      ZUL_DllFinalize();
      Start();
    }
  }
}

TEST_F(SignExportsTest, FailedCleanupLeavesTheContextBoundUntilACleanupSucceeds) {
  Start();
  const std::string provider = ZUL_TEST_PROVIDER;
  // No key: step 3 fails, and so does every close from now on.
  sp_.FailFrom("C_CloseSession", 1, CKR_FUNCTION_FAILED);
  std::string text;
  EXPECT_EQ(SignData("abc", &text), 0x220000u);
  EXPECT_EQ(NewLog(),
            (std::vector<std::string>{
                zt::LogLine("Crypt_ErrorFinalize", provider, "C_CloseSession 失败", 0x6),
                zt::LogLine(kSign, "Crypt_RsaSign", "Crypt_ErrorFinalize失败", 0xFFFFFFFF),
                zt::LogLine(kSign, "Crypt_RsaSign", "签名失败", 0x220000)}));
  EXPECT_NE(zul::g_context.session, 0u);
  EXPECT_EQ(zul::g_context.LoginID, 0u);  // the logout went through

  // The next export tries to end that session first; while the close keeps
  // failing it meets the conflict, and its own cleanup tries once more.
  EXPECT_EQ(GetCert(&text), 0x180000u);
  EXPECT_EQ(NewLog(),
            (std::vector<std::string>{
                zt::LogLine("Crypt_ErrorFinalize", provider, "C_CloseSession 失败", 0x6),
                zt::LogLine("Crypt_ErrorFinalize", provider, "C_CloseSession 失败", 0x6),
                zt::LogLine(kCert, "Crypt_OpenSession", "Crypt_ErrorFinalize失败", 0xFFFFFFFF),
                zt::LogLine(kCert, "Crypt_OpenSession", "初始化连接设备失败", 0x180000)}));

  // Once the provider closes again, the first export ends the session left
  // behind and then does its own work.
  sp_.ClearFaults();
  AddKey();
  ScriptSignature();
  EXPECT_EQ(SignData("abc", &text), 0u);
  EXPECT_EQ(text, kSignatureText);
  EXPECT_TRUE(NewLog().empty());
  ExpectClosed();
}

TEST_F(SignExportsTest, CertificateComesBackAsItsBase64WithoutLogin) {
  const CertificateFile cert = LoadCertificate("root-13");
  ASSERT_FALSE(cert.der.empty());
  Start("0123456789ABCDEF");  // label without "&"
  AddCertificate(cert.der);
  std::string text;
  // The capacity is exactly the length of the text, which must be enough.
  ASSERT_EQ(GetCert(&text, static_cast<uint32_t>(cert.base64.size()), 2), 0u);
  EXPECT_EQ(text, cert.base64);
  EXPECT_EQ(zul::SelectedAlgorithm, 2u);
  std::vector<std::string> f = Functions();
  EXPECT_EQ(std::count(f.begin(), f.end(), "C_Login"), 0);
  EXPECT_EQ(std::count(f.begin(), f.end(), "C_Logout"), 0);
  EXPECT_EQ(f.back(), "C_CloseSession");
  for (const zt::Call& e : sp_.Journal()) {
    if (e.function == "C_FindObjectsInit") {
      // The label is the third attribute of the search; the size check protects the index below.
      ASSERT_EQ(e.attrs.size(), 3u);
      EXPECT_EQ(std::string(e.attrs[2].value.begin(), e.attrs[2].value.end()),
                "0123456789ABCDEFCert2");
    }
  }
  ExpectClosed();
  EXPECT_TRUE(NewLog().empty());

  // One character short: the encoder fails after the session was closed.
  EXPECT_EQ(GetCert(&text, static_cast<uint32_t>(cert.base64.size() - 1)), 0x50002u);
  EXPECT_EQ(NewLog(), (std::vector<std::string>{
                          zt::LogLine(kCert, "Crypt_EncodePEMBlock", "证书PEM编码错误", 0x50002)}));
  ExpectClosed();
}

TEST_F(SignExportsTest, CertificateBufferHoldsSixThousandBytes) {
  Start();
  // One DER element of 6000 bytes: its 4-byte head and 5996 content bytes.
  Bytes big(6000, 0xAB);
  // 30 82 announces a two-byte length, and 0x176C is 5996. The 6000 bytes give 8000 characters
  // without padding, and the first six, 30 82 17 6C AB AB, encode to "MIIXbKur".
  big[0] = 0x30, big[1] = 0x82, big[2] = 0x17, big[3] = 0x6C;
  AddCertificate(big);
  std::string text;
  ASSERT_EQ(GetCert(&text, 8000), 0u);
  EXPECT_EQ(text.size(), 8000u);
  EXPECT_EQ(text.substr(0, 8), "MIIXbKur");

  ZUL_DllFinalize();
  // Under a new container the search meets only the 6001-byte object, one byte over the limit, and
  // not the first certificate.
  Start("BIG");
  AddCertificate(Bytes(6001, 0xAB));
  EXPECT_EQ(GetCert(&text), 0x290000u);
  EXPECT_EQ(NewLog(), (std::vector<std::string>{zt::LogLine(kCert, "Crypt_GetCertificate",
                                                            "从设备中取签名证书失败", 0x290000)}));
  ExpectClosed();
}

TEST_F(SignExportsTest, CertificateFailuresCleanUpAndLogTheirStep) {
  const std::string provider = ZUL_TEST_PROVIDER;
  const CertificateFile cert = LoadCertificate("root-13");
  Start();
  AddCertificate(cert.der);
  std::string text;

  sp_.SetTokenPresent(slot_, false);
  EXPECT_EQ(GetCert(&text), 0x100000u);
  EXPECT_EQ(NewLog(),
            (std::vector<std::string>{
                zt::LogLine("Crypt_OpenSession", provider, "SlotCount = 0"),
                zt::LogLine(kCert, "Crypt_OpenSession", "初始化连接设备失败", 0x100000)}));
  ExpectClosed();
  sp_.SetTokenPresent(slot_, true);

  // The certificate has been read by the time the close fails, yet the call as a whole fails. The
  // cleanup's second close then succeeds.
  sp_.Fail("C_CloseSession", 1, CKR_FUNCTION_FAILED);
  EXPECT_EQ(GetCert(&text), 0x630006u);
  EXPECT_EQ(NewLog(), (std::vector<std::string>{
                          zt::LogLine("Crypt_CloseSession", provider, "C_CloseSession 失败", 0x6),
                          zt::LogLine(kCert, "Crypt_CloseSession", "关闭设备失败", 0x630006)}));
  ExpectClosed();

  // A second object with the same label makes the search ambiguous: two matches end in 0x220002,
  // where the missing key of the signing test gave 0x220000.
  AddCertificate(cert.der);
  EXPECT_EQ(GetCert(&text), 0x220002u);
  EXPECT_EQ(NewLog(), (std::vector<std::string>{zt::LogLine(kCert, "Crypt_GetCertificate",
                                                            "从设备中取签名证书失败", 0x220002)}));
  ExpectClosed();
}

TEST_F(SignExportsTest, LongContainerNameIsRefusedWhenTheLabelIsBuilt) {
  Start(std::string(32, 'C'));
  std::string text;
  EXPECT_EQ(SignData("abc", &text), 0x270000u);
  EXPECT_EQ(GetCert(&text), 0x270000u);
  EXPECT_EQ(NewLog(),
            (std::vector<std::string>{
                zt::LogLine(kSign, "Crypt_RsaSign", "签名失败", 0x270000),
                zt::LogLine(kCert, "Crypt_GetCertificate", "从设备中取签名证书失败", 0x270000)}));
  // Shows that the name was refused before any search. The log names the signing and certificate
  // steps, so the session was already open and had to be closed again.
  EXPECT_EQ(sp_.CallCount("C_FindObjectsInit"), 0u);
  ExpectClosed();
}

TEST_F(SignExportsTest, NullArgumentsAreInputErrors) {
  Start();
  // A marker value: refused calls must leave the stored algorithm alone.
  zul::SelectedAlgorithm = 9;
  char text[100];
  uint32_t length = sizeof text;
  const uint8_t data[1] = {1};
  EXPECT_EQ(ZUL_AppSignData(1, nullptr, data, 1, text, &length), 0x270000u);
  // A null data pointer is refused only because the length is 1; with length 0 it stands for the
  // empty message.
  EXPECT_EQ(ZUL_AppSignData(1, kPin, nullptr, 1, text, &length), 0x270000u);
  EXPECT_EQ(ZUL_AppSignData(1, kPin, data, 1, nullptr, &length), 0x270000u);
  EXPECT_EQ(ZUL_AppSignData(1, kPin, data, 1, text, nullptr), 0x270000u);
  EXPECT_EQ(ZUL_AppGetSignCert(1, nullptr, &length), 0x270000u);
  EXPECT_EQ(ZUL_AppGetSignCert(1, text, nullptr), 0x270000u);
  EXPECT_EQ(zul::SelectedAlgorithm, 9u);
  EXPECT_EQ(sp_.Journal().size(), 0u);
  EXPECT_TRUE(NewLog().empty());
}

TEST_F(SignExportsTest, BeforeInitialisationNoProviderIsWalked) {
  // The pointer is global, so it is put back at the end. The checks in between are EXPECTs, which
  // do not leave the test early and skip that.
  zul::CryptContext* saved = zul::g_context_pointer;
  zul::g_context_pointer = nullptr;  // the state of a freshly loaded library
  sp_.ClearJournal();
  std::string text;
  EXPECT_EQ(SignData("abc", &text), 0x100000u);
  EXPECT_EQ(GetCert(&text), 0x100000u);
  EXPECT_EQ(sp_.Journal().size(), 0u);
  // The code equals that of an absent token, but no "SlotCount = 0" line comes first, since no
  // slot list was asked for.
  EXPECT_EQ(NewLog(),
            (std::vector<std::string>{
                zt::LogLine(kSign, "Crypt_OpenSessionLogin", "登录失败", 0x100000),
                zt::LogLine(kCert, "Crypt_OpenSession", "初始化连接设备失败", 0x100000)}));
  zul::g_context_pointer = saved;
}

}  // namespace
