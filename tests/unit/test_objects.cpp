// Token objects: labels, the single-object search, signing blocks,
// certificate reading and decryption on the scripted provider.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ROZEDORIVez.h"
#include "export_test.h"
#include "token/objects.h"
#include "token/session.h"

namespace {

using zt::Bytes;

// --- labels ------------------------------------------------------------------

TEST(MakeLabel, AmpersandUnlessSixteenCharacters) {
  // A container of exactly 16 characters is joined to the suffix directly, and other lengths get
  // an ampersand between. So 16 + 5 gives the 21 characters of "0123456789ABCDEFCert2", while 15
  // characters give "0123456789ABCDE&Cert2", also 21. An empty label stands for a refusal, which
  // MakeLabel reports as length 0.
  struct Case {
    std::string container;
    const char* suffix;
    std::string label;  // empty: refused
  } cases[] = {
      {"0123456789ABCDE", "Cert2", "0123456789ABCDE&Cert2"},
      {"0123456789ABCDEF", "Cert2", "0123456789ABCDEFCert2"},
      {"0123456789ABCDEFG", "RSAKey2", "0123456789ABCDEFG&RSAKey2"},
      {"OPER", "RSAKey1", "OPER&RSAKey1"},
      {std::string(31, 'C'), "RSAKey2", std::string(31, 'C') + "&RSAKey2"},  // 39
      {std::string(32, 'C'), "Cert0", ""},
      {std::string(63, 'C'), "Cert0", ""},
  };
  for (const Case& c : cases) {
    char out[zul::kMaxLabelLength + 1];
    // The buffer starts without any zero byte, so the terminator that ends the string read below
    // has to come from MakeLabel itself.
    std::memset(out, 'x', sizeof out);
    uint32_t n = zul::MakeLabel(c.container.c_str(), c.suffix, out);
    EXPECT_EQ(n, c.label.size()) << c.container;
    // After a refusal only the returned length is compared; what the buffer then holds is left
    // open.
    if (n != 0) {
      EXPECT_EQ(std::string(out), c.label);
    }
  }
}

// --- operations on the scripted provider -------------------------------------

// A copy of one journal entry (the provider's pointers go stale).
struct Call {
  // The function name is held as an owned string and the data as owned bytes, so a Call stays
  // valid after the journal is cleared or grows.
  std::string function;
  CK_RV rv = 0;
  CK_ULONG object = 0, mechanism = 0, arg = 0, capacity = 0, produced = 0;
  bool output_null = false;
  Bytes data;
  std::vector<std::pair<CK_ATTRIBUTE_TYPE, Bytes>> attrs;
};

// Gives the value in the machine's own byte order and width, because that is how a CK_ULONG
// attribute lies in memory. Comparing with these bytes therefore checks the attribute's length as
// well as its value.
Bytes Ulong(CK_ULONG v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// The label bytes come without a terminating zero, as PKCS#11 labels are counted and not
// terminated.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Fixture for the operations that need a logged-in session. SetUp puts one token on the scripted
// provider; a test then calls Open, adds the objects it needs, runs an operation and compares the
// result code, the journal of provider calls and the log. Objects may be added after Open, since
// each operation does its own search.
class ObjectsTest : public zt::ExportTest {
 protected:
  // The base class is set up first, and the token is added before Open runs, so the slot already
  // exists when the library is initialised. The PIN given here must stay the same as the one Open
  // and the later logins pass.
  void SetUp() override {
    ExportTest::SetUp();
    zt::TokenSetup token;
    token.label = "TOKEN";
    token.serial = "SN-OBJECTS";
    token.pin = "1234";
    slot_ = sp_.AddToken(token);
    sp_.SetRsaMode(SP_RSA_SCRIPTED);
  }
  // Initialises, logs in and clears the journal; `algorithm_id` sets the
  // asymmetric code of the context (written directly when the configuration
  // string could not carry it).
  void Open(const std::string& container = "OPER", uint32_t algorithm_id = 0x10001) {
    // The order matters: login needs the initialised library, the algorithm code is overwritten
    // once the context is open, and the journal and log are emptied last so that a test sees only
    // what its own calls produce. ASSERT_EQ leaves only Open when the login fails, and it needs a
    // function that returns void.
    Init(Entry(ZUL_TEST_PROVIDER, "10001", container));
    ASSERT_EQ(zul::Crypt_OpenSessionLogin(reinterpret_cast<const uint8_t*>("1234"), 4, &ctx_), 0u);
    ctx_.algorithm.word[0] = algorithm_id;
    sp_.ClearJournal();
    NewLog();
  }
  // The key carries neither a modulus nor a bit count. Signing accepts a key whose size is not
  // told, so one such key can serve every algorithm code in a test.
  CK_OBJECT_HANDLE AddKey(const std::string& label, CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY) {
    return sp_.AddObject(slot_,
                         {zt::Attr::Ulong(CKA_CLASS, cls), zt::Attr::Ulong(CKA_KEY_TYPE, CKK_RSA),
                          zt::Attr::Text(CKA_LABEL, label)});
  }
  CK_OBJECT_HANDLE AddCertificate(const std::string& label, const Bytes& der) {
    return sp_.AddObject(slot_, {zt::Attr::Ulong(CKA_CLASS, CKO_CERTIFICATE),
                                 zt::Attr::Ulong(CKA_CERTIFICATE_TYPE, CKC_X_509),
                                 zt::Attr::Text(CKA_LABEL, label), zt::Attr::Raw(CKA_VALUE, der)});
  }
  // Each entry is copied field by field into owned storage. Take the copy before the next
  // ClearJournal; calls made later do not show up in it.
  std::vector<Call> Journal() {
    std::vector<Call> out;
    for (const zt::Call& e : sp_.Journal()) {
      Call c;
      c.function = e.function;
      c.rv = e.rv;
      c.object = e.object;
      c.mechanism = e.mechanism;
      c.arg = e.arg;
      c.capacity = e.capacity;
      c.produced = e.produced;
      c.output_null = e.output_null;
      c.data = e.data;
      for (const zt::Call::Attribute& a : e.attrs) c.attrs.push_back({a.type, a.value});
      out.push_back(c);
    }
    return out;
  }
  std::vector<std::string> Functions() {
    std::vector<std::string> out;
    for (const Call& c : Journal()) out.push_back(c.function);
    return out;
  }
  // Returns the first match only, as a pointer into the vector passed in. Keep that vector in a
  // named variable while the pointer is used: with a temporary from Journal() the pointer would
  // dangle.
  const Call* Find(const std::vector<Call>& journal, const std::string& function) {
    for (const Call& c : journal)
      if (c.function == function) return &c;
    return nullptr;
  }
  // Signs with a buffer of the given capacity and trims the result to the length the library
  // reports, or to nothing on any error. The default of 512 bytes holds the largest block used
  // here, the one for code 0x40001.
  zul::Result Sign(uint32_t digest_type, const Bytes& data, Bytes* signature,
                   const std::string& label = "OPER&RSAKey2", uint32_t capacity = 512) {
    signature->assign(capacity, 0);
    uint32_t length = capacity;
    zul::Result r = zul::Crypt_RsaSign(&ctx_, label.data(), static_cast<uint32_t>(label.size()),
                                       digest_type, data.data(), static_cast<uint32_t>(data.size()),
                                       signature->data(), &length);
    signature->resize(r == 0 ? length : 0);
    return r;
  }
  CK_SLOT_ID slot_ = 0;
  // This is a reference to the library's one global context, not a copy. Whatever a test changes
  // in it is seen by the library at once, and must be put back if later steps in the same test
  // depend on it.
  zul::CryptContext& ctx_ = zul::g_context;
};

// No object is added, so every search ends with 0x220000, a count of zero. The attribute lists are
// compared as sequences: two swapped attributes would fail here even though they describe the same
// object.
TEST_F(ObjectsTest, TemplatesInTheirAttributeOrder) {
  Open();
  const std::string label = "OPER&RSAKey2";
  CK_OBJECT_HANDLE object = 0;
  struct Case {
    zul::ObjectKind kind;
    std::vector<std::pair<CK_ATTRIBUTE_TYPE, Bytes>> attrs;
  } cases[] = {
      {zul::ObjectKind::kPrivateKey,
       {{CKA_KEY_TYPE, Ulong(CKK_RSA)},
        {CKA_CLASS, Ulong(CKO_PRIVATE_KEY)},
        {CKA_LABEL, Text(label)}}},
      {zul::ObjectKind::kPublicKey,
       {{CKA_KEY_TYPE, Ulong(CKK_RSA)},
        {CKA_CLASS, Ulong(CKO_PUBLIC_KEY)},
        {CKA_LABEL, Text(label)}}},
      {zul::ObjectKind::kCertificate,
       {{CKA_CLASS, Ulong(CKO_CERTIFICATE)},
        {CKA_CERTIFICATE_TYPE, Ulong(CKC_X_509)},
        {CKA_LABEL, Text(label)}}},
      {zul::ObjectKind::kData, {{CKA_CLASS, Ulong(CKO_DATA)}, {CKA_LABEL, Text(label)}}},
  };
  for (const Case& c : cases) {
    // Without this the indexes j[0] and j[1] would still point at the calls of the first case.
    sp_.ClearJournal();
    EXPECT_EQ(zul::FindSingleObject(&ctx_, "Crypt_RsaSign", c.kind, label.data(),
                                    static_cast<uint32_t>(label.size()), &object),
              0x220000u);
    std::vector<Call> j = Journal();
    ASSERT_EQ(Functions(), (std::vector<std::string>{"C_FindObjectsInit", "C_FindObjects",
                                                     "C_FindObjectsFinal"}));
    EXPECT_EQ(j[0].attrs, c.attrs);
    EXPECT_EQ(j[1].arg, 10u);  // room for ten handles
  }
}

// The low part of the 0x22 code is the number of objects found, so anything but exactly one is an
// error that tells its own count. The test goes through none, one, two and more than the search
// has room for.
TEST_F(ObjectsTest, SearchFindsExactlyOneObject) {
  Open();
  const Bytes der = {0x30, 0x03, 0x02, 0x01, 0x05};
  const std::string label = "OPER&Cert2";
  uint8_t out[16];
  uint32_t length = sizeof out;
  EXPECT_EQ(zul::Crypt_GetCertificate(&ctx_, label.data(), 10, out, &length), 0x220000u);
  AddCertificate(label, der);
  AddCertificate("OPER&Cert1", der);
  AddKey(label);  // a key under the same label does not count
  // The length is both capacity and result, so it is set again before a call that has to fit the
  // certificate.
  length = sizeof out;
  ASSERT_EQ(zul::Crypt_GetCertificate(&ctx_, label.data(), 10, out, &length), 0u);
  EXPECT_EQ(Bytes(out, out + length), der);
  AddCertificate(label, der);
  length = sizeof out;
  EXPECT_EQ(zul::Crypt_GetCertificate(&ctx_, label.data(), 10, out, &length), 0x220002u);
  // Twelve certificates now share the label, but the search asks for ten handles, so the count
  // stops there and the code is 0x220000 + 10 = 0x22000A.
  for (int i = 0; i < 10; ++i) AddCertificate(label, der);
  EXPECT_EQ(zul::Crypt_GetCertificate(&ctx_, label.data(), 10, out, &length), 0x22000Au);
  EXPECT_TRUE(NewLog().empty());  // counts are not logged
}

// A provider error becomes the category of the failing function plus the provider's own value, for
// example 0x6f0000 + 0x30 = 0x6f0030. The log line names the exported operation that was running,
// not the search inside it.
TEST_F(ObjectsTest, SearchFailuresAreLoggedWithTheirCategory) {
  Open();
  AddKey("OPER&RSAKey2");
  const struct {
    const char* function;
    const char* message;
    zul::Result code;
  } cases[] = {
      {"C_FindObjectsInit", "C_FindObjectsInit 失败", 0x6f0000},
      {"C_FindObjects", "C_FindObjects 失败", 0x700000},
      {"C_FindObjectsFinal", "C_FindObjectsFinal 失败", 0x6e0000},
  };
  for (const auto& c : cases) {
    sp_.Fail(c.function, 1, 0x30);
    uint8_t out[256];
    uint32_t length = sizeof out;
    // The uninitialised buffer can serve as input here because each fault strikes during the
    // search, before any decryption starts.
    EXPECT_EQ(zul::Crypt_RsaDecrypt(&ctx_, "OPER&RSAKey2", 12, out, 128, out, &length),
              c.code + 0x30);
    EXPECT_EQ(Log().back(), zt::LogLine("Crypt_RsaDecrypt", ZUL_TEST_PROVIDER, c.message, 0x30));
    // A search left open by a failed C_FindObjects is ended by the session's close.
    zul::Crypt_ErrorFinalize(&ctx_);
    // Logging in again gives the next case a fresh session, with no search from this one still
    // active.
    ASSERT_EQ(zul::Crypt_OpenSessionLogin(reinterpret_cast<const uint8_t*>("1234"), 4, &ctx_), 0u);
    sp_.ClearFaults();
  }
}

// The token holds no objects, so an operation that got as far as searching would return 0x220000.
// Getting 0x140000 for a missing session and 0x120000 for a missing function list shows that these
// checks run first.
TEST_F(ObjectsTest, PreconditionsComeFirstAndCallNoProvider) {
  Open();
  Bytes sig;
  // Saved because ctx_ is the global context: the session has to be back before the function list
  // is tested, or the session check could answer instead.
  const unsigned long session = ctx_.session;
  ctx_.session = 0;
  EXPECT_EQ(Sign(2, {1}, &sig), 0x140000u);
  uint8_t out[8];
  uint32_t length = sizeof out;
  EXPECT_EQ(zul::Crypt_GetCertificate(&ctx_, "OPER&Cert2", 10, out, &length), 0x140000u);
  EXPECT_EQ(zul::Crypt_RsaDecrypt(&ctx_, "OPER&RSAKey1", 12, out, 8, out, &length), 0x140000u);
  ctx_.session = session;
  CK_FUNCTION_LIST* list = ctx_.pFunctionList;
  ctx_.pFunctionList = nullptr;
  EXPECT_EQ(Sign(2, {1}, &sig), 0x120000u);
  EXPECT_EQ(zul::Crypt_GetCertificate(&ctx_, "OPER&Cert2", 10, out, &length), 0x120000u);
  EXPECT_EQ(zul::Crypt_RsaDecrypt(&ctx_, "OPER&RSAKey1", 12, out, 8, out, &length), 0x120000u);
  ctx_.pFunctionList = list;
  // Open emptied the journal, so zero entries means that none of the six refused calls reached the
  // provider.
  EXPECT_EQ(sp_.Journal().size(), 0u);
  EXPECT_TRUE(NewLog().empty());
}

// --- signing blocks ------------------------------------------------------------

// Digests of "abc" (FIPS 180-2, RFC 1321) and the DigestInfo prefixes of RFC 8017.
const char kMd5Abc[] = "900150983cd24fb0d6963f7d28e17f72";
// Twenty bytes. After the 15-byte prefix below, T is 35 bytes long.
const char kSha1Abc[] = "a9993e364706816aba3e25717850c26c9cd0d89d";
const char kSha256Abc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// The last byte announces the digest that follows, 0x10 = 16 bytes, and the second byte counts
// everything after itself: 16 remaining prefix bytes + 16 digest bytes = 32 = 0x20. T is therefore
// 34 bytes.
const char kMd5Info[] = "3020300c06082a864886f70d020505000410";
const char kSha1Info[] = "3021300906052b0e03021a05000414";

// 00 01 FF.. 00 T, of k bytes.
Bytes Block(size_t k, const std::string& t_hex) {
  // The block is filled with FF first and the fixed bytes and T are laid over it. T may have at
  // most k - 3 bytes. With k = 256 and 253 bytes of T the separator falls on index 2, right after
  // 00 01, and no FF is left.
  Bytes t = zt::FromHex(t_hex);
  Bytes block(k, 0xFF);
  block[0] = 0x00;
  block[1] = 0x01;
  block[k - t.size() - 1] = 0x00;
  std::memcpy(block.data() + k - t.size(), t.data(), t.size());
  return block;
}

// Each row is signed through the library and the block the provider received is compared with one
// built independently by Block. The code selects the block size and the digest type selects what
// goes into T.
TEST_F(ObjectsTest, SigningBlockForEveryCodeAndDigest) {
  const Bytes abc = {'a', 'b', 'c'};
  const struct {
    uint32_t algorithm_id;
    // Type 1 is MD5 and type 2 is SHA-1, both behind their DigestInfo prefix. Type 4 puts the bare
    // SHA-256 digest into the block without a prefix, and type 0 puts in the data itself,
    // unhashed.
    uint32_t digest_type;
    Bytes data;
    // Block length in bytes: 128 for 0x10001, 256 for 0x20002 and 512 for 0x40001. The codes
    // 0x30001 and 0x00001 also give 128.
    size_t k;
    std::string t;
  } cases[] = {
      {0x10001, 1, abc, 128, std::string(kMd5Info) + kMd5Abc},
      {0x10001, 2, abc, 128, std::string(kSha1Info) + kSha1Abc},
      {0x10001, 4, abc, 128, kSha256Abc},
      {0x10001, 0, abc, 128, "616263"},
      {0x20002, 2, abc, 256, std::string(kSha1Info) + kSha1Abc},
      {0x20002, 1, abc, 256, std::string(kMd5Info) + kMd5Abc},
      {0x20002, 0, Bytes(253, 0x5A), 256, zt::ToHex(Bytes(253, 0x5A))},
      {0x40001, 2, abc, 512, std::string(kSha1Info) + kSha1Abc},
      {0x40001, 4, abc, 512, kSha256Abc},
      {0x30001, 2, abc, 128, std::string(kSha1Info) + kSha1Abc},  // SM2 code: SHA-1 only
      {0x00001, 2, abc, 128, std::string(kSha1Info) + kSha1Abc},
  };
  Open();
  const CK_OBJECT_HANDLE key = AddKey("OPER&RSAKey2");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.algorithm_id << " type " << c.digest_type);
    // The code can change on an open session, because the block size is worked out anew for each
    // signature.
    ctx_.algorithm.word[0] = c.algorithm_id;
    sp_.ClearJournal();
    Bytes signature;
    ASSERT_EQ(Sign(c.digest_type, c.data, &signature), 0u);
    const Bytes expected = Block(c.k, c.t);
    // The scripted provider answers raw RSA with its input.
    EXPECT_EQ(signature, expected);
    std::vector<Call> j = Journal();
    const Call* init = Find(j, "C_SignInit");
    const Call* sign = Find(j, "C_Sign");
    // Find returns null when the call was not made, so this has to stop the test before the
    // pointers are used.
    ASSERT_TRUE(init && sign);
    EXPECT_EQ(init->mechanism, CKM_RSA_X_509);
    EXPECT_EQ(init->arg, 0u);  // no parameter
    EXPECT_EQ(init->object, key);
    EXPECT_EQ(sign->data, expected);
    EXPECT_EQ(sign->capacity, 512u);  // handed over as given
  }
  // Spot checks of the layout for k = 128.
  const Bytes sha1_block = Block(128, std::string(kSha1Info) + kSha1Abc);
  // These fixed positions hold the Block helper itself to account. The 35-byte T starts at 128 -
  // 35 = 93, with the separator just before it at 92, and the digest follows the 15-byte prefix at
  // 93 + 15 = 108.
  EXPECT_EQ(sha1_block[92], 0x00);
  EXPECT_EQ(sha1_block[93], 0x30);
  EXPECT_EQ(sha1_block[108], 0xa9);
  const Bytes md5_block = Block(128, std::string(kMd5Info) + kMd5Abc);
  // With MD5 the 34-byte T starts at 128 - 34 = 94, and the digest follows the 18-byte prefix at
  // 94 + 18 = 112.
  EXPECT_EQ(md5_block[94], 0x30);
  EXPECT_EQ(md5_block[112], 0x90);
}

