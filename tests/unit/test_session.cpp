// Finding a token, opening, closing and cleaning up sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ROZEDORIVez.h"
#include "export_test.h"
#include "interface/selection.h"
#include "token/session.h"

namespace {

namespace fs = std::filesystem;

// Runs the session functions against scripted PKCS#11 providers. A test typically adds tokens,
// passes Init a configuration string, then opens and closes sessions through a CryptContext.
// Results are checked in three places: the context itself, the global SessionTable, and the
// provider's journal of calls together with the log. A context that failed part way may still hold
// a session or a bound library, and Crypt_ErrorFinalize is what releases them.
class SessionTest : public zt::ExportTest {
 protected:
  static CK_SLOT_ID AddToken(zt::Scripted& p, const char* serial, const char* pin = "1234") {
    zt::TokenSetup setup;
    setup.label = "TOKEN";
    setup.serial = serial;
    setup.pin = pin;
    return p.AddToken(setup);
  }
  // The PIN is passed with its length and without the terminating NUL. The result is 0 on success;
  // otherwise the upper bits give the category and, where a provider call failed, the low bits
  // hold its return value.
  static zul::Result Login(zul::CryptContext* c, const char* pin = "1234") {
    return zul::Crypt_OpenSessionLogin(reinterpret_cast<const uint8_t*>(pin),
                                       static_cast<uint32_t>(std::strlen(pin)), c);
  }
  static int OccupiedPlaces() {
    int n = 0;
    // A place is free exactly when its SessionID is 0, so the comparison adds 1 for each one in
    // use.
    for (const zul::SessionPlace& p : zul::SessionTable.place) n += p.SessionID != 0;
    return n;
  }
};

TEST_F(SessionTest, OpensLogsInAndClosesOnTheFirstToken) {
  zt::Scripted& p = sp_;
  AddToken(p, "SN-0001");
  // A configuration reads path, hexadecimal algorithm ID, application and container, each ended by
  // "|". Where there are several, "!" separates them.
  Init(p.path() + "|10001|APP|OPER|");
  zul::CryptContext& c = zul::g_context;
  // Read before the login because the new session takes the counter's current value and the
  // counter then moves on.
  const uint32_t first_id = zul::g_session_counter;
  ASSERT_EQ(Login(&c), 0u);
  EXPECT_EQ(c.LoginID, 1u);
  EXPECT_EQ(c.SessionID, first_id);
  EXPECT_NE(c.session, 0u);
  EXPECT_STREQ(c.container_name, "OPER");
  EXPECT_STREQ(c.library_name, p.path().c_str());
  EXPECT_EQ(c.algorithm.word[0], 0x10001u);
  // The identity starts with the 16-byte serial number, blank-padded as PKCS#11 delivers it, and
  // the remaining 16 bytes must be zero. The copy of 16 bytes leaves out the literal's NUL.
  uint8_t identity[32] = {};
  std::memcpy(identity, "SN-0001         ", 16);
  EXPECT_EQ(std::memcmp(zul::SessionTable.place[0].identity, identity, 32), 0);
  // Read-write serial session, normal user.
  bool saw_open = false;
  for (const zt::Call& call : p.Journal()) {
    if (call.function == "C_OpenSession") {
      EXPECT_EQ(call.arg, CKF_RW_SESSION | CKF_SERIAL_SESSION);
      saw_open = true;
    }
    if (call.function == "C_Login") {
      EXPECT_EQ(call.arg, CKU_USER);
    }
  }
  // Without this check the loop above would also pass if the journal held no C_OpenSession at all.
  EXPECT_TRUE(saw_open);
  ASSERT_EQ(zul::Crypt_LogoutCloseSession(&c), 0u);
  EXPECT_EQ(c.SessionID, 0u);
  EXPECT_EQ(c.session, 0u);
  EXPECT_EQ(c.pFunctionList, nullptr);
  EXPECT_STREQ(c.container_name, "OPER");  // configuration stays in place
  EXPECT_EQ(OccupiedPlaces(), 0);
  // The counter is never reset.
  ASSERT_EQ(zul::Crypt_OpenSession(&c), 0u);
  EXPECT_EQ(c.SessionID, first_id + 1);
  EXPECT_EQ(c.LoginID, 0u);
  // Crypt_OpenSession does not log in, so its session is ended by Crypt_CloseSession and not by
  // Crypt_LogoutCloseSession.
  EXPECT_EQ(zul::Crypt_CloseSession(&c), 0u);
}

// A fault of the first provider moves the search on to the second, which
// holds a token: the fault leaves its log line naming the first provider,
// and the failing call is not made again.
TEST_F(SessionTest, AFaultOfTheFirstProviderMovesTheSearchOn) {
  const struct {
    const char* name;
    int first_tokens;      // tokens of the first provider
    const char* function;  // its call that fails, none for a provider without a token
    CK_ULONG nth;          // which call of it
    CK_RV rv;
    const char* who;  // the search: Crypt_OpenSessionLogin or Crypt_OpenSession
    zul::Result (*open)(zul::CryptContext*);
    zul::Result (*close)(zul::CryptContext*);
    const char* message;  // of the log line
  } cases[] = {
      {"provider without a token", 0, nullptr, 0, CKR_OK, "Crypt_OpenSessionLogin",
       [](zul::CryptContext* c) { return Login(c); }, zul::Crypt_LogoutCloseSession,
       "SlotCount = 0"},
      {"token information fails", 2, "C_GetTokenInfo", 1, CKR_FUNCTION_FAILED,
       "Crypt_OpenSessionLogin", [](zul::CryptContext* c) { return Login(c); },
       zul::Crypt_LogoutCloseSession, "C_GetTokenInfo 失败"},
      {"slot list fails", 1, "C_GetSlotList", 2, CKR_GENERAL_ERROR, "Crypt_OpenSession",
       zul::Crypt_OpenSession, zul::Crypt_CloseSession, "C_GetSlotList 失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zt::Scripted& a = Copy();
    zt::Scripted& b = sp_;
    b.Reset();
    for (int i = 0; i < c.first_tokens; ++i) AddToken(a, ("A" + std::to_string(i + 1)).c_str());
    AddToken(b, "B1");
    Init(a.path() + "|10001|APP|FIRST|!" + b.path() + "|10001|APP|SECOND|");
    if (c.function != nullptr) a.Fail(c.function, c.nth, c.rv);
    ASSERT_EQ(c.open(&zul::g_context), 0u);
    EXPECT_STREQ(zul::g_context.container_name, "SECOND");
    if (c.function != nullptr) {
      EXPECT_EQ(a.CallCount(c.function), c.nth);
    }
    EXPECT_EQ(Log().back(), zt::LogLine(c.who, a.path(), c.message, static_cast<uint32_t>(c.rv)));
    EXPECT_EQ(c.close(&zul::g_context), 0u);
    ZUL_DllFinalize();
  }
}

// The serial numbers kept in SessionTable tell the search which tokens are in use. The second
// login therefore takes SN-B, and the third finds no token left although both are still present.
TEST_F(SessionTest, ATokenWithASessionIsNotTakenAgain) {
  zt::Scripted& p = sp_;
  AddToken(p, "SN-A");
  AddToken(p, "SN-B");
  Init(p.path() + "|10001|APP|OPER|");
  zul::CryptContext second = {};
  ASSERT_EQ(Login(&zul::g_context), 0u);
  ASSERT_EQ(Login(&second), 0u);
  EXPECT_EQ(std::memcmp(zul::SessionTable.place[1].identity, "SN-B", 4), 0);
  // Both tokens have a session now: no card left.
  zul::CryptContext third = {};
  EXPECT_EQ(Login(&third), 0x100000u);
  EXPECT_EQ(third.pFunctionList, nullptr);
  // Closing place 0 moves place 1 into it.
  const uint32_t second_id = second.SessionID;
  ASSERT_EQ(zul::Crypt_LogoutCloseSession(&zul::g_context), 0u);
  EXPECT_EQ(zul::SessionTable.place[0].SessionID, second_id);
  EXPECT_EQ(std::memcmp(zul::SessionTable.place[0].identity, "SN-B", 4), 0);
  EXPECT_EQ(zul::SessionTable.place[1].SessionID, 0u);
  EXPECT_EQ(zul::SessionTable.place[1].identity[0], 0);
  // The session of this context has moved from place 1 to place 0. Closing still works because the
  // place is looked up by SessionID and the context does not depend on its index.
  ASSERT_EQ(zul::Crypt_LogoutCloseSession(&second), 0u);
  EXPECT_EQ(OccupiedPlaces(), 0);
}

TEST_F(SessionTest, FourPlacesAtMost) {
  zt::Scripted& p = sp_;
  // Five tokens for four places: the last login still has a free token, so its error must come
  // from the full table. With too few tokens it would be 0x100000 instead.
  for (const char* sn : {"S1", "S2", "S3", "S4", "S5"}) AddToken(p, sn);
  Init(p.path() + "|10001|APP|OPER|");
  zul::CryptContext c[5] = {};
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Login(&c[i]), 0u) << i;
  EXPECT_EQ(Login(&c[4]), 0x240000u);
  EXPECT_EQ(c[4].pFunctionList, nullptr);  // refused before any provider is bound
  for (int i = 0; i < 4; ++i) EXPECT_EQ(zul::Crypt_LogoutCloseSession(&c[i]), 0u);
}

// Unlike a provider that is empty or fails to list its slots, one that reports more than 256 slots
// ends the whole search with an error. The second provider has a usable token but is not even
// asked for its slots.
TEST_F(SessionTest, MoreThan256SlotsEndTheSearch) {
  zt::Scripted& a = Copy();
  zt::Scripted& b = sp_;
  AddToken(a, "A1");
  AddToken(b, "B1");
  a.ReportSlots(300);
  Init(a.path() + "|10001|APP|OPER|!" + b.path() + "|10001|APP|OPER|");
  EXPECT_EQ(Login(&zul::g_context), 0x7D0000u);
  EXPECT_EQ(Log().back(), zt::LogLine("Crypt_OpenSessionLogin", a.path(), "SlotCount > 256", 300));
  EXPECT_EQ(b.CallCount("C_GetSlotList"), 0u);
  // Cleanup has to work on a context whose search stopped before any session was opened, and it
  // must leave no library bound.
  EXPECT_EQ(zul::Crypt_ErrorFinalize(&zul::g_context), 0u);
  EXPECT_EQ(zul::g_context.pFunctionList, nullptr);
}

TEST_F(SessionTest, WrongPinFailsAndCleanupEmptiesTheContext) {
  zt::Scripted& p = sp_;
  const CK_SLOT_ID slot = AddToken(p, "SN-0001");
  Init(p.path() + "|10001|APP|OPER|");
  zul::CryptContext& c = zul::g_context;
  // 0x610000 is the category of a failed C_Login and 0xA0 is CKR_PIN_INCORRECT. The locked PIN
  // further down gives 0xA4 in the same category.
  EXPECT_EQ(Login(&c, "9999"), 0x6100A0u);
  EXPECT_EQ(Log().back(), zt::LogLine("Crypt_OpenSessionLogin", p.path(), "C_Login 失败", 0xA0));
  // The session is opened and entered in the table before the login is tried, so a wrong PIN
  // leaves both behind. Until cleanup runs, the token counts as in use.
  EXPECT_EQ(OccupiedPlaces(), 1);
  EXPECT_EQ(c.LoginID, 0u);
  ASSERT_EQ(zul::Crypt_ErrorFinalize(&c), 0u);
  EXPECT_EQ(c.session, 0u);
  EXPECT_EQ(c.SessionID, 0u);
  EXPECT_EQ(c.pFunctionList, nullptr);
  EXPECT_EQ(OccupiedPlaces(), 0);
  EXPECT_EQ(p.CallCount("C_CloseSession"), 1u);
  // A locked PIN has its own detail.
  p.SetPinLocked(slot, true);
  EXPECT_EQ(Login(&c), 0x6100A4u);
  EXPECT_EQ(zul::Crypt_ErrorFinalize(&c), 0u);
}

TEST_F(SessionTest, OpenSessionFailureIsReturnedWithItsCategory) {
  zt::Scripted& p = sp_;
  AddToken(p, "SN-0001");
  AddToken(p, "SN-0002");
  Init(p.path() + "|10001|APP|OPER|");
  // Too many sessions: a failure of the library's call, not of the token.
  p.Fail("C_OpenSession", 1, CKR_SESSION_COUNT);
  // 0x600000 marks a failed C_OpenSession and 0xB1 is CKR_SESSION_COUNT. The search stops here:
  // the second token is not tried, as the single C_OpenSession call shows. The library stays
  // bound, but no place in the table is taken.
  EXPECT_EQ(Login(&zul::g_context), 0x6000B1u);
  EXPECT_EQ(Log().back(),
            zt::LogLine("Crypt_OpenSessionLogin", p.path(), "C_OpenSession 失败", 0xB1));
  EXPECT_NE(zul::g_context.pFunctionList, nullptr);
  EXPECT_EQ(OccupiedPlaces(), 0);
  EXPECT_EQ(p.CallCount("C_OpenSession"), 1u);
}

// A token that cannot serve (empty, no user PIN, refusing a session for a
// reason of its own, or gone when its information is asked) is logged and
// passed over: the search goes on with the next slot of the same provider,
// then with the next provider.
TEST_F(SessionTest, TokensThatCannotServeArePassedOver) {
  const struct {
    const char* what;
    CK_FLAGS missing_flags;
    const char* function;  // the call that fails on that token, or null
    CK_RV rv;
    const char* line;
  } cases[] = {
      {"not initialised", CKF_TOKEN_INITIALIZED, nullptr, CKR_OK, "令牌未初始化"},
      {"no user PIN", CKF_USER_PIN_INITIALIZED, nullptr, CKR_OK, "用户PIN未初始化"},
      {"not recognised", 0, "C_OpenSession", CKR_TOKEN_NOT_RECOGNIZED, "C_OpenSession 失败"},
      {"not present", 0, "C_OpenSession", CKR_TOKEN_NOT_PRESENT, "C_OpenSession 失败"},
      {"device error", 0, "C_OpenSession", CKR_DEVICE_ERROR, "C_OpenSession 失败"},
      {"device removed", 0, "C_OpenSession", CKR_DEVICE_REMOVED, "C_OpenSession 失败"},
      {"info: not present", 0, "C_GetTokenInfo", CKR_TOKEN_NOT_PRESENT, "C_GetTokenInfo 失败"},
      {"info: device removed", 0, "C_GetTokenInfo", CKR_DEVICE_REMOVED, "C_GetTokenInfo 失败"},
      {"info: device error", 0, "C_GetTokenInfo", CKR_DEVICE_ERROR, "C_GetTokenInfo 失败"},
      {"info: slot gone", 0, "C_GetTokenInfo", CKR_SLOT_ID_INVALID, "C_GetTokenInfo 失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool next_provider : {false, true}) {
      SCOPED_TRACE(next_provider ? "next provider" : "next slot");
      zt::Scripted& a = Copy();
      zt::Scripted& b = Copy();
      zt::TokenSetup bad;
      bad.serial = "SN-BAD";
      bad.pin = "1234";
      bad.missing_flags = c.missing_flags;
      a.AddToken(bad);
      AddToken(next_provider ? b : a, "SN-GOOD");
      Init(a.path() + "|10001|APP|FIRST|!" + b.path() + "|10001|APP|SECOND|");
      if (c.function != nullptr) a.Fail(c.function, 1, c.rv);
      ASSERT_EQ(Login(&zul::g_context), 0u);
      EXPECT_EQ(std::memcmp(zul::SessionTable.place[0].identity, "SN-GOOD", 7), 0);
      EXPECT_STREQ(zul::g_context.library_name, (next_provider ? b : a).path().c_str());
      const std::vector<std::string> log = NewLog();
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log.front(), zt::LogLine("Crypt_OpenSessionLogin", a.path(), c.line,
                                         static_cast<uint32_t>(c.rv)));
      EXPECT_EQ(zul::Crypt_LogoutCloseSession(&zul::g_context), 0u);
      ZUL_DllFinalize();
    }
  }
}

