// Equipment ID on the scripted provider: labels made by the issuing side,
// the serial-number mode, the walk over providers and slots with its log
// lines, and the export around it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ROZEDORIVez.h"
#include "crypto/equipcipher.h"
#include "encoding/base64.h"
#include "export_test.h"
#include "interface/config.h"
#include "token/context.h"
#include "token/equipid.h"
#include "token/session.h"

namespace {

using zul::Result;

// Log lines written inside the walk carry this name first and the provider's path second. The
// export's own line names the export first and carries this name second, as the call that failed.
const char kWho[] = "Crypt_GetEquipmentID";

// Pads with blanks, or cuts, to the 16 bytes of a token's serial-number field: "1" becomes "1" and
// 15 blanks. The cipher reads 16 bytes through a bare pointer, so a shorter string must not reach
// it.
std::string Serial16(std::string s) {
  s.resize(16, ' ');
  return s;
}

// The pointer borrows the string's own bytes, so callers keep the padded string in a local
// variable until the call is over.
const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The label the issuing side writes for a token of `provider`.
std::string LabelFor(const std::string& provider, const std::string& serial,
                     const std::string& id) {
  // Room for exactly the 32 characters of a label, with no terminator; the string is therefore
  // built with an explicit length.
  char label[32];
  const std::string s = Serial16(serial);
  // EXPECT and not ASSERT, since a fatal assertion returns without a value and this function
  // returns a string.
  EXPECT_EQ(zul::MakeEquipmentIdLabel(provider.c_str(), U8(s), id.data(),
                                      static_cast<uint32_t>(id.size()), label),
            0u);
  return std::string(label, sizeof label);
}

// A label holding any 24-byte plain block, for malformed blocks the issuing
// side refuses to make.
std::string LabelForBlock(const std::string& serial, const uint8_t plain[24]) {
  // Enciphers and encodes by hand, so the checks of MakeEquipmentIdLabel do not apply. 24 bytes
  // become 24 / 3 * 4 = 32 characters of Base64, with no padding, which fill the text buffer
  // exactly.
  uint8_t block[24];
  const std::string s = Serial16(serial);
  EXPECT_EQ(zul::EquipIdEncipher(U8(s), plain, block), 0u);
  char text[32];
  uint32_t length = sizeof text;
  EXPECT_EQ(zul::EncodeBase64(block, sizeof block, text, &length), 0u);
  return std::string(text, sizeof text);
}

// A plain block: tag of `provider`, length byte, ID bytes.
void PlainBlock(const std::string& provider, uint8_t length, const std::string& id,
                uint8_t out[24]) {
  // Bytes 0-6 hold the tag, byte 7 the length, bytes 8-23 the ID. Clearing first leaves zeros
  // behind a short tag or ID. The length is a parameter of its own so that it can contradict the
  // ID, such as 17 with 16 characters.
  std::memset(out, 0, 24);
  std::memcpy(out, provider.data(), std::min<size_t>(7, provider.size()));
  out[7] = length;
  std::memcpy(out + 8, id.data(), std::min<size_t>(16, id.size()));
}

// A second, independent instance of the scripted provider, made once per run.
const std::string& SecondProviderPath() {
  // The fixture is built anew for each test; the static keeps the first copy's path, so later
  // tests load the same file.
  static const std::string path = zt::FreshProviderCopy("equipid.mod");
  return path;
}

// Labels need the build's round keys.
#define REQUIRE_CIPHER()                                     \
  if (!zul::EquipIdCipherAvailable()) {                      \
    GTEST_SKIP() << "build without equipment-ID round keys"; \
  }

// Two providers for the walk. A test adds its tokens, calls Init, and only then scripts faults or
// chooses another mode than the label mode. Code that calls Crypt_GetEquipmentID directly gets no
// cleanup from the export and must do its own after a failure.
class EquipIdTest : public zt::ExportTest {
 protected:
  // A fatal failure here keeps the test body from running on a second provider that did not load.
  void SetUp() override {
    ExportTest::SetUp();
    ASSERT_TRUE(p2_.ok());
  }
  void TearDown() override {
    // The mode is a global of the library, so a test that set 2 or 3 would change the tests after
    // it. 1 is the label mode, which the label tests rely on without setting it.
    zul::EquipmentIdMode = 1;
    ExportTest::TearDown();
  }