// Covers the two refusals decided before signing starts: a digest type the code does not allow
// (0x1f0000) and data too long for the block (0x270000). The accepted rows mark the exact limit,
// 128 - 3 = 125 and 512 - 3 = 509 bytes.
TEST_F(ObjectsTest, SigningRefusals) {
  Open();
  AddKey("OPER&RSAKey2");
  Bytes signature;
  const struct {
    uint32_t algorithm_id;
    uint32_t digest_type;
    size_t data_length;
    zul::Result code;
  } cases[] = {
      {0x30001, 1, 3, 0x1f0000},  // SM2 code: only SHA-1
      {0x30001, 4, 3, 0x1f0000},    {0x30001, 0, 20, 0x1f0000},
      {0x10001, 0, 125, 0},         // k - 3 bytes fill the block
      {0x10001, 0, 126, 0x270000},  // one more cannot be placed
      {0x10001, 0, 5000, 0x270000}, {0x40001, 0, 509, 0},
      {0x40001, 0, 510, 0x270000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.algorithm_id << " type " << c.digest_type
                                    << " length " << std::dec << c.data_length);
    ctx_.algorithm.word[0] = c.algorithm_id;
    // The calls are counted as a difference, since earlier rows may already have signed.
    const CK_ULONG before = sp_.CallCount("C_SignInit");
    EXPECT_EQ(Sign(c.digest_type, Bytes(c.data_length, 7), &signature), c.code);
    // A refused row must not reach C_SignInit, otherwise it would leave a signing operation
    // pending in the session and disturb the rows after it.
    EXPECT_EQ(sp_.CallCount("C_SignInit") - before, c.code == 0 ? 1u : 0u);
  }
  EXPECT_TRUE(NewLog().empty());
}