// The second C_GetSlotList is given the whole list's room: a token that
// arrived since the count is listed instead of the provider failing.
TEST_F(SessionTest, ASlotListThatGrowsBetweenTheCallsIsRead) {
  zt::Scripted& p = sp_;
  AddToken(p, "SN-A");
  AddToken(p, "SN-B");
  Init(p.path() + "|10001|APP|OPER|");
  p.Misbehave(SP_MB_SLOT_LIST_GROWS);
  ASSERT_EQ(Login(&zul::g_context), 0u);
  const std::vector<zt::Call> lists = p.Calls("C_GetSlotList");
  ASSERT_EQ(lists.size(), 2u);
  // The count call reports one token although two are present. The second call offers room for 256
  // entries, the search's own limit, so the extra token fits and nothing is logged.
  EXPECT_EQ(lists[0].produced, 1u);
  EXPECT_EQ(lists[1].capacity, 256u);
  EXPECT_EQ(lists[1].produced, 2u);
  EXPECT_TRUE(NewLog().empty());
  EXPECT_EQ(zul::Crypt_LogoutCloseSession(&zul::g_context), 0u);
}

// Another component of the host has logged in to the token: C_Login answers
// CKR_USER_ALREADY_LOGGED_IN, the session counts as logged in, and neither
// the normal end nor the cleanup logs that other component out.
TEST_F(SessionTest, ALoginOfAnotherComponentIsUsedAndKept) {
  zt::Scripted& p = sp_;
  const CK_SLOT_ID slot = AddToken(p, "SN-0001");
  Init(p.path() + "|10001|APP|OPER|");
  CK_FUNCTION_LIST* f = p.functions();
  CK_SESSION_HANDLE other = 0;
  // The test plays the other component by calling the provider's function list directly. PKCS#11
  // shares the login state among all sessions an application has with a token, so this login also
  // covers sessions opened later through the context.
  ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &other), CKR_OK);
  std::string pin = "1234";
  ASSERT_EQ(f->C_Login(other, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(&pin[0]), 4), CKR_OK);
  for (bool cleanup : {false, true}) {
    SCOPED_TRACE(cleanup ? "cleanup" : "normal end");
    // Cleared for each round so that the C_Logout count below covers this round alone.
    p.ClearJournal();
    ASSERT_EQ(Login(&zul::g_context), 0u);
    EXPECT_EQ(zul::g_context.LoginID, 1u);
    EXPECT_EQ(p.Calls("C_Login").back().rv, CKR_USER_ALREADY_LOGGED_IN);
    EXPECT_EQ(cleanup ? zul::Crypt_ErrorFinalize(&zul::g_context)
                      : zul::Crypt_LogoutCloseSession(&zul::g_context),
              0u);
    EXPECT_EQ(p.Calls("C_Logout").size(), 0u);
    EXPECT_EQ(p.LoginState(slot), SP_LOGGED_IN_USER);
    EXPECT_EQ(p.Sessions(slot), 1u);  // the other component's
    ExpectContextReleased();
  }
  // A login of our own is still ended by us.
  ASSERT_EQ(f->C_Logout(other), CKR_OK);
  ASSERT_EQ(Login(&zul::g_context), 0u);
  EXPECT_EQ(zul::Crypt_LogoutCloseSession(&zul::g_context), 0u);
  // One C_Logout is the test's own call on the other session and one comes from
  // Crypt_LogoutCloseSession. The journal was last cleared in the cleanup round, which made none.
  EXPECT_EQ(p.Calls("C_Logout").size(), 2u);
  EXPECT_EQ(f->C_CloseSession(other), CKR_OK);
}