  // Both providers configured, first the original module, then its copy.
  void Init() {
    // The order of the entries is the order of the walk, and the index that is reported: 0 for
    // p1_, 1 for p2_.
    ExportTest::Init(Entry(p1_.path()) + "!" + Entry(p2_.path()));
    // Calls made while initialising must not count, as tests expect exact numbers of calls, often
    // 0, on the second provider.
    p2_.ClearJournal();
  }

  CK_SLOT_ID AddToken(zt::Scripted& p, const std::string& serial, const std::string& label) {
    zt::TokenSetup setup;
    setup.serial = serial;
    setup.label = label;
    return p.AddToken(setup);
  }

  // The base fixture's provider under a second name, to pair with p2_; it is not another instance.
  zt::Scripted& p1_ = sp_;
  zt::Scripted p2_{SecondProviderPath()};  // one copy for the whole run
};

// The serial number takes part in the cipher, so each label is made for the very serial number its
// token reports. The cases cover an ID of the full 16 characters, a blank serial number and one of
// unprintable bytes shorter than the field.
TEST_F(EquipIdTest, LabelModeReadsWhatTheIssuingSideWrote) {
  REQUIRE_CIPHER();
  const struct {
    std::string serial, id;
  } cases[] = {
      {"0000000000000001", "7"},
      {"SN12345678      ", "ABCdef0123456789"},
      {"                ", "Z9"},
      {"\x01\x02\x03", "EQ20260001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    p1_.Reset();
    AddToken(p1_, c.serial, LabelFor(p1_.path(), c.serial, c.id));
    Init();
    // The longest ID fills this buffer. The result has no terminator, so it is read by the
    // returned length.
    char out[16];
    uint32_t length = sizeof out;
    // Starts at a value that no provider has, so that 0 proves the call stored it.
    int32_t index = -1;
    EXPECT_EQ(zul::Crypt_GetEquipmentID(&zul::g_context, out, &length, &index), 0u);
    EXPECT_EQ(std::string(out, length), c.id);
    EXPECT_EQ(index, 0);
    // Found without a session: token information only, and the context stays closed.
    EXPECT_EQ(p1_.Trace(), "C_GetSlotList C_GetSlotList C_GetTokenInfo");
    EXPECT_EQ(zul::g_context.pFunctionList, nullptr);
    ZUL_DllFinalize();
  }
  EXPECT_TRUE(NewLog().empty());
}

// In turn: empty, 17 characters where 16 is the limit, a hyphen, a blank, and two bytes outside
// ASCII.
TEST_F(EquipIdTest, IssuingSideRefusesWhatNoTokenMayCarry) {
  char label[32];
  const std::string serial = Serial16("1");
  for (const std::string id : {"", "12345678901234567", "AB-1", "ID 1", "\xB2\xE2"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(zul::MakeEquipmentIdLabel("lib.so", U8(serial), id.data(),
                                        static_cast<uint32_t>(id.size()), label),
              zul::kErrInput);
  }
}

TEST_F(EquipIdTest, SerialModeDropsTrailingBlanksAndChecksTheCapacity) {
  AddToken(p1_, "12345678        ", "any label");
  Init();
  zul::EquipmentIdMode = 2;
  char out[16];
  // A capacity of 8 is just enough for the 8 characters left without the blanks, as no terminator
  // is needed.
  uint32_t length = 8;
  EXPECT_EQ(ZUL_AppGetEquipID(out, &length), 0u);
  EXPECT_EQ(std::string(out, length), "12345678");

  length = 7;
  EXPECT_EQ(ZUL_AppGetEquipID(out, &length), zul::kErrBufferTooSmall);
  // The length keeps the capacity passed in; it does not tell the caller that 8 would be needed.
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(NewLog(), std::vector<std::string>({zt::LogLine(
                          "ZUL_AppGetEquipID", kWho, "取KEY设备号失败", zul::kErrBufferTooSmall)}));
  // The failure left the provider bound; the export's cleanup released it.
  EXPECT_EQ(zul::g_context.pFunctionList, nullptr);
}

// A session an earlier export could not close is ended first: the walk
// then reads the ID instead of answering the context conflict.
TEST_F(EquipIdTest, ASessionLeftByAFailedCloseIsEndedFirst) {
  const CK_SLOT_ID slot = AddToken(p1_, "12345678", "any label");
  Init();
  zul::EquipmentIdMode = 2;
  ASSERT_EQ(zul::Crypt_OpenSession(&zul::g_context), 0u);
  p1_.Fail("C_CloseSession", 1, CKR_GENERAL_ERROR);
  ASSERT_NE(zul::Crypt_CloseSession(&zul::g_context), 0u);
  ASSERT_EQ(p1_.Sessions(slot), 1u);
  char out[16];
  uint32_t length = sizeof out;
  EXPECT_EQ(ZUL_AppGetEquipID(out, &length), 0u);
  EXPECT_EQ(std::string(out, length), "12345678");
  EXPECT_EQ(p1_.Sessions(slot), 0u);
}

// A blank serial number ends the walk with an error although the second provider holds a usable
// token. Compare the unknown mode below, which goes on to the next provider.
TEST_F(EquipIdTest, SerialModeRefusesABlankSerialNumber) {
  AddToken(p1_, "                ", "any label");
  AddToken(p2_, "22222222", "any label");
  Init();
  zul::EquipmentIdMode = 2;
  char out[16];
  uint32_t length = sizeof out;
  EXPECT_EQ(ZUL_AppGetEquipID(out, &length), zul::kErrEquipmentId);
  EXPECT_EQ(p2_.CallCount("C_GetTokenInfo"), 0u);
}

TEST_F(EquipIdTest, AnotherModeFindsNoIdOnAnyToken) {
  AddToken(p1_, "1", "label");
  AddToken(p2_, "2", "label");
  Init();
  zul::EquipmentIdMode = 3;
  char out[16];
  uint32_t length = sizeof out;
  EXPECT_EQ(ZUL_AppGetEquipID(out, &length), zul::kErrNoCard);
  // The walk did reach the second provider; the error is reported only once no provider is left.
  EXPECT_EQ(p2_.CallCount("C_GetTokenInfo"), 1u);
}

// Faults of the first provider that move the walk on to the second, which
// holds a good token; each leaves one log line naming the first provider.
TEST_F(EquipIdTest, FaultsOfOneProviderMoveTheWalkToTheNext) {
  REQUIRE_CIPHER();
  enum Fault { kFirstList, kSecondList, kNoToken, kTokenInfo, kShortLabel, kTag, kOtherSerial };
  const struct {
    const char* name;
    Fault fault;
    const char* message;
    uint32_t code;
  } cases[] = {
      {"slot count fails", kFirstList, "C_GetSlotList 失败", CKR_GENERAL_ERROR},
      {"slot list fails", kSecondList, "C_GetSlotList 失败", CKR_DEVICE_ERROR},
      {"no token", kNoToken, "SlotCount = 0", 0},
      {"token information fails", kTokenInfo, "C_GetTokenInfo 失败", CKR_GENERAL_ERROR},
      {"31 characters and a blank", kShortLabel, "初始化数据代码错", zul::kErrEquipmentId},
      {"another provider's tag", kTag, "初始化数据格式错", zul::kErrEquipmentId},
      {"label of another serial number", kOtherSerial, "初始化数据格式错", zul::kErrEquipmentId},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    p1_.Reset();
    p2_.Reset();
    NewLog();

    const std::string good = LabelFor(p1_.path(), "0000000000000001", "FIRST2");
    std::string label = good;
    if (c.fault == kShortLabel) label = good.substr(0, 31);
    if (c.fault == kTag) label = LabelFor("/other/provider.so", "0000000000000001", "FIRST1");
    if (c.fault == kOtherSerial) label = LabelFor(p1_.path(), "0000000000000009", "FIRST1");
    if (c.fault != kNoToken) {
      AddToken(p1_, "0000000000000001", label);
      // A good token in the first provider's second slot is not tried.
      AddToken(p1_, "0000000000000001", good);
    }
    AddToken(p2_, "0000000000000002", LabelFor(p2_.path(), "0000000000000002", "SECOND"));
    Init();
    if (c.fault == kFirstList) p1_.Fail("C_GetSlotList", 1, CKR_GENERAL_ERROR);
    if (c.fault == kSecondList) p1_.Fail("C_GetSlotList", 2, CKR_DEVICE_ERROR);
    if (c.fault == kTokenInfo) p1_.Fail("C_GetTokenInfo", 1, CKR_GENERAL_ERROR);

    char out[16];
    uint32_t length = sizeof out;
    int32_t index = -1;
    EXPECT_EQ(zul::Crypt_GetEquipmentID(&zul::g_context, out, &length, &index), 0u);
    EXPECT_EQ(std::string(out, length), "SECOND");
    EXPECT_EQ(index, 1);
    EXPECT_LE(p1_.CallCount("C_GetTokenInfo"), 1u);
    EXPECT_EQ(NewLog(),
              std::vector<std::string>({zt::LogLine(kWho, p1_.path(), c.message, c.code)}));
    ZUL_DllFinalize();
  }
}

// Blocks that carry the right tag but no usable ID end the walk at once.
TEST_F(EquipIdTest, MalformedIdBlocksAreRefusedWithoutReadingPastTheBlock) {
  REQUIRE_CIPHER();
  // length_byte is what the block claims, capacity what the caller offers. length_after shows how
  // far the call came: a claim of 17 leaves the 16 passed in, while for "AB-12" the length is
  // already 5 when the hyphen is refused.
  const struct {
    const char* name;
    uint8_t length_byte;
    std::string id;
    uint32_t capacity;
    Result expected;
    uint32_t length_after;
  } cases[] = {
      {"length 0", 0, "", 16, zul::kErrEquipmentId, 0},
      {"length 17", 17, "ABCDEFGHIJKLMNOP", 16, zul::kErrEquipmentId, 16},
      {"length 255", 255, "ABCDEFGHIJKLMNOP", 255, zul::kErrEquipmentId, 255},
      {"not a letter or digit", 5, "AB-12", 16, zul::kErrEquipmentId, 5},
      {"zero byte in the ID", 4, std::string("AB\0C", 4), 16, zul::kErrEquipmentId, 4},
      {"capacity 7 for 8 characters", 8, "12345678", 7, zul::kErrBufferTooSmall, 7},
      {"capacity 8 for 8 characters", 8, "12345678", 8, zul::kOk, 8},
      {"16 characters", 16, "ABCDEFGHIJKLMNOP", 16, zul::kOk, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    p1_.Reset();
    p2_.Reset();
    uint8_t plain[24];
    PlainBlock(p1_.path(), c.length_byte, c.id, plain);
    AddToken(p1_, "0000000000000001", LabelForBlock("0000000000000001", plain));
    AddToken(p2_, "0000000000000002", LabelFor(p2_.path(), "0000000000000002", "SECOND"));
    Init();
    // Larger than any length a block can claim, and filled with a mark, so that a stray write
    // stays inside the buffer. With a claim of 255 the capacity is 255 too, so only the limit of
    // 16 can refuse it.
    char out[300];
    std::memset(out, '#', sizeof out);
    uint32_t length = c.capacity;
    EXPECT_EQ(zul::Crypt_GetEquipmentID(&zul::g_context, out, &length, nullptr), c.expected);
    EXPECT_EQ(length, c.length_after);
    if (c.expected == zul::kOk) {
      EXPECT_EQ(std::string(out, length), c.id);
    } else {
      EXPECT_EQ(out[0], '#');  // nothing delivered
      // The second provider holds a good token, so no call to it proves that the walk stopped.
      EXPECT_EQ(p2_.CallCount("C_GetSlotList"), 0u);
    }
    // A failure can leave the provider bound to the context. The export would release it, but this
    // test calls below the export, and the next case needs a closed context.
    EXPECT_EQ(zul::Crypt_ErrorFinalize(&zul::g_context), 0u);
    ZUL_DllFinalize();
  }
  EXPECT_TRUE(NewLog().empty());
}

TEST_F(EquipIdTest, MoreThan256SlotsEndTheWalk) {
  AddToken(p1_, "1", "label");
  AddToken(p2_, "2", "label");
  Init();
  zul::EquipmentIdMode = 2;
  // The count of 300 is refused before the list is fetched, hence the single C_GetSlotList in the
  // trace. The log line carries the count in place of an error code.
  p1_.ReportSlots(300);
  char out[16];
  uint32_t length = sizeof out;
  EXPECT_EQ(zul::Crypt_GetEquipmentID(&zul::g_context, out, &length, nullptr), zul::kErrSlotList);
  EXPECT_EQ(p1_.Trace(), "C_GetSlotList");
  EXPECT_EQ(p2_.CallCount("C_GetSlotList"), 0u);
  EXPECT_EQ(NewLog(),
            std::vector<std::string>({zt::LogLine(kWho, p1_.path(), "SlotCount > 256", 300)}));
  EXPECT_EQ(zul::Crypt_ErrorFinalize(&zul::g_context), 0u);
}

TEST_F(EquipIdTest, ATokenWithASessionIsPassedOver) {
  AddToken(p1_, "AAAA0001", "label");
  AddToken(p1_, "AAAA0002", "label");
  Init();
  zul::EquipmentIdMode = 2;
  ASSERT_EQ(zul::Crypt_OpenSession(&zul::g_context), 0u);  // takes the first token
  // A context of its own, since g_context now holds a session and would be refused. The walk goes
  // on to the next slot of the same provider here, whereas after a fault it leaves the provider.
  zul::CryptContext other = {};
  char out[16];
  uint32_t length = sizeof out;
  EXPECT_EQ(zul::Crypt_GetEquipmentID(&other, out, &length, nullptr), 0u);
  EXPECT_EQ(std::string(out, length), "AAAA0002");
  EXPECT_EQ(zul::Crypt_CloseSession(&zul::g_context), 0u);
}

// An empty (uninitialised) token in the first slot carries no ID: the walk
// passes over it to the next slot of the same provider, where a label that
// cannot be read would have sent it to the next provider.
TEST_F(EquipIdTest, AnUninitialisedTokenIsPassedOver) {
  REQUIRE_CIPHER();
  zt::TokenSetup empty;
  empty.serial = "EMPTY001";
  empty.label = "";
  empty.missing_flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED;
  p1_.AddToken(empty);
  AddToken(p1_, "CARD0001", LabelFor(p1_.path(), "CARD0001", "EQ77"));
  Init();
  char out[16];
  uint32_t length = sizeof out;
  EXPECT_EQ(zul::Crypt_GetEquipmentID(&zul::g_context, out, &length, nullptr), 0u);
  EXPECT_EQ(std::string(out, length), "EQ77");
  EXPECT_EQ(NewLog(), std::vector<std::string>{zt::LogLine(kWho, p1_.path(), "令牌未初始化")});
  // A token without a user PIN still shows its label.
  p1_.Reset();
  zt::TokenSetup no_pin;
  no_pin.serial = "CARD0002";
  no_pin.label = LabelFor(p1_.path(), "CARD0002", "EQ78");
  no_pin.missing_flags = CKF_USER_PIN_INITIALIZED;
  p1_.AddToken(no_pin);
  ZUL_DllFinalize();
  Init();
  length = sizeof out;
  EXPECT_EQ(zul::Crypt_GetEquipmentID(&zul::g_context, out, &length, nullptr), 0u);
  EXPECT_EQ(std::string(out, length), "EQ78");
}

TEST_F(EquipIdTest, AFullSessionTableAndAnOpenContextAreRefused) {
  AddToken(p1_, "1", "label");
  Init();
  zul::EquipmentIdMode = 2;
  char out[16];
  uint32_t length = sizeof out;

  // The rows also fix the order of the checks. The function-list row has the login mark and
  // session number set as well, yet the function list is reported; the login row also has a
  // session number, yet the login is reported.
  const struct {
    const char* name;
    zul::CryptContext context;
    Result expected;
  } open[] = {
      {"session handle",
       {0, 0, 7, nullptr, {}, {}, {}, {}, {}, false},
       zul::kErrSessionHandleConflict},
      {"function list",
       {1, 1, 0, p1_.functions(), {}, {}, {}, {}, {}, false},
       zul::kErrFunctionListConflict},
      {"login mark", {1, 1, 0, nullptr, {}, {}, {}, {}, {}, false}, zul::kErrLoginIdConflict},
      {"session number", {0, 1, 0, nullptr, {}, {}, {}, {}, {}, false}, zul::kErrSessionIdConflict},
  };
  for (const auto& c : open) {
    SCOPED_TRACE(c.name);
    // The call takes a context it may change, and the table is constant.
    zul::CryptContext context = c.context;
    EXPECT_EQ(zul::Crypt_GetEquipmentID(&context, out, &length, nullptr), c.expected);
  }

  // Fills every place with a number and an identity of its own, so that a closed context is
  // refused for lack of a place.
  for (int i = 0; i < zul::kSessionPlaces; ++i) {
    zul::SessionTable.place[i].SessionID = 100 + i;
    zul::SessionTable.place[i].identity[0] = static_cast<uint8_t>('a' + i);
  }
  zul::CryptContext closed = {};
  EXPECT_EQ(zul::Crypt_GetEquipmentID(&closed, out, &length, nullptr), zul::kErrTokenTableFull);
  // The table belongs to the whole library; left full, it would make later tests fail.
  zul::ClearSessionTable();
  // No refusal, neither for an open context nor for a full table, got as far as calling the
  // provider.
  EXPECT_EQ(p1_.Trace(), "");
  EXPECT_TRUE(NewLog().empty());
}

TEST_F(EquipIdTest, NoProviderLoadedFindsNoId) {
  // Not initialised, or finalised again: no provider is loaded either way.
  char out[16];
  uint32_t length = sizeof out;
  EXPECT_EQ(ZUL_AppGetEquipID(out, &length), zul::kErrNoCard);
  EXPECT_EQ(NewLog(), std::vector<std::string>({zt::LogLine("ZUL_AppGetEquipID", kWho,
                                                            "取KEY设备号失败", zul::kErrNoCard)}));
}

TEST_F(EquipIdTest, LabelModeWithoutRoundKeysIsNotSupported) {
  if (zul::EquipIdCipherAvailable()) GTEST_SKIP() << "build with equipment-ID round keys";
  // The label has the full 32 characters, all from the Base64 alphabet, so the walk gets as far as
  // deciphering. Missing round keys would fail on every token, and the walk ends there without
  // trying the second provider.
  AddToken(p1_, "1", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef");
  AddToken(p2_, "2", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef");
  Init();
  char out[16];
  uint32_t length = sizeof out;
  EXPECT_EQ(ZUL_AppGetEquipID(out, &length), zul::kErrNotSupported);
  EXPECT_EQ(p2_.CallCount("C_GetSlotList"), 0u);
  EXPECT_EQ(
      NewLog(),
      std::vector<std::string>(
          {zt::LogLine(kWho, p1_.path(), "EquipIdDecipher 失败", zul::kErrNotSupported),
           zt::LogLine("ZUL_AppGetEquipID", kWho, "取KEY设备号失败", zul::kErrNotSupported)}));
}

// The label decoder the walk and the diagnosis share: what each label says
// for one provider, without a log line.
TEST(EquipIdLabel, TheDecoderTellsWhyALabelGivesNoId) {
  const std::string serial = Serial16("0000000000000001");
  const std::string provider = "lib/p11.so";
  if (!zul::EquipIdCipherAvailable()) {
    const zul::LabelId d =
        zul::DecodeEquipmentIdLabel(U8(std::string(32, 'A')), U8(serial), provider.c_str());
    EXPECT_EQ(d.fault, zul::LabelIdFault::kNoKeys);
    EXPECT_EQ(d.code, zul::kErrNotSupported);
    return;
  }
  uint8_t long_block[24], empty_block[24];
  PlainBlock(provider, 17, "ABCDEFGHIJKLMNOP", long_block);
  PlainBlock(provider, 0, "", empty_block);
  const struct {
    const char* name;
    std::string label;
    zul::LabelIdFault fault;
    std::string id;
  } cases[] = {
      {"made for this provider", LabelFor(provider, "0000000000000001", "ZT0042"),
       zul::LabelIdFault::kNone, "ZT0042"},
      {"a plain label", "ZUL tool test                   ", zul::LabelIdFault::kNotBase64, ""},
      {"made for another provider", LabelFor("other/p11.so", "0000000000000001", "ZT0042"),
       zul::LabelIdFault::kOtherTag, ""},
      {"made for another serial number", LabelFor(provider, "0000000000000009", "ZT0042"),
       zul::LabelIdFault::kOtherTag, ""},
      {"length beyond 16", LabelForBlock("0000000000000001", long_block),
       zul::LabelIdFault::kBadLength, ""},
      {"an empty ID", LabelForBlock("0000000000000001", empty_block), zul::LabelIdFault::kBadId,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.label.size(), 32u);
    const zul::LabelId d = zul::DecodeEquipmentIdLabel(U8(c.label), U8(serial), provider.c_str());
    EXPECT_EQ(d.fault, c.fault);
    EXPECT_EQ(d.length, c.id.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.id), c.id.size()), c.id);
  }
}

}  // namespace