TEST_F(ObjectsTest, KeySearchComesBeforeTheDigest) {
  Open();
  Bytes signature;
  // No key: the unknown digest type is never looked at.
  EXPECT_EQ(Sign(3, {1, 2, 3}, &signature), 0x220000u);
  EXPECT_TRUE(NewLog().empty());
  AddKey("OPER&RSAKey2");
  sp_.ClearJournal();
  EXPECT_EQ(Sign(3, {1, 2, 3}, &signature), 0x1f0000u);
  // The search has been closed before the digest is tried, and no C_SignInit follows. The failure
  // therefore leaves nothing open in the session.
  EXPECT_EQ(Functions(),
            (std::vector<std::string>{"C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal"}));
  EXPECT_EQ(Log().back(),
            zt::LogLine("Crypt_RsaSign", "Crypt_SoftDigest", "数据HASH失败", 0x1f0000));
}

TEST_F(ObjectsTest, SigningProviderFailures) {
  Open();
  AddKey("OPER&RSAKey2");
  Bytes signature;
  // The failed C_SignInit starts no operation, which is why the next Sign can run in the same
  // session. Codes are category plus provider value: 0x720000 + 0x70 here, and 0x730000 + 0x05 for
  // C_Sign.
  sp_.Fail("C_SignInit", 1, 0x70);
  EXPECT_EQ(Sign(2, {1}, &signature), 0x720070u);
  EXPECT_EQ(Log().back(), zt::LogLine("Crypt_RsaSign", ZUL_TEST_PROVIDER, "C_SignInit 失败", 0x70));
  sp_.Fail("C_Sign", 1, 0x05);
  EXPECT_EQ(Sign(2, {1}, &signature), 0x730005u);
  EXPECT_EQ(Log().back(), zt::LogLine("Crypt_RsaSign", ZUL_TEST_PROVIDER, "C_Sign 失败", 0x05));
  // The failed call left its operation pending; a new session ends it.
  zul::Crypt_ErrorFinalize(&ctx_);
  ASSERT_EQ(zul::Crypt_OpenSessionLogin(reinterpret_cast<const uint8_t*>("1234"), 4, &ctx_), 0u);
  // A capacity below the block is the provider's to refuse.
  EXPECT_EQ(Sign(2, {1}, &signature, "OPER&RSAKey2", 127), 0x730150u);
  EXPECT_EQ(Log().back(), zt::LogLine("Crypt_RsaSign", ZUL_TEST_PROVIDER, "C_Sign 失败", 0x150));
}