// A write-protected token refuses read-write sessions: reading and signing
// fall back to a read-only session, an open for writing fails as before.
TEST_F(SessionTest, AWriteProtectedTokenGetsAReadOnlySessionForReading) {
  zt::Scripted& p = sp_;
  zt::TokenSetup token;
  token.serial = "SN-RO";
  token.pin = "1234";
  token.write_protected = true;
  const CK_SLOT_ID slot = p.AddToken(token);
  // Only the signing call at the end needs this key; its label starts with the container name OPER
  // from the configuration.
  p.AddRsaPrivateKey(slot, "OPER&RSAKey2");
  p.SetRsaMode(SP_RSA_SCRIPTED);
  p.SetSignResult(zt::Bytes(128, 0x5A));
  Init(p.path() + "|10001|APP|OPER|");
  zul::CryptContext& c = zul::g_context;

  // Crypt_OpenSessionLogin counts as an open for writing, so it returns the refusal: 0x600000 plus
  // 0xE2, which is CKR_TOKEN_WRITE_PROTECTED.
  EXPECT_EQ(Login(&c), 0x6000E2u);
  EXPECT_EQ(Log().back(),
            zt::LogLine("Crypt_OpenSessionLogin", p.path(), "C_OpenSession 失败", 0xE2));
  EXPECT_EQ(zul::Crypt_ErrorFinalize(&c), 0u);

  p.ClearJournal();
  ASSERT_EQ(zul::Crypt_OpenSession(&c), 0u);
  const std::vector<zt::Call> opens = p.Calls("C_OpenSession");
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].rv, CKR_TOKEN_WRITE_PROTECTED);
  // The second attempt drops CKF_RW_SESSION and keeps CKF_SERIAL_SESSION, which PKCS#11 requires
  // on every open.
  EXPECT_EQ(opens[1].arg, CKF_SERIAL_SESSION);
  EXPECT_EQ(zul::Crypt_CloseSession(&c), 0u);

  char text[400];
  // Holds the room in the buffer on entry.
  uint32_t length = sizeof text;
  EXPECT_EQ(ZUL_AppSignData(1, "1234", reinterpret_cast<const uint8_t*>("abc"), 3, text, &length),
            0u);
  EXPECT_EQ(p.Calls("C_OpenSession").back().arg, CKF_SERIAL_SESSION);
  EXPECT_EQ(p.Calls("C_Login").back().rv, CKR_OK);
  // The signing call opens, logs in and closes by itself, so it must leave neither a session nor a
  // login on the token.
  EXPECT_EQ(p.Sessions(slot), 0u);
  EXPECT_EQ(p.LoginState(slot), SP_LOGGED_OUT);
}

