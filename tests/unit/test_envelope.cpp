// Key envelopes of formats 0, 1, 2 and 7 on the scripted token: results,
// the order of checks per format, on-token and software deciphering, and
// the refusal of every field that runs past the envelope.
#include <gtest/gtest.h>

#include <algorithm>

#include "card_fixture.h"
#include "encoding/der.h"
#include "token/envelope.h"

namespace {

using zt::Bytes;

// Names the token's private key that recovers the session key. The label is passed as pointer plus
// length, so the 12 counts the characters of OPER&RSAKey2 without the terminating zero.
const char kLabel[] = "OPER&RSAKey2";
constexpr uint32_t kLabelLength = 12;

// Zero-fills to the next multiple of 16: 20 bytes become 32, while 32 bytes, or none, stay as they
// are.
Bytes Padded(Bytes b) {
  while (b.size() % 16 != 0) b.push_back(0);
  return b;
}

// Opens stored envelopes with one KMS key and compares the result with the plain key in key_. The
// fixture is set up without a session, so a test picks the algorithm through Open(), or calls
// Init() when it wants to see the state before login.
class EnvelopeTest : public zt::CardTest {
 protected:
  void SetUp() override {
    zt::CardTest::SetUp();
    kms_ = zt::CardFixture("kms_pub.der");
    key_ = zt::CardFixture("enc_key.der");
  }
  // Opens `envelope` of `format` with the fixture KMS key.
  zul::Result OpenEnvelope(int format, const Bytes& envelope, Bytes* out,
                           uint32_t capacity = zul::kEnvelopeOutputCapacity) {
    // The 0xEE fill gives the buffer a known content, so deciphered bytes in it can be told from
    // untouched ones. Only success trims the buffer to the reported length; after a refusal it
    // keeps its full capacity, and a test can search it for leaked key bytes.
    out->assign(capacity, 0xEE);
    uint32_t n = capacity;
    const auto size = static_cast<uint32_t>(envelope.size());
    const auto kms_size = static_cast<uint32_t>(kms_.size());
    const zul::SealedKey sealed = {
        {kms_.data(), kms_size}, {kLabel, kLabelLength}, {envelope.data(), size}};
    zul::Result r;
    switch (format) {
      case 0:
        r = zul::Private_OpenEnvelop0(ctx(), sealed, out->data(), &n);
        break;
      case 1:
        r = zul::Private_OpenEnvelop1(ctx(), sealed, out->data(), &n);
        break;
      case 2:
        r = zul::Private_OpenEnvelop2(ctx(), sealed, out->data(), &n);
        break;
      default:
        r = zul::Private_OpenEnvData(ctx(), sealed, out->data(), &n);
    }
    if (r == 0) out->resize(n);
    return r;
  }
  // What each format delivers: formats 0 and 1 cut the key at its own
  // length, formats 2 and 7 deliver the deciphered blocks whole.
  Bytes Expected(int format) const { return format <= 1 ? key_ : Padded(key_); }
  std::string Envelope(int format) const { return "env" + std::to_string(format) + ".der"; }