// The key's own size must be the configured block's: a key of another size
// is refused before the provider is asked to sign (some providers end the
// process on a block longer than the key).
TEST_F(ObjectsTest, AKeyOfAnotherSizeThanTheAlgorithmIsRefused) {
  // The top byte 0x7F has its highest bit clear, so the modulus has 2047 bits but still fills 256
  // bytes. It must match RSA-2048, whose block is 256 bytes long.
  Bytes k2047(256, 0xC3);
  k2047[0] = 0x7F;
  // The leading zero byte is not part of the key's size: 129 stored bytes still mean a 1024-bit
  // key.
  Bytes k1024_signed(129, 0xC3);  // with the sign byte of an INTEGER
  k1024_signed[0] = 0x00;
  const struct {
    const char* what;
    uint32_t algorithm_id;
    // The one attribute that tells the key's size. It is the modulus or, in one row, only the bit
    // count; the last row carries an unrelated attribute, and a key of untold size is let through.
    zt::Attr size;
    uint32_t code;
    const char* line;
  } cases[] = {
      {"2048-bit key, RSA-1024", 0x10001, zt::Attr::Raw(CKA_MODULUS, Bytes(256, 0xC3)), 0x1c0000,
       "签名密钥长度与算法不符(密钥2048位,算法1024位)"},
      {"1024-bit key, RSA-2048", 0x20002, zt::Attr::Raw(CKA_MODULUS, Bytes(128, 0xC3)), 0x1c0000,
       "签名密钥长度与算法不符(密钥1024位,算法2048位)"},
      {"only the bit count", 0x10001, zt::Attr::Ulong(CKA_MODULUS_BITS, 2048), 0x1c0000,
       "签名密钥长度与算法不符(密钥2048位,算法1024位)"},
      {"4096-bit key, RSA-2048", 0x20002, zt::Attr::Raw(CKA_MODULUS, Bytes(512, 0xC3)), 0x1c0000,
       "签名密钥长度与算法不符(密钥4096位,算法2048位)"},
      {"leading zero byte", 0x10001, zt::Attr::Raw(CKA_MODULUS, k1024_signed), 0, nullptr},
      {"2047 bits in 256 bytes", 0x20002, zt::Attr::Raw(CKA_MODULUS, k2047), 0, nullptr},
      {"size not told", 0x20002, zt::Attr::Raw(CKA_ID, Bytes{1}), 0, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case opens the library anew, because the end of the loop shuts it down.
    Open("OPER", c.algorithm_id);
    // Each case has its own label, so the single-object search cannot also match the keys of
    // earlier cases.
    const std::string label = "K" + std::to_string(n++);
    sp_.AddObject(
        slot_, {zt::Attr::Ulong(CKA_CLASS, CKO_PRIVATE_KEY), zt::Attr::Ulong(CKA_KEY_TYPE, CKK_RSA),
                zt::Attr::Text(CKA_LABEL, label), c.size});
    Bytes signature;
    EXPECT_EQ(Sign(2, Text("abc"), &signature, label), c.code);
    if (c.code != 0) {
      EXPECT_EQ(NewLog(), std::vector<std::string>{
                              zt::LogLine("Crypt_RsaSign", ZUL_TEST_PROVIDER, c.line, c.code)});
      EXPECT_EQ(sp_.CallCount("C_SignInit"), 0u);
    } else {
      EXPECT_EQ(signature.size(), c.algorithm_id == 0x10001 ? 128u : 256u);
    }
    // The session is ended before the library is finalised, and the next Open starts from Init
    // again.
    zul::Crypt_ErrorFinalize(&ctx_);
    ZUL_DllFinalize();
  }
}

// C_Sign answering CKR_OK with anything but one block is no signature.
TEST_F(ObjectsTest, ASignatureOfAnotherLengthThanTheBlockIsAFailure) {
  // The default code gives a block of 128 bytes, so these lengths are nothing, far too short, one
  // short, one over and double. All of them fit the capacity of 400 used below, which leaves the
  // wrong length as the only cause of failure.
  for (size_t length : {0, 1, 127, 129, 256}) {
    SCOPED_TRACE(length);
    Open();
    const std::string label = "S" + std::to_string(length);
    AddKey(label);
    sp_.SetSignResult(Bytes(length, 0x01));
    Bytes signature;
    // The provider answered CKR_OK, which is 0, so the code is the C_Sign category with nothing
    // added.
    EXPECT_EQ(Sign(2, {1}, &signature, label, 400), 0x730000u);
    EXPECT_TRUE(signature.empty());
    const std::string line = "C_Sign 签名长度错(" + std::to_string(length) + "字节,应为128字节)";
    EXPECT_EQ(NewLog(), std::vector<std::string>{zt::LogLine("Crypt_RsaSign", ZUL_TEST_PROVIDER,
                                                             line.c_str(), 0x730000)});
    zul::Crypt_ErrorFinalize(&ctx_);
    ZUL_DllFinalize();
  }
}

// --- certificates and decryption -----------------------------------------------

TEST_F(ObjectsTest, CertificateCapacityAndLengthQuery) {
  Open();
  Bytes der(777);
  for (size_t i = 0; i < der.size(); ++i) der[i] = static_cast<uint8_t>(i);
  // One element of 773 content bytes.
  der[0] = 0x30, der[1] = 0x82, der[2] = 0x03, der[3] = 0x05;
  const CK_OBJECT_HANDLE cert = AddCertificate("OPER&Cert2", der);
  std::vector<uint8_t> out(800, 0xEE);
  // One byte too few. The single C_GetAttributeValue is the length query, and the buffer stays
  // untouched because the value is never fetched.
  uint32_t length = 776;
  EXPECT_EQ(zul::Crypt_GetCertificate(&ctx_, "OPER&Cert2", 10, out.data(), &length), 0x290000u);
  EXPECT_EQ(sp_.CallCount("C_GetAttributeValue"), 1u);
  EXPECT_EQ(out[0], 0xEE);
  sp_.ClearJournal();
  length = 777;
  ASSERT_EQ(zul::Crypt_GetCertificate(&ctx_, "OPER&Cert2", 10, out.data(), &length), 0u);
  EXPECT_EQ(length, 777u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 777), der);
  EXPECT_EQ(out[777], 0xEE);
  std::vector<Call> j = Journal();
  // Three calls for the search, then one C_GetAttributeValue for the length and a second for the
  // value.
  ASSERT_EQ(j.size(), 5u);
  EXPECT_EQ(j[3].function, "C_GetAttributeValue");
  EXPECT_EQ(j[3].object, cert);
  ASSERT_EQ(j[3].attrs.size(), 1u);
  EXPECT_EQ(j[3].attrs[0].first, CKA_VALUE);
  EXPECT_EQ(j[4].function, "C_GetAttributeValue");
  EXPECT_TRUE(NewLog().empty());

  // The first fault hits the length query and the second the reading of the value; both are
  // reported with the same code and the same log line.
  for (CK_ULONG nth : {1UL, 2UL}) {
    sp_.Fail("C_GetAttributeValue", nth, 0x12);
    length = 800;
    EXPECT_EQ(zul::Crypt_GetCertificate(&ctx_, "OPER&Cert2", 10, out.data(), &length), 0x680012u);
    EXPECT_EQ(Log().back(), zt::LogLine("Crypt_GetCertificate", ZUL_TEST_PROVIDER,
                                        "C_GetAttributeValue 失败", 0x12));
    sp_.ClearFaults();
  }
}