TEST_F(SessionTest, ConflictsAndCloseChecks) {
  zt::Scripted& p = sp_;
  AddToken(p, "SN-0001");
  Init(p.path() + "|10001|APP|OPER|");
  // The contexts are filled by position, so a change to the member order of CryptContext alters
  // what these cases set. Each holds a contradictory leftover state that must be refused before
  // any provider is used; the function list at address 8 could not be called.
  struct Case {
    zul::CryptContext context;
    zul::Result open;
  } cases[] = {
      {{0, 0, 5, nullptr, {}, {}, {}, {}, {}, false}, 0x180000},
      {{1, 1, 0, reinterpret_cast<CK_FUNCTION_LIST*>(8), {}, {}, {}, {}, {}, false}, 0x160000},
      {{1, 1, 0, nullptr, {}, {}, {}, {}, {}, false}, 0x190000},
      {{0, 1, 0, nullptr, {}, {}, {}, {}, {}, false}, 0x170000},
  };
  for (Case& c : cases) EXPECT_EQ(Login(&c.context), c.open);
  zul::CryptContext empty = {};
  EXPECT_EQ(zul::Crypt_LogoutCloseSession(&empty), 0x140000u);
  ASSERT_EQ(Login(&zul::g_context), 0u);
  EXPECT_EQ(zul::Crypt_CloseSession(&zul::g_context), 0x150000u);
  // The close checks work on copies with one field altered, so the real context keeps its session
  // and can still be closed properly afterwards.
  zul::CryptContext copy = zul::g_context;
  copy.SessionID = 0;
  EXPECT_EQ(zul::Crypt_LogoutCloseSession(&copy), 0x130000u);
  copy = zul::g_context;
  copy.pFunctionList = nullptr;
  EXPECT_EQ(zul::Crypt_LogoutCloseSession(&copy), 0x120000u);
  copy = zul::g_context;
  copy.SessionID = 0x7FFFFFFF;  // not in the table
  // The same code as for a full table: in both cases no suitable place was found.
  EXPECT_EQ(zul::Crypt_LogoutCloseSession(&copy), 0x240000u);
  ASSERT_EQ(zul::Crypt_LogoutCloseSession(&zul::g_context), 0u);
  ASSERT_EQ(zul::Crypt_OpenSession(&zul::g_context), 0u);
  // The mirror of the earlier check: a session without a login is refused here, just as
  // Crypt_CloseSession refuses one with a login. Both return 0x150000 and leave the session open.
  EXPECT_EQ(zul::Crypt_LogoutCloseSession(&zul::g_context), 0x150000u);
  EXPECT_EQ(zul::Crypt_CloseSession(&zul::g_context), 0u);
}