  Bytes kms_, key_;
};

// Runs four formats under three algorithm codes. The result must not depend on where the
// deciphering happens; only the provider journal differs.
TEST_F(EnvelopeTest, EveryFormatOpensOnTheTokenAndInSoftware) {
  struct Code {
    const char* algorithm_id;
    CK_ULONG key_type;  // 0: software
  };
  // The first two codes decipher on the token and differ in the key type of the created object,
  // yet the mechanism checked below is the same for both. The third creates no key object at all.
  const Code codes[] = {{"10001", 0x80000001}, {"10002", 0x8000000B}, {"10004", 0}};
  for (const Code& code : codes) {
    Open(code.algorithm_id);
    for (int format : {0, 1, 2, 7}) {
      SCOPED_TRACE(std::string(code.algorithm_id) + " format " + std::to_string(format));
      const Bytes envelope = zt::CardFixture(Envelope(format));
      Bytes out;
      ASSERT_EQ(OpenEnvelope(format, envelope, &out), 0u);
      EXPECT_EQ(zt::ToHex(out), zt::ToHex(Expected(format)));
      auto creates = sp_.Calls("C_CreateObject");
      if (code.key_type == 0) {
        EXPECT_TRUE(creates.empty());
        EXPECT_TRUE(sp_.Calls("C_DecryptUpdate").empty());
      } else {
        ASSERT_EQ(creates.size(), 1u);
        const auto& t = creates[0].attrs;
        // Count and order of the template are both fixed here, so adding or moving an attribute in
        // the created key breaks this test. CKA_TOKEN is 0, which makes it a session object that
        // does not outlive the session.
        ASSERT_EQ(t.size(), 6u);
        const CK_ATTRIBUTE_TYPE order[] = {CKA_CLASS, CKA_KEY_TYPE, CKA_VALUE,
                                           CKA_TOKEN, CKA_DECRYPT,  CKA_ENCRYPT};
        for (size_t i = 0; i < 6; ++i) EXPECT_EQ(t[i].type, order[i]);
        EXPECT_EQ(t[0].value, zt::Attr::Ulong(0, CKO_SECRET_KEY).value);
        EXPECT_EQ(t[1].value, zt::Attr::Ulong(0, code.key_type).value);
        EXPECT_EQ(t[2].value.size(), 16u);
        EXPECT_EQ(t[3].value, Bytes{0});
        EXPECT_EQ(t[4].value, Bytes{1});
        EXPECT_EQ(t[5].value, Bytes{1});
        auto init = sp_.Calls("C_DecryptInit");
        ASSERT_EQ(init.size(), 2u);  // session key (RSA), then the vendor mechanism
        EXPECT_EQ(init[1].mechanism, 0x80000002u);
        EXPECT_EQ(init[1].object, creates[0].object);
        // The cipher goes to the token one 16-byte block per call. More than 30 calls means over
        // 480 bytes passed through, so a run that stopped after the first few blocks would not
        // pass.
        auto updates = sp_.Calls("C_DecryptUpdate");
        size_t blocks = 0;
        for (const zt::Call& u : updates) {
          EXPECT_EQ(u.data.size(), 16u);
          EXPECT_EQ(u.capacity, 100u);
          ++blocks;
        }
        EXPECT_GT(blocks, 30u);
        EXPECT_EQ(sp_.Calls("C_DecryptFinal").at(0).capacity, 100u);
        auto destroys = sp_.Calls("C_DestroyObject");
        ASSERT_EQ(destroys.size(), 1u);
        EXPECT_EQ(destroys[0].object, creates[0].object);
      }
      // The counts and indexes above refer to a single envelope, so the journal has to be empty
      // before the next format.
      sp_.ClearJournal();
    }
    EXPECT_TRUE(Log().empty());
    // The context is finalized before the library, and both before the next Open() selects another
    // algorithm.
    zul::Crypt_ErrorFinalize(ctx());
    ZUL_DllFinalize();
  }
}

// Which provider decryptions ran before a signature failure.
TEST_F(EnvelopeTest, SignatureIsCheckedWhereEachFormatChecksIt) {
  Open();
  struct Case {
    int format;
    const char* fixture;
    const char* who;
    bool decrypted_first;
  };
  // Format 2 verifies before any private-key or symmetric deciphering. Formats 1 and 0 have
  // already run both by the time the signature fails, so for them the key has existed in memory
  // and the search of the output buffer below matters most.
  const Case cases[] = {
      {2, "env2_badsig.der", "Private_OpenEnvelop2", false},
      {1, "env1_badsig.der", "Private_OpenEnvelop1", true},
      {0, "env0_othersig.der", "Private_OpenEnvelop0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    Bytes out;
    EXPECT_EQ(OpenEnvelope(c.format, zt::CardFixture(c.fixture), &out), 0x2a0000u);
    // C_Decrypt stands for the RSA step on the session key, C_DecryptUpdate for the symmetric
    // step. The two must agree: both ran or neither did.
    EXPECT_EQ(!sp_.Calls("C_Decrypt").empty(), c.decrypted_first);
    EXPECT_EQ(!sp_.Calls("C_DecryptUpdate").empty(), c.decrypted_first);
    EXPECT_EQ(LastLog(),
              zt::LogLine(c.who, "RSAVerifySignByPubkey", "使用DER公钥验签失败", 0x2a0000));
    // No unverified key is left in the caller's buffer.
    EXPECT_EQ(std::search(out.begin(), out.end(), key_.begin(), key_.begin() + 64), out.end());
    sp_.ClearJournal();
  }
  // Format 7 has no signature and needs no KMS key.
  Bytes out(4000);
  uint32_t n = 4000;
  const Bytes env7 = zt::CardFixture("env7.der");
  const zul::SealedKey sealed = {
      {}, {kLabel, kLabelLength}, {env7.data(), static_cast<uint32_t>(env7.size())}};
  EXPECT_EQ(zul::Private_OpenEnvData(ctx(), sealed, out.data(), &n), 0u);
}

// Formats 0, 1 and 2 insist on 16 bytes before deciphering the key. Format 7 passes on whatever
// length the RSA step yields, so 24 bytes work in software and it is the token that turns them
// down.
TEST_F(EnvelopeTest, SessionKeyMustBeSixteenBytesExceptInFormat7) {
  Open("10004");
  for (int format : {0, 1, 2}) {
    SCOPED_TRACE(format);
    Bytes out;
    EXPECT_EQ(
        OpenEnvelope(format, zt::CardFixture("env" + std::to_string(format) + "_sk24.der"), &out),
        0x2b0000u);
    EXPECT_EQ(LastLog(), zt::LogLine("Private_OpenEnvelop" + std::to_string(format),
                                     "对称密钥长度错", "ranlen = ", 24));
  }
  Bytes out;
  ASSERT_EQ(OpenEnvelope(7, zt::CardFixture("env7_sk24.der"), &out), 0u);
  EXPECT_EQ(out, Padded(key_));

  // On the token the 24 bytes go into the key object unchanged.
  zul::Crypt_ErrorFinalize(ctx());
  ZUL_DllFinalize();
  Open("10001");
  // The upper half 0x71 marks the C_CreateObject step and the lower half is the provider's own
  // status, here 0x13, CKR_ATTRIBUTE_VALUE_INVALID.
  EXPECT_EQ(OpenEnvelope(7, zt::CardFixture("env7_sk24.der"), &out), 0x710013u);
  EXPECT_EQ(sp_.Calls("C_CreateObject").at(0).attrs[2].value.size(), 24u);
  EXPECT_EQ(LastLog(), zt::LogLine("Private_OpenEnvData", "SymmDecrypt", "解密失败", 0x710013));
}

TEST_F(EnvelopeTest, LengthFieldsAreHeldToTheirLimits) {
  Open("10004");
  Bytes out;
  const Bytes env7 = zt::CardFixture("env7.der");
  // The format 7 head and its two lengths must account for the envelope exactly, so one byte too
  // many is refused just like one too few.
  Bytes longer = env7;
  longer.push_back(0);
  EXPECT_EQ(OpenEnvelope(7, longer, &out), 0x270000u);
  EXPECT_EQ(OpenEnvelope(7, Bytes(env7.begin(), env7.end() - 1), &out), 0x270000u);
  EXPECT_EQ(OpenEnvelope(1, zt::CardFixture("env1_skip31.der"), &out), 0x290000u);
  // Format 7 with L1 = 1025 (and a total to match).
  Bytes big = {0x04, 0x01, 0x00, 0x10};
  // The head reads high byte first: 04 01 is 0x0401 = 1025 and 00 10 is 16. With 4 + 1025 + 16 =
  // 1045 bytes the total is right, which leaves the limit on L1 as the reason for the refusal.
  big.resize(4 + 1025 + 16);
  EXPECT_EQ(OpenEnvelope(7, big, &out), 0x290000u);
  // Format 1 with L1 = 1025.
  Bytes f1 = {0x01, 0x01, 0x04, 0x00, 0x00};
  // Here 01 04 is read low byte first, giving 1025. Growing the envelope to 2000 bytes keeps that
  // field inside it; otherwise the answer would be 0x270000 for running past the end, not
  // 0x290000.
  f1.resize(2000);
  EXPECT_EQ(OpenEnvelope(1, f1, &out), 0x290000u);
  // A result larger than the caller's room.
  for (int format : {0, 1, 2, 7}) {
    SCOPED_TRACE(format);
    const Bytes envelope = zt::CardFixture(Envelope(format));
    // For formats 2 and 7 the room needed includes the zero padding, since they deliver whole
    // blocks.
    const uint32_t need = static_cast<uint32_t>(Expected(format).size());
    zul::Result r = OpenEnvelope(format, envelope, &out, need - 1);
    EXPECT_NE(r, 0u);
    if (format != 0) {
      EXPECT_EQ(r, 0x290000u);  // format 0 reads P1 into the caller's room
    }
    // Room equal to the result is enough on this software route. SymmDecrypt, used on the token,
    // wants more room than its input, as CapacityMustExceedTheInput shows.
    EXPECT_EQ(OpenEnvelope(format, envelope, &out, need), 0u);
  }
  EXPECT_TRUE(sp_.Calls("C_CreateObject").empty());
}

TEST_F(EnvelopeTest, NoFieldIsReadPastTheEnvelope) {
  Open("10004");
  for (int format : {0, 1, 2, 7}) {
    SCOPED_TRACE(format);
    const Bytes envelope = zt::CardFixture(Envelope(format));
    // Starts at 1 because an empty envelope is refused as a bad argument, tested separately. For a
    // 1000-byte envelope the cuts tried are 1 to 15, then multiples of 29 up to 812, then 841 to
    // 999.
    for (size_t n = 1; n < envelope.size(); ++n) {
      // Every cut in the head and in the tail (where format 1 keeps its short
      // fields, signature and trailer), a sample inside the long ciphers.
      if (n >= 16 && n + 160 <= envelope.size() && n % 29 != 0) continue;
      // A copy of exactly n bytes, so that a read past it is a fault.
      Bytes cut(envelope.begin(), envelope.begin() + static_cast<long>(n));
      Bytes out;
      zul::Result r = OpenEnvelope(format, cut, &out);
      ASSERT_NE(r, 0u) << n;
      // Formats 1 and 7 compare their own length fields with the envelope and give one fixed code.
      // Formats 0 and 2 go through the DER reader, whose status fills the lower half of the
      // result, so only the upper half is compared.
      if (format == 1 || format == 7) {
        EXPECT_EQ(r, 0x270000u) << n;
      } else {
        EXPECT_EQ(r & 0xFFFF0000u, 0x30000u) << n;
      }
    }
  }
  // Reader failures are logged with the reader's status.
  Bytes out;
  // An OCTET STRING that claims 0x7FFF = 32767 bytes but has one.
  const Bytes bad = {0x04, 0x82, 0x7F, 0xFF, 0x00};
  uint8_t value[1024];
  uint32_t value_length = sizeof value, total = 0;
  // Asking the reader directly for its status keeps this test independent of the reader's
  // numbering. The result carries only the low 16 bits of it, the log line the whole value.
  const uint32_t status = zul::getTVL(bad.data(), bad.size(), value, &value_length, &total);
  ASSERT_NE(status, 0u);
  EXPECT_EQ(OpenEnvelope(2, bad, &out), 0x30000u + (status & 0xFFFF));
  EXPECT_EQ(LastLog(),
            zt::LogLine("Private_OpenEnvelop2", "getTVL", "数据解码错,getTVL返回值", status));
}

TEST_F(EnvelopeTest, PartialBlocksAndUnknownCodesAreRefused) {
  // Format 7 whose key cipher is one byte short of whole blocks.
  Bytes env7 = zt::CardFixture("env7.der");
  // Lowering L2 can borrow from the high byte, as in 0x0500 to 0x04FF, so both bytes are written
  // back. Dropping the last cipher byte as well keeps the total consistent; without that the
  // envelope would fail earlier with 0x270000.
  const uint32_t l2 = (uint32_t(env7[2]) << 8 | env7[3]) - 1;
  env7[2] = static_cast<uint8_t>(l2 >> 8);
  env7[3] = static_cast<uint8_t>(l2);
  env7.pop_back();
  Bytes out;
  Open("10004");
  EXPECT_EQ(OpenEnvelope(7, env7, &out), 0x1e0000u);
  zul::Crypt_ErrorFinalize(ctx());
  ZUL_DllFinalize();
  Open("10001");
  EXPECT_EQ(OpenEnvelope(7, env7, &out), 0x1e0000u);
  EXPECT_EQ(LastLog(), zt::LogLine("Private_OpenEnvData", "SymmDecrypt", "解密失败", 0x1e0000));
  // The block check comes before the key object is created, so a refused cipher leaves nothing on
  // the token to clean up.
  EXPECT_TRUE(sp_.Calls("C_CreateObject").empty());
  zul::Crypt_ErrorFinalize(ctx());
  ZUL_DllFinalize();
  // Configuration refuses code 3; a context that carries it is refused here.
  Open("10004");
  // Written straight into the context after a valid Open(), which bypasses the configuration
  // check.
  ctx()->algorithm.word[0] = 0x10003;
  EXPECT_EQ(OpenEnvelope(2, zt::CardFixture("env2.der"), &out), 0x270000u);
}

// Walks the checks in order: context, then arguments, then the session key. A change in that order
// shows up as a different code.
TEST_F(EnvelopeTest, InputsAndTheSessionKeyFailuresComeFirst) {
  Init();
  Bytes out(4000);
  uint32_t n = 4000;
  const Bytes env2 = zt::CardFixture("env2.der");
  const auto size = static_cast<uint32_t>(env2.size());
  const zul::SealedKey sealed = {{kms_.data(), 140}, {kLabel, kLabelLength}, {env2.data(), size}};
  zul::CryptContext empty = {};
  EXPECT_EQ(zul::Private_OpenEnvelop2(&empty, sealed, out.data(), &n), 0x140000u);
  // A nonzero session gets the zeroed context past the first check, and the next one refuses it
  // with its own code.
  empty.session = 5;
  EXPECT_EQ(zul::Private_OpenEnvData(&empty, sealed, out.data(), &n), 0x120000u);
  // The argument checks need a context that passes the earlier ones, so the real login happens
  // here. Clearing the journal afterwards lets the later size check prove that none of the four
  // bad inputs reached the provider.
  ASSERT_EQ(zul::Crypt_OpenSessionLogin(reinterpret_cast<const uint8_t*>(kPin), 6, ctx()), 0u);
  sp_.ClearJournal();
  // Each variant spoils one field of a copy, so the refusal can only come from that field.
  zul::SealedKey no_kms = sealed;
  no_kms.kms_key.data = nullptr;
  EXPECT_EQ(zul::Private_OpenEnvelop0(ctx(), no_kms, out.data(), &n), 0x270000u);
  zul::SealedKey empty_kms = sealed;
  empty_kms.kms_key.length = 0;
  EXPECT_EQ(zul::Private_OpenEnvelop1(ctx(), empty_kms, out.data(), &n), 0x270000u);
  zul::SealedKey empty_envelope = sealed;
  empty_envelope.envelope.length = 0;
  EXPECT_EQ(zul::Private_OpenEnvelop2(ctx(), empty_envelope, out.data(), &n), 0x270000u);
  zul::SealedKey no_envelope = sealed;
  no_envelope.envelope.data = nullptr;
  EXPECT_EQ(zul::Private_OpenEnvData(ctx(), no_envelope, out.data(), &n), 0x270000u);
  EXPECT_EQ(sp_.Journal().size(), 0u);

  // The session key needs the token key named by the label.
  zul::SealedKey other_key = sealed;
  other_key.key_label = {"OPER&RSAKey1", 12};
  EXPECT_EQ(zul::Private_OpenEnvelop2(ctx(), other_key, out.data(), &n), 0x220000u);
  EXPECT_EQ(LastLog(),
            zt::LogLine("Private_OpenEnvelop2", "Crypt_RsaDecrypt", "私钥解密失败", 0x220000));
}

// Calls the token deciphering routine directly, without an envelope or an RSA step, so the first
// C_DecryptInit in the journal is already the symmetric one.
class SymmDecryptTest : public zt::CardTest {
 protected:
  zul::Result Run(uint32_t input_length, uint32_t capacity, uint32_t* produced = nullptr) {
    Bytes in(input_length, 0x42), out(capacity);
    const Bytes key(16, 0x11);
    uint32_t n = capacity;
    zul::Result r =
        zul::SymmDecrypt(ctx(), in.data(), input_length, key.data(), 16, out.data(), &n);
    if (produced) *produced = n;
    return r;
  }
  // Counts secret keys still present on the slot; anything above 0 after a call is a key object
  // left behind.
  size_t SecretKeys() const {
    return sp_.Find(slot_, {zt::Attr::Ulong(CKA_CLASS, CKO_SECRET_KEY)}).size();
  }
};

TEST_F(SymmDecryptTest, CapacityMustExceedTheInput) {
  Open();
  // 4000 is 250 whole blocks, so only the equal capacity can be at fault. The next call has ample
  // room but 17 bytes, so only the partial block can be.
  EXPECT_EQ(Run(4000, 4000), 0x290000u);
  EXPECT_EQ(Run(17, 4000), 0x1e0000u);
  EXPECT_EQ(sp_.Journal().size(), 0u);
  uint32_t produced = 0;
  // 3984 is 249 * 16, hence 249 updates. The output is as long as the input because no padding is
  // removed.
  EXPECT_EQ(Run(3984, 4000, &produced), 0u);
  EXPECT_EQ(produced, 3984u);
  EXPECT_EQ(sp_.CallCount("C_DecryptUpdate"), 249u);
  EXPECT_EQ(SecretKeys(), 0u);
}

TEST_F(SymmDecryptTest, ProviderFailuresAreLoggedAndTheKeyGoes) {
  struct Case {
    const char* function;
    CK_ULONG nth;
    uint32_t code;
    const char* message;
    size_t keys_left;
  };
  // A code is the failing step in the upper half plus the provider status 6 (CKR_FUNCTION_FAILED)
  // below: 0x7b0006 is C_DecryptUpdate. Run(64) feeds four blocks, so failing the third call stops
  // the work midway. After a failure in the middle the key must still be destroyed; one key
  // remains only when C_DestroyObject itself fails, and that is reported even though the
  // deciphering succeeded.
  const Case cases[] = {
      {"C_CreateObject", 1, 0x710006, "C_CreateObject 失败", 0},
      {"C_DecryptInit", 1, 0x750006, "C_DecryptInit 失败", 0},
      {"C_DecryptUpdate", 3, 0x7b0006, "C_DecryptUpdate 失败", 0},
      {"C_DecryptFinal", 1, 0x7c0006, "C_DecryptFinal 失败", 0},
      {"C_DestroyObject", 1, 0x760006, "C_DestroyObject 失败", 1},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    sp_.Fail(c.function, c.nth, 6);
    EXPECT_EQ(Run(64, 4000), c.code);
    EXPECT_EQ(LastLog(), zt::LogLine("SymmDecrypt", ctx()->library_name, c.message, 6));
    EXPECT_EQ(SecretKeys(), c.keys_left);
    // Without a fresh session the key left by a failed destroy would be counted in a following
    // case.
    Reopen();  // ends any pending operation and the session's objects
  }
}

}  // namespace