// A value that is not one whole DER element (nothing, cut short, or with
// bytes after the element) is no certificate, whatever the provider answered.
TEST_F(ObjectsTest, ACertificateThatIsNotOneDerElementIsRefused) {
  Open();
  // In order: no bytes at all, a header that ends inside its length field, an element of three
  // bytes with one left over, and an element that announces three content bytes but has one.
  const Bytes cases[] = {{}, {0x30, 0x82, 0x03}, {0x30, 0x01, 0x05, 0x00}, {0x30, 0x03, 0x02}};
  int n = 0;
  for (const Bytes& value : cases) {
    SCOPED_TRACE(n);
    const std::string label = "OPER&Cert" + std::to_string(n++);
    AddCertificate(label, value);
    std::vector<uint8_t> out(100);
    uint32_t length = 100;
    EXPECT_EQ(zul::Crypt_GetCertificate(&ctx_, label.c_str(), static_cast<uint32_t>(label.size()),
                                        out.data(), &length),
              0x030001u);
    // A refusal leaves the caller's length as it was, so it cannot be mistaken for the size of a
    // certificate.
    EXPECT_EQ(length, 100u);
    EXPECT_EQ(NewLog(),
              std::vector<std::string>{zt::LogLine("Crypt_GetCertificate", ZUL_TEST_PROVIDER,
                                                   "证书不是一个完整的DER元素", 0x030001)});
  }
}