// A failed logout is followed by the close, which ends the login with the
// token's last session: the logout's code is the answer, and a line says
// that the session was closed.
TEST_F(SessionTest, AFailedLogoutStillClosesTheSession) {
  zt::Scripted& p = sp_;
  const CK_SLOT_ID slot = AddToken(p, "SN-0001");
  Init(p.path() + "|10001|APP|OPER|");
  zul::CryptContext& c = zul::g_context;
  ASSERT_EQ(Login(&c), 0u);
  p.Fail("C_Logout", 1, CKR_FUNCTION_FAILED);
  EXPECT_EQ(zul::Crypt_LogoutCloseSession(&c), 0x620006u);
  EXPECT_EQ(NewLog(),
            std::vector<std::string>(
                {zt::LogLine("Crypt_LogoutCloseSession", p.path(), "C_Logout 失败", 0x6),
                 zt::LogLine("Crypt_LogoutCloseSession", p.path(), "C_Logout 失败后已关闭会话")}));
  EXPECT_EQ(p.Sessions(slot), 0u);
  EXPECT_EQ(p.LoginState(slot), SP_LOGGED_OUT);
  EXPECT_EQ(c.session, 0u);
  EXPECT_EQ(c.LoginID, 0u);
  EXPECT_EQ(OccupiedPlaces(), 0);
  // The context is free for the next open at once.
  ASSERT_EQ(Login(&c), 0u);
  EXPECT_EQ(zul::Crypt_LogoutCloseSession(&c), 0u);
}

// When the close fails as well the context keeps the session and its login
// mark: the next cleanup logs out and closes.
TEST_F(SessionTest, FailedLogoutAndCloseKeepTheSessionForCleanup) {
  zt::Scripted& p = sp_;
  const CK_SLOT_ID slot = AddToken(p, "SN-0001");
  Init(p.path() + "|10001|APP|OPER|");
  zul::CryptContext& c = zul::g_context;
  ASSERT_EQ(Login(&c), 0u);
  p.Fail("C_Logout", 1, CKR_FUNCTION_FAILED);
  p.Fail("C_CloseSession", 1, CKR_GENERAL_ERROR);
  EXPECT_EQ(zul::Crypt_LogoutCloseSession(&c), 0x620006u);
  EXPECT_EQ(c.LoginID, 1u);
  EXPECT_EQ(NewLog(),
            std::vector<std::string>(
                {zt::LogLine("Crypt_LogoutCloseSession", p.path(), "C_Logout 失败", 0x6),
                 zt::LogLine("Crypt_LogoutCloseSession", p.path(), "C_CloseSession 失败", 0x5)}));
  EXPECT_EQ(p.Sessions(slot), 1u);
  p.Fail("C_CloseSession", 1, CKR_GENERAL_ERROR);
  EXPECT_EQ(zul::Crypt_ErrorFinalize(&c), 0x630005u);
  EXPECT_EQ(c.LoginID, 0u);
  EXPECT_EQ(Log().back(), zt::LogLine("Crypt_ErrorFinalize", p.path(), "C_CloseSession 失败", 0x5));
  EXPECT_EQ(zul::Crypt_ErrorFinalize(&c), 0u);
  EXPECT_EQ(OccupiedPlaces(), 0);
  EXPECT_EQ(p.Sessions(slot), 0u);
}