TEST_F(ObjectsTest, DecryptionCapacityIsCheckedAfterInit) {
  Open();
  const CK_OBJECT_HANDLE key = AddKey("OPER&RSAKey1");
  const Bytes input(128, 0x42);
  const Bytes plain = {'s', 'e', 's', 's', 'i', 'o', 'n'};
  sp_.SetDecryptResult(plain);
  uint8_t out[128];
  // One byte below the 128-byte block is refused although the plain text has only 7 bytes: the
  // caller must provide room for a whole block, whatever the message length turns out to be.
  uint32_t length = 127;
  EXPECT_EQ(zul::Crypt_RsaDecrypt(&ctx_, "OPER&RSAKey1", 12, input.data(), 128, out, &length),
            0x290000u);
  EXPECT_EQ(sp_.CallCount("C_DecryptInit"), 1u);
  EXPECT_EQ(sp_.CallCount("C_Decrypt"), 0u);
  EXPECT_TRUE(NewLog().empty());
  // The pending operation ends with the session.
  zul::Crypt_ErrorFinalize(&ctx_);
  ASSERT_EQ(zul::Crypt_OpenSessionLogin(reinterpret_cast<const uint8_t*>("1234"), 4, &ctx_), 0u);
  sp_.ClearJournal();
  length = 128;
  ASSERT_EQ(zul::Crypt_RsaDecrypt(&ctx_, "OPER&RSAKey1", 12, input.data(), 128, out, &length), 0u);
  EXPECT_EQ(Bytes(out, out + length), plain);
  std::vector<Call> j = Journal();
  const Call* init = Find(j, "C_DecryptInit");
  const Call* decrypt = Find(j, "C_Decrypt");
  ASSERT_TRUE(init && decrypt);
  // Here the provider removes the padding, unlike signing, where the library builds the padded
  // block itself and uses the raw CKM_RSA_X_509.
  EXPECT_EQ(init->mechanism, CKM_RSA_PKCS);
  EXPECT_EQ(init->arg, 0u);
  EXPECT_EQ(init->object, key);
  EXPECT_EQ(decrypt->data, input);
  EXPECT_EQ(decrypt->capacity, 128u);
}

TEST_F(ObjectsTest, DecryptionProviderFailures) {
  Open();
  AddKey("OPER&RSAKey1");
  uint8_t out[128];
  uint32_t length = sizeof out;
  // As with signing, a failed init leaves no operation pending, so the second call can go on in
  // the same session.
  sp_.Fail("C_DecryptInit", 1, 0x60);
  EXPECT_EQ(zul::Crypt_RsaDecrypt(&ctx_, "OPER&RSAKey1", 12, out, 128, out, &length), 0x750060u);
  EXPECT_EQ(Log().back(),
            zt::LogLine("Crypt_RsaDecrypt", ZUL_TEST_PROVIDER, "C_DecryptInit 失败", 0x60));
  sp_.Fail("C_Decrypt", 1, 0x40);
  EXPECT_EQ(zul::Crypt_RsaDecrypt(&ctx_, "OPER&RSAKey1", 12, out, 128, out, &length), 0x740040u);
  EXPECT_EQ(Log().back(),
            zt::LogLine("Crypt_RsaDecrypt", ZUL_TEST_PROVIDER, "C_Decrypt 失败", 0x40));
}

}  // namespace