// A provider the host initialised is never finalised by the library: a
// session whose logout keeps failing must still be closed by
// ZUL_DllFinalize, or the token stays logged in for every session of the
// host.
TEST_F(SessionTest, FinaliseClosesASessionWhoseLogoutFails) {
  zt::Scripted& p = sp_;
  const CK_SLOT_ID slot = AddToken(p, "SN-0001");
  ASSERT_EQ(p.functions()->C_Initialize(nullptr), CKR_OK);
  Init(p.path() + "|10001|APP|OPER|");
  zul::CryptContext& c = zul::g_context;
  ASSERT_EQ(Login(&c), 0u);
  p.FailFrom("C_Logout", 1, CKR_FUNCTION_FAILED);
  p.Fail("C_CloseSession", 1, CKR_GENERAL_ERROR);
  EXPECT_EQ(zul::Crypt_LogoutCloseSession(&c), 0x620006u);
  ASSERT_EQ(p.Sessions(slot), 1u);
  EXPECT_EQ(ZUL_DllFinalize(), 0u);
  EXPECT_TRUE(p.Initialized());
  EXPECT_EQ(p.Sessions(slot), 0u);
  EXPECT_EQ(p.LoginState(slot), SP_LOGGED_OUT);
  const std::vector<std::string> log = Log();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      zt::LogLine("Crypt_ErrorFinalize", p.path(), "C_Logout 失败后已关闭会话")),
            log.end());
  EXPECT_EQ(p.functions()->C_Finalize(nullptr), CKR_OK);
}

// An open that finds the session an earlier failure left ends it first and
// then does its own work.
TEST_F(SessionTest, AnOpenEndsASessionLeftByAnEarlierFailure) {
  zt::Scripted& p = sp_;
  const CK_SLOT_ID slot = AddToken(p, "SN-0001");
  Init(p.path() + "|10001|APP|OPER|");
  zul::CryptContext& c = zul::g_context;
  for (bool login : {true, false}) {
    SCOPED_TRACE(login ? "login" : "no login");
    ASSERT_EQ(login ? Login(&c) : zul::Crypt_OpenSession(&c), 0u);
    p.Fail("C_CloseSession", 1, CKR_GENERAL_ERROR);
    EXPECT_NE(login ? zul::Crypt_LogoutCloseSession(&c) : zul::Crypt_CloseSession(&c), 0u);
    ASSERT_NE(c.session, 0u);
    EXPECT_EQ(Login(&c), 0u);
    EXPECT_EQ(p.Sessions(slot), 1u);
    EXPECT_EQ(OccupiedPlaces(), 1);
    EXPECT_EQ(zul::Crypt_LogoutCloseSession(&c), 0u);
    EXPECT_EQ(p.Sessions(slot), 0u);
  }
}

TEST_F(SessionTest, ErrorFinalizeOnAnEmptyContextCallsNothing) {
  zt::Scripted& p = sp_;
  Init(p.path() + "|10001|APP|OPER|");
  // Drops whatever Init called, so the journal shows only what the cleanup does.
  p.ClearJournal();
  zul::CryptContext empty = {};
  EXPECT_EQ(zul::Crypt_ErrorFinalize(&empty), 0u);
  EXPECT_EQ(p.Journal().size(), 0u);
}

TEST_F(SessionTest, TheSelectionPicksAConfigurationOfTheRun) {
  zt::Scripted& p = sp_;
  AddToken(p, "SN-0001");
  AddToken(p, "SN-0002");
  // Both configurations name the same library and so form one run. The token is found through that
  // library first, and SelectedAlgorithm then decides which configuration fills the context.
  Init(p.path() + "|10001|APP1|FIRST|!" + p.path() + "|20002|APP2|SECOND|");
  zul::SelectedAlgorithm = 2;
  ASSERT_EQ(Login(&zul::g_context), 0u);
  EXPECT_EQ(zul::g_context.algorithm.word[0], 0x20002u);
  EXPECT_EQ(zul::g_context.algorithm.word[1], 0x8000000Bu);
  EXPECT_STREQ(zul::g_context.container_name, "SECOND");
  EXPECT_STREQ(zul::g_context.application_name, "APP2");
  EXPECT_STREQ(zul::g_context.library_name, p.path().c_str());
  // No configuration answers algorithm 3: the session stays for cleanup.
  zul::SelectedAlgorithm = 3;
  zul::CryptContext other = {};
  EXPECT_EQ(Login(&other), 0x390000u);
  // The selection is made after the session is opened. A failed selection therefore leaves a
  // session and a second occupied place, which only Crypt_ErrorFinalize gives back; the first
  // session is not affected.
  EXPECT_NE(other.session, 0u);
  EXPECT_EQ(OccupiedPlaces(), 2);
  EXPECT_EQ(zul::Crypt_ErrorFinalize(&other), 0u);
  EXPECT_EQ(OccupiedPlaces(), 1);
}

}  // namespace
