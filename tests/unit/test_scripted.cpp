// The scripted provider itself, driven through its function list as the
// library drives it, with its control table checked against what it did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "crypto/bignum.h"
#include "crypto/digest.h"
#include "platform/platform.h"
#include "rsa_vectors.h"
#include "scripted.h"

namespace {

using zt::Attr;
using zt::Bytes;
using zt::FromHex;

// Both flags are needed: C_OpenSession answers CKR_SESSION_PARALLEL_NOT_SUPPORTED when
// CKF_SERIAL_SESSION is missing.
const CK_FLAGS kRwSerial = CKF_RW_SESSION | CKF_SERIAL_SESSION;

// gtest builds a new fixture object for each test, and the provider starts out not initialised. A
// test therefore calls Init or OpenOne before anything that needs Cryptoki, and TearDown finalises
// whatever it leaves running.
class ScriptedTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test goes on to call through a null
  // f.
  void SetUp() override {
    ASSERT_TRUE(sp.ok());
    f = sp.functions();
  }

  // ASSERT_EQ returns only from this helper, so a test that calls it runs on even after
  // C_Initialize has failed.
  void Init() { ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK); }

  // Initialised, one token, one read-write session.
  CK_SESSION_HANDLE OpenOne(const zt::TokenSpec& spec = zt::TokenSpec()) {
    // Every call of OpenOne initialises the provider itself, so a test that has already called
    // Init must not use it: the second C_Initialize would answer CKR_CRYPTOKI_ALREADY_INITIALIZED.
    Init();
    slot = sp.AddToken(spec);
    CK_SESSION_HANDLE h = CK_INVALID_HANDLE;
    // The ASSERT macros work only in functions that return void, so this is an EXPECT. If opening
    // fails the test continues with CK_INVALID_HANDLE.
    EXPECT_EQ(f->C_OpenSession(slot, kRwSerial, nullptr, nullptr, &h), CKR_OK);
    return h;
  }

  // Returns the code instead of checking it, because many tests expect a refusal. The length is
  // passed beside the pointer and counts no terminating zero. The const_cast is there because the
  // Cryptoki prototype takes a non-const pointer.
  CK_RV Login(CK_SESSION_HANDLE h, const std::string& pin) {
    return f->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data())),
                      pin.size());
  }

  // Runs a whole search and closes it again, since a search left open would make the next
  // C_FindObjectsInit answer CKR_OPERATION_ACTIVE. It asks for one batch of ten, so an eleventh
  // match would be dropped without notice; a test with more objects must call the functions
  // itself.
  std::vector<CK_OBJECT_HANDLE> FindAll(CK_SESSION_HANDLE h, const zt::Template& t) {
    // The raw entries point into the values held by t and copy nothing, so t has to stay alive and
    // unchanged until the search has been started.
    std::vector<CK_ATTRIBUTE> raw;
    for (const Attr& a : t)
      raw.push_back({a.type, const_cast<uint8_t*>(a.value.data()), (CK_ULONG)a.value.size()});
    std::vector<CK_OBJECT_HANDLE> out;
    EXPECT_EQ(f->C_FindObjectsInit(h, raw.data(), raw.size()), CKR_OK);
    CK_OBJECT_HANDLE found[10];
    // Starts at zero so that a C_FindObjects call that fails without writing it gives an empty
    // result, not handles read from the uninitialised array.
    CK_ULONG n = 0;
    EXPECT_EQ(f->C_FindObjects(h, found, 10, &n), CKR_OK);
    out.assign(found, found + n);
    EXPECT_EQ(f->C_FindObjectsFinal(h), CKR_OK);
    return out;
  }

  // Passes out on unchanged, null included, so that a test can check how the provider treats a
  // missing result pointer.
  CK_RV Create(CK_SESSION_HANDLE h, const zt::Template& t, CK_OBJECT_HANDLE* out) {
    std::vector<CK_ATTRIBUTE> raw;
    for (const Attr& a : t)
      raw.push_back({a.type, const_cast<uint8_t*>(a.value.data()), (CK_ULONG)a.value.size()});
    return f->C_CreateObject(h, raw.data(), raw.size(), out);
  }

  // gtest runs this even after a failed assertion. The ok() test comes first so that a provider
  // that did not load is not asked for its state, and the second test keeps C_Finalize away from
  // tests that ended uninitialised.
  void TearDown() override {
    if (sp.ok() && sp.Initialized()) f->C_Finalize(nullptr);
  }

  zt::Scripted sp;
  CK_FUNCTION_LIST* f = nullptr;
  // Set only by OpenOne, to the token it adds. Tests that call Init themselves keep their slot IDs
  // in locals and leave this at 0.
  CK_SLOT_ID slot = 0;
};

// --- loading ------------------------------------------------------------------

TEST_F(ScriptedTest, ExportsAFullFunctionListSharedByEveryLoader) {
  EXPECT_EQ(f->version.major, 2);
  EXPECT_EQ(f->version.minor, 40);
  // Every one of the 68 entry points is filled in.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&f->C_Initialize);
  // The walk starts at the address of C_Initialize, the first member after the version, so the
  // version and any padding behind it are skipped. It relies on the entries lying next to each
  // other and on a function pointer being as wide as a void pointer.
  for (int i = 0; i < 68; ++i) {
    void* entry = nullptr;
    // The bytes are copied out because reading a function pointer through a void pointer lvalue
    // would break the aliasing rules.
    memcpy(&entry, p + i * sizeof(void*), sizeof(void*));
    EXPECT_NE(entry, nullptr) << "entry " << i;
  }
  // A second load by the same path is the same instance: same list, same state.
  void* again = zul::platform::LoadModule(ZUL_TEST_PROVIDER);
  // This must be fatal, as the symbol lookup below needs a loaded module.
  ASSERT_NE(again, nullptr);
  auto get =
      reinterpret_cast<CK_C_GetFunctionList>(zul::platform::FindSymbol(again, "C_GetFunctionList"));
  ASSERT_NE(get, nullptr);
  CK_FUNCTION_LIST* other = nullptr;
  ASSERT_EQ(get(&other), CKR_OK);
  EXPECT_EQ(other, f);
  // Initialising through the second list and then asking sp shows that the state is shared too,
  // not just the address of the list.
  EXPECT_EQ(other->C_Initialize(nullptr), CKR_OK);
  EXPECT_TRUE(sp.Initialized());
  EXPECT_EQ(get(nullptr), CKR_ARGUMENTS_BAD);
  // Gives up only the load made in this test. The fixture still holds its own, which is why the
  // call count can be read on the next line.
  zul::platform::ReleaseModule(again);
  // The refused call counts as well: get(&other) and get(nullptr) make 2.
  EXPECT_EQ(sp.CallCount("C_GetFunctionList"), 2u);

  void* nolist = zul::platform::LoadModule(ZUL_TEST_NOLIST_PROVIDER);
  ASSERT_NE(nolist, nullptr);
  // A module can load and still lack the export. The lookup then has to answer null, which a
  // loader must test before it calls.
  EXPECT_EQ(zul::platform::FindSymbol(nolist, "C_GetFunctionList"), nullptr);
  zul::platform::ReleaseModule(nolist);
}

// Copies of the module are providers of their own.
TEST_F(ScriptedTest, CopiesAreSeparateInstances) {
  zt::TempDir dir;
  // Declared after dir, so it is destroyed before it, and the copied module's file outlives its
  // user.
  zt::Scripted second(zt::CopyProvider(dir.path(), "second_p11.mod"));
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second.functions(), f);
  Init();
  // The fixture's provider was initialised just above, so a false here means the copy has state of
  // its own.
  EXPECT_FALSE(second.Initialized());
  EXPECT_EQ(second.functions()->C_Initialize(nullptr), CKR_OK);
  second.AddToken();
  // Starts at 9 so that the 0 expected below can only come from the call having written it.
  CK_ULONG count = 9;
  ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
  EXPECT_EQ(count, 0u);
  // The call went through f, so it may appear only in the counters of the first provider.
  EXPECT_EQ(second.CallCount("C_GetSlotList"), 0u);
  // TearDown finalises sp alone, so the copy has to be finalised here.
  EXPECT_EQ(second.functions()->C_Finalize(nullptr), CKR_OK);
}

// --- initialisation -------------------------------------------------------------

TEST_F(ScriptedTest, InitialiseAndFinaliseState) {
  CK_ULONG count = 0;
  CK_SLOT_INFO slot_info;
  CK_SESSION_HANDLE h;
  EXPECT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(f->C_GetSlotInfo(0, &slot_info), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(f->C_OpenSession(0, kRwSerial, nullptr, nullptr, &h), CKR_CRYPTOKI_NOT_INITIALIZED);
  // The session handle and the pointers are useless here on purpose. Getting the not-initialised
  // code shows that this check comes before the checks of the arguments, and the same holds for
  // the null pointers given to C_WaitForSlotEvent.
  EXPECT_EQ(f->C_Sign(1, nullptr, 0, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(f->C_WaitForSlotEvent(0, nullptr, nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(f->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);

  EXPECT_EQ(f->C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(f->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
  // Pins the number behind the name, since callers across the module boundary see only the value.
  EXPECT_EQ(CKR_CRYPTOKI_ALREADY_INITIALIZED, 0x191u);
  CK_INFO info;
  EXPECT_EQ(f->C_GetInfo(&info), CKR_OK);
  EXPECT_EQ(info.cryptokiVersion.major, 2);
  // The argument of C_Finalize is reserved and must be null. The refused call leaves the provider
  // running, as the successful one after it shows.
  EXPECT_EQ(f->C_Finalize(reinterpret_cast<CK_VOID_PTR>(&info)), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
  EXPECT_FALSE(sp.Initialized());

  // Arguments: reserved must be null, the mutex functions all or none.
  CK_C_INITIALIZE_ARGS args{};
  // Any non-null pointer would do here; the structure's own address is simply at hand.
  args.pReserved = &args;
  EXPECT_EQ(f->C_Initialize(&args), CKR_ARGUMENTS_BAD);
  args.pReserved = nullptr;
  // One of the four mutex callbacks is set and three are null, which is neither of the two
  // permitted forms.
  args.LockMutex = [](CK_VOID_PTR) -> CK_RV { return CKR_OK; };
  EXPECT_EQ(f->C_Initialize(&args), CKR_ARGUMENTS_BAD);
  args.LockMutex = nullptr;
  // With no callbacks and only the locking flag, the structure is valid, so this call succeeds and
  // leaves the provider initialised for TearDown.
  args.flags = CKF_OS_LOCKING_OK;
  EXPECT_EQ(f->C_Initialize(&args), CKR_OK);

  // Refused calls are counted too. The five are success, already initialised, two bad arguments
  // and success; the three C_Finalize calls are not initialised, bad argument and success.
  EXPECT_EQ(sp.CallCount("C_Initialize"), 5u);
  EXPECT_EQ(sp.CallCount("C_Finalize"), 3u);
  std::vector<zt::Call> inits = sp.Calls("C_Initialize");
  ASSERT_EQ(inits.size(), 5u);
  EXPECT_EQ(inits[0].arg, 0u);  // null argument
  // For C_Initialize the journal's arg tells whether an argument structure was passed: 0 for null,
  // 1 for the structure with the locking flag.
  EXPECT_EQ(inits[4].arg, 1u);
  EXPECT_EQ(inits[1].rv, CKR_CRYPTOKI_ALREADY_INITIALIZED);
}

// Sessions and the login belong to one run between C_Initialize and C_Finalize, while tokens and
// their objects belong to the scripted hardware and live on until Reset.
TEST_F(ScriptedTest, FinaliseEndsSessionsButKeepsTokensAndObjects) {
  CK_SESSION_HANDLE h = OpenOne();
  ASSERT_EQ(Login(h, "123456"), CKR_OK);
  CK_OBJECT_HANDLE cert = sp.AddCertificate(slot, "Cert2", Bytes{0x30, 0x00});
  EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
  EXPECT_EQ(sp.Sessions(slot), 0u);
  EXPECT_EQ(sp.LoginState(slot), SP_LOGGED_OUT);
  Init();
  // The handle from the first run must stay dead after the second C_Initialize; a provider that
  // began counting handles afresh could bring it back to life.
  EXPECT_EQ(f->C_CloseSession(h), CKR_SESSION_HANDLE_INVALID);
  EXPECT_TRUE(sp.Exists(cert));
}

// --- slots and tokens -------------------------------------------------------------

TEST_F(ScriptedTest, SlotListCountsQueriesAndSparseIds) {
  Init();
  zt::TokenSpec absent;
  absent.present = false;
  CK_SLOT_ID a = sp.AddToken();
  // The empty slot is added between the two filled ones, so the list of present tokens has to skip
  // an entry in the middle and not just stop early.
  CK_SLOT_ID gone = sp.AddToken(absent);
  CK_SLOT_ID b = sp.AddToken();

  CK_ULONG count = 0;
  ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
  EXPECT_EQ(count, 3u);

  CK_SLOT_ID list[4] = {};
  count = 1;
  // Room for one ID while two are present. The call fails but still writes the needed number back,
  // so a caller can enlarge its array and ask again.
  EXPECT_EQ(f->C_GetSlotList(CK_TRUE, list, &count), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 2u);
  count = 4;
  ASSERT_EQ(f->C_GetSlotList(CK_TRUE, list, &count), CKR_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(list[0], a);
  EXPECT_EQ(list[1], b);
  // IDs are not positions: a caller that uses indexes fails.
  EXPECT_NE(a, 0u);
  // The value a + 1 is not the empty slot's ID either: C_GetSlotInfo accepts gone and refuses a +
  // 1 further down.
  EXPECT_NE(b, a + 1);
  EXPECT_EQ(f->C_GetSlotList(CK_TRUE, list, nullptr), CKR_ARGUMENTS_BAD);

  CK_SLOT_INFO si;
  // A slot without a token is still a valid slot. It answers, with the presence flag clear,
  // whereas an unknown ID is an error.
  ASSERT_EQ(f->C_GetSlotInfo(gone, &si), CKR_OK);
  EXPECT_EQ(si.flags & CKF_TOKEN_PRESENT, 0u);
  ASSERT_EQ(f->C_GetSlotInfo(a, &si), CKR_OK);
  EXPECT_NE(si.flags & CKF_TOKEN_PRESENT, 0u);
  EXPECT_EQ(f->C_GetSlotInfo(a + 1, &si), CKR_SLOT_ID_INVALID);

  // A token taken out disappears from the present list and ends its sessions.
  CK_SESSION_HANDLE h;
  ASSERT_EQ(f->C_OpenSession(b, kRwSerial, nullptr, nullptr, &h), CKR_OK);
  // Removing the token closes the session opened just above without any Cryptoki call from the
  // application.
  sp.SetTokenPresent(b, false);
  EXPECT_EQ(sp.Sessions(b), 0u);
  ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
  EXPECT_EQ(count, 1u);
}

// ReportSlots changes only what C_GetSlotList claims. The real slots come first in the list, and
// the made-up IDs behind them are not backed by a slot, so using one of them fails.
TEST_F(ScriptedTest, ReportedSlotCountOverridesTheList) {
  Init();
  CK_SLOT_ID real = sp.AddToken();
  sp.ReportSlots(300);
  CK_ULONG count = 0;
  ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
  EXPECT_EQ(count, 300u);
  // A buffer of 256 is too short for the claimed 300, so the call must refuse it and report 300;
  // only a buffer of the full size gets the list.
  std::vector<CK_SLOT_ID> list(256);
  count = 256;
  EXPECT_EQ(f->C_GetSlotList(CK_TRUE, list.data(), &count), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 300u);
  list.resize(300);
  ASSERT_EQ(f->C_GetSlotList(CK_TRUE, list.data(), &count), CKR_OK);
  EXPECT_EQ(list[0], real);
  CK_TOKEN_INFO info;
  EXPECT_EQ(f->C_GetTokenInfo(list[1], &info), CKR_SLOT_ID_INVALID);
  EXPECT_EQ(f->C_GetTokenInfo(list[0], &info), CKR_OK);

  sp.ReportSlots(0);
  ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
  EXPECT_EQ(count, 0u);
  // Zero is a real override that claims there are no slots, so switching the override off needs
  // this separate value. The count then returns to the one token added above.
  sp.ReportSlots(SP_REAL_SLOT_COUNT);
  ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
  EXPECT_EQ(count, 1u);
}

TEST_F(ScriptedTest, TokenInfoIsBlankPadded) {
  Init();
  zt::TokenSpec spec;
  spec.label = "OPER&Label";
  spec.serial = "12345678";
  CK_SLOT_ID s = sp.AddToken(spec);
  CK_TOKEN_INFO info;
  // Filled with a pattern so that bytes the provider fails to write cannot pass for blanks or
  // zeros.
  memset(&info, 0xEE, sizeof info);
  ASSERT_EQ(f->C_GetTokenInfo(s, &info), CKR_OK);
  // The Cryptoki text fields have a fixed width and no terminating zero, so the length is given
  // explicitly: 10 characters and 22 blanks make 32. The serial number has 8 and 8 to make 16.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.label), 32),
            "OPER&Label                      ");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.serialNumber), 16), "12345678        ");
  EXPECT_EQ(info.flags & CKF_USER_PIN_LOCKED, 0u);
  EXPECT_NE(info.flags & CKF_TOKEN_INITIALIZED, 0u);

  // All 32 and 16 bytes are the token's own; one more is refused.
  const std::string label32(32, 'A'), serial16(16, '9');
  // Goes to the control table directly because a refused specification has to be seen as
  // SP_BAD_SLOT. The structure only points at label32 and serial16, which must outlive the AddSlot
  // calls.
  SP_TokenSpec raw{};
  raw.label = reinterpret_cast<const CK_BYTE*>(label32.data());
  raw.label_length = 32;
  raw.serial = reinterpret_cast<const CK_BYTE*>(serial16.data());
  raw.serial_length = 16;
  raw.token_present = CK_TRUE;
  CK_SLOT_ID full = sp.control().AddSlot(&raw);
  ASSERT_NE(full, SP_BAD_SLOT);
  ASSERT_EQ(f->C_GetTokenInfo(full, &info), CKR_OK);
  // A full field leaves no room for padding or a zero, so exactly 32 bytes are compared and
  // nothing after them is touched.
  EXPECT_EQ(memcmp(info.label, label32.data(), 32), 0);
  EXPECT_EQ(memcmp(info.serialNumber, serial16.data(), 16), 0);
  raw.label_length = 33;
  EXPECT_EQ(sp.control().AddSlot(&raw), SP_BAD_SLOT);
  // Put back to the valid 32, so that the serial length is the only reason left for the second
  // refusal.
  raw.label_length = 32;
  raw.serial_length = 17;
  EXPECT_EQ(sp.control().AddSlot(&raw), SP_BAD_SLOT);

  // Locks the PIN from the outside, without any failed login, and the token flags must follow at
  // once.
  sp.SetPinLocked(s, true);
  ASSERT_EQ(f->C_GetTokenInfo(s, &info), CKR_OK);
  EXPECT_NE(info.flags & CKF_USER_PIN_LOCKED, 0u);

  spec.present = false;
  CK_SLOT_ID empty = sp.AddToken(spec);
  // An empty slot and an unknown slot give different codes, so a caller can tell a missing token
  // from a wrong ID.
  EXPECT_EQ(f->C_GetTokenInfo(empty, &info), CKR_TOKEN_NOT_PRESENT);
  EXPECT_EQ(f->C_GetTokenInfo(empty + 1000, &info), CKR_SLOT_ID_INVALID);
}

// --- sessions and login -------------------------------------------------------------

TEST_F(ScriptedTest, SessionAndLoginStateErrors) {
  CK_SESSION_HANDLE h = OpenOne();
  CK_SESSION_HANDLE other;
  // Only the serial flag is missing; the slot and the result pointer are good.
  EXPECT_EQ(f->C_OpenSession(slot, CKF_RW_SESSION, nullptr, nullptr, &other),
            CKR_SESSION_PARALLEL_NOT_SUPPORTED);
  EXPECT_EQ(f->C_OpenSession(slot + 1, kRwSerial, nullptr, nullptr, &other), CKR_SLOT_ID_INVALID);
  EXPECT_EQ(f->C_OpenSession(slot, kRwSerial, nullptr, nullptr, nullptr), CKR_ARGUMENTS_BAD);

  CK_SESSION_INFO si;
  ASSERT_EQ(f->C_GetSessionInfo(h, &si), CKR_OK);
  EXPECT_EQ(si.state, CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(si.slotID, slot);

  EXPECT_EQ(f->C_Logout(h), CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(Login(h, "654321"), CKR_PIN_INCORRECT);
  // The first five digits of the right PIN. A comparison that stopped at the end of the shorter
  // string would let it in.
  EXPECT_EQ(Login(h, "12345"), CKR_PIN_INCORRECT);
  EXPECT_EQ(Login(h, "123456"), CKR_OK);
  EXPECT_EQ(Login(h, "123456"), CKR_USER_ALREADY_LOGGED_IN);
  // The PIN is null here and in the next call, so both are refused on other grounds first. With
  // the user logged in, the unknown type 7 still gives the type error, so the type is checked
  // before the login state.
  EXPECT_EQ(f->C_Login(h, CKU_SO, nullptr, 0), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
  EXPECT_EQ(f->C_Login(h, 7, nullptr, 0), CKR_USER_TYPE_INVALID);
  ASSERT_EQ(f->C_GetSessionInfo(h, &si), CKR_OK);
  EXPECT_EQ(si.state, CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(sp.LoginState(slot), SP_LOGGED_IN_USER);
  // Logging out keeps the session open, which is why the same handle can be used for the second
  // C_Logout and for the login below.
  EXPECT_EQ(f->C_Logout(h), CKR_OK);
  EXPECT_EQ(f->C_Logout(h), CKR_USER_NOT_LOGGED_IN);

  // Closing the token's last session ends its login.
  ASSERT_EQ(Login(h, "123456"), CKR_OK);
  EXPECT_EQ(f->C_CloseSession(h), CKR_OK);
  EXPECT_EQ(f->C_CloseSession(h), CKR_SESSION_HANDLE_INVALID);
  // A closed handle is reported as such and not as a missing login, so the handle is checked
  // before the login state.
  EXPECT_EQ(f->C_Logout(h), CKR_SESSION_HANDLE_INVALID);
  EXPECT_EQ(sp.LoginState(slot), SP_LOGGED_OUT);
  EXPECT_EQ(sp.Sessions(slot), 0u);

  // Session handles are never reused.
  CK_SESSION_HANDLE next;
  ASSERT_EQ(f->C_OpenSession(slot, kRwSerial, nullptr, nullptr, &next), CKR_OK);
  EXPECT_NE(next, h);
  // Takes a slot, not a session, and closes whatever is open on it.
  EXPECT_EQ(f->C_CloseAllSessions(slot), CKR_OK);
  EXPECT_EQ(sp.Sessions(slot), 0u);
}

TEST_F(ScriptedTest, LockedPinAndTriesThatLockIt) {
  zt::TokenSpec spec;
  spec.locked = true;
  CK_SESSION_HANDLE h = OpenOne(spec);
  // The PIN is correct, so the refusal comes from the lock alone.
  EXPECT_EQ(Login(h, "123456"), CKR_PIN_LOCKED);
  EXPECT_EQ(CKR_PIN_LOCKED, 0xA4u);
  sp.SetPinLocked(slot, false);
  EXPECT_EQ(Login(h, "123456"), CKR_OK);

  zt::TokenSpec limited;
  // With a limit of 2 the counter goes 1 for the first wrong PIN, 0 after the good one, then 1 and
  // 2. The try that reaches the limit still answers incorrect; the lock shows from the next call
  // on, even for the right PIN. Without the reset, the last wrong PIN would already have met the
  // lock.
  limited.max_pin_tries = 2;
  CK_SLOT_ID s2 = sp.AddToken(limited);
  CK_SESSION_HANDLE h2;
  ASSERT_EQ(f->C_OpenSession(s2, kRwSerial, nullptr, nullptr, &h2), CKR_OK);
  EXPECT_EQ(Login(h2, "0"), CKR_PIN_INCORRECT);
  EXPECT_EQ(Login(h2, "123456"), CKR_OK);  // a good PIN resets the count
  ASSERT_EQ(f->C_Logout(h2), CKR_OK);
  EXPECT_EQ(Login(h2, "0"), CKR_PIN_INCORRECT);
  EXPECT_EQ(Login(h2, "1"), CKR_PIN_INCORRECT);
  EXPECT_EQ(Login(h2, "123456"), CKR_PIN_LOCKED);
}

// A security officer login and a read-only session exclude each other on one token, and both
// orders are tried: first the session is open and the login is refused, then the login stands and
// the session is refused.
TEST_F(ScriptedTest, SecurityOfficerLogin) {
  zt::TokenSpec spec;
  spec.has_so_pin = true;
  spec.so_pin = "so-pin";
  CK_SESSION_HANDLE h = OpenOne(spec);
  CK_SESSION_HANDLE ro;
  ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &ro), CKR_OK);
  // An array of characters and not a string literal, so sizeof gives the six bytes of the PIN
  // without a terminating zero.
  CK_UTF8CHAR so[] = {'s', 'o', '-', 'p', 'i', 'n'};
  // The PIN is right; the open read-only session alone causes the refusal, and closing it is
  // enough to let the same login through.
  EXPECT_EQ(f->C_Login(h, CKU_SO, so, sizeof so), CKR_SESSION_READ_ONLY_EXISTS);
  ASSERT_EQ(f->C_CloseSession(ro), CKR_OK);
  EXPECT_EQ(f->C_Login(h, CKU_SO, so, 5), CKR_PIN_INCORRECT);
  EXPECT_EQ(f->C_Login(h, CKU_SO, so, sizeof so), CKR_OK);
  EXPECT_EQ(sp.LoginState(slot), SP_LOGGED_IN_SO);
  EXPECT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &ro),
            CKR_SESSION_READ_WRITE_SO_EXISTS);
}

// --- objects ------------------------------------------------------------------------

TEST_F(ScriptedTest, FindMatchesEveryTemplateAttributeByteExact) {
  CK_SESSION_HANDLE h = OpenOne();
  // Cert2 is added before Cert0, so the results below must come in the order of creation; sorting
  // by label would turn them round.
  CK_OBJECT_HANDLE c2 = sp.AddCertificate(slot, "OPER&Cert2", Bytes{0x30, 0x01, 0x02});
  CK_OBJECT_HANDLE c0 = sp.AddCertificate(slot, "OPER&Cert0", Bytes{0x30, 0x01, 0x00});
  // Shares its label with the certificate but has another class, so a search by label alone finds
  // both and one by class and label finds one.
  CK_OBJECT_HANDLE data =
      sp.AddObject(slot, {Attr::Ulong(CKA_CLASS, CKO_DATA), Attr::Text(CKA_LABEL, "OPER&Cert2")});
  CK_SLOT_ID other = sp.AddToken();
  // The same class and label on another token. It must never turn up, because a search is bound to
  // the token of its session.
  sp.AddCertificate(other, "OPER&Cert2", Bytes{0x30, 0x00});

  const Attr cls = Attr::Ulong(CKA_CLASS, CKO_CERTIFICATE);
  const Attr x509 = Attr::Ulong(CKA_CERTIFICATE_TYPE, CKC_X_509);
  EXPECT_EQ(FindAll(h, {cls, x509, Attr::Text(CKA_LABEL, "OPER&Cert2")}),
            std::vector<CK_OBJECT_HANDLE>{c2});
  EXPECT_EQ(FindAll(h, {cls, x509}), (std::vector<CK_OBJECT_HANDLE>{c2, c0}));
  EXPECT_EQ(FindAll(h, {Attr::Text(CKA_LABEL, "OPER&Cert2")}),
            (std::vector<CK_OBJECT_HANDLE>{c2, data}));
  // A prefix, a terminating zero or a class of another width is no match.
  EXPECT_TRUE(FindAll(h, {Attr::Text(CKA_LABEL, "OPER&Cert")}).empty());
  EXPECT_TRUE(
      FindAll(h, {Attr::Raw(CKA_LABEL, Bytes{'O', 'P', 'E', 'R', '&', 'C', 'e', 'r', 't', '2', 0})})
          .empty());
  // CKO_DATA is zero, so a value of zeros as wide as a CK_ULONG is exactly the stored class. One
  // byte more has the same numeric value but another length, and must not match.
  EXPECT_EQ(FindAll(h, {Attr::Raw(CKA_CLASS, Bytes(sizeof(CK_ULONG), 0))}),
            std::vector<CK_OBJECT_HANDLE>{data});
  EXPECT_TRUE(FindAll(h, {Attr::Raw(CKA_CLASS, Bytes(sizeof(CK_ULONG) + 1, 0))}).empty());
  // The three are c2, c0 and data; the certificate on the other token stays out.
  EXPECT_EQ(FindAll(h, {}).size(), 3u);  // an empty template finds all on this token
}

TEST_F(ScriptedTest, FindOperationStateAndChunks) {
  CK_SESSION_HANDLE h = OpenOne();
  std::vector<CK_OBJECT_HANDLE> made;
  // Twelve objects against batches of ten give 10, then 2, then 0. All carry the same label, and
  // the handles are kept in order of creation to compare with the batches.
  for (int i = 0; i < 12; ++i) made.push_back(sp.AddCertificate(slot, "L", Bytes{uint8_t(i)}));
  CK_OBJECT_HANDLE found[10];
  CK_ULONG n = 99;
  EXPECT_EQ(f->C_FindObjects(h, found, 10, &n), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_EQ(f->C_FindObjectsFinal(h), CKR_OPERATION_NOT_INITIALIZED);
  CK_BYTE label = 'L';
  CK_ATTRIBUTE t[] = {{CKA_LABEL, &label, 1}};
  ASSERT_EQ(f->C_FindObjectsInit(h, t, 1), CKR_OK);
  // The refused second start must not disturb the running search, which goes on to deliver its
  // first batch below.
  EXPECT_EQ(f->C_FindObjectsInit(h, t, 1), CKR_OPERATION_ACTIVE);
  ASSERT_EQ(f->C_FindObjects(h, found, 10, &n), CKR_OK);
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>(found, found + 10),
            std::vector<CK_OBJECT_HANDLE>(made.begin(), made.begin() + 10));
  ASSERT_EQ(f->C_FindObjects(h, found, 10, &n), CKR_OK);
  EXPECT_EQ(n, 2u);
  // The second batch holds made[10] and made[11], so the provider keeps its place between calls.
  EXPECT_EQ(found[1], made[11]);
  // Running out is not an error: the call succeeds with a count of 0, and the search stays open
  // until C_FindObjectsFinal.
  ASSERT_EQ(f->C_FindObjects(h, found, 10, &n), CKR_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(f->C_FindObjectsFinal(h), CKR_OK);
  // A null template is wrong only together with a count above zero.
  EXPECT_EQ(f->C_FindObjectsInit(h, nullptr, 1), CKR_ARGUMENTS_BAD);
}

TEST_F(ScriptedTest, PrivateObjectsOnlyWhileLoggedIn) {
  CK_SESSION_HANDLE h = OpenOne();
  CK_OBJECT_HANDLE key = sp.AddRsaPrivateKey(slot, "OPER&RSAKey2");
  const zt::Template priv = {Attr::Ulong(CKA_KEY_TYPE, CKK_RSA),
                             Attr::Ulong(CKA_CLASS, CKO_PRIVATE_KEY),
                             Attr::Text(CKA_LABEL, "OPER&RSAKey2")};
  // Without a login the key is left out of the search silently, with no error to tell the caller
  // why.
  EXPECT_TRUE(FindAll(h, priv).empty());
  CK_MECHANISM m = {CKM_RSA_X_509, nullptr, 0};
  // Even a correct handle is treated as invalid while the key is hidden, so guessing or keeping
  // handles does not get round the login.
  EXPECT_EQ(f->C_SignInit(h, &m, key), CKR_KEY_HANDLE_INVALID);
  ASSERT_EQ(Login(h, "123456"), CKR_OK);
  EXPECT_EQ(FindAll(h, priv), std::vector<CK_OBJECT_HANDLE>{key});
  // The signing operation is left open; the C_Finalize in TearDown ends its session.
  EXPECT_EQ(f->C_SignInit(h, &m, key), CKR_OK);
}

TEST_F(ScriptedTest, CreateAndDestroyObjects) {
  CK_SESSION_HANDLE h = OpenOne();
  CK_OBJECT_HANDLE o = CK_INVALID_HANDLE;
  const zt::Template cert = {Attr::Ulong(CKA_CLASS, CKO_CERTIFICATE), Attr::Bool(CKA_TOKEN, true),
                             Attr::Text(CKA_LABEL, "X"), Attr::Raw(CKA_SUBJECT, Bytes{'M', 0})};
  ASSERT_EQ(Create(h, cert, &o), CKR_OK);
  // The stored attributes equal the template as it was given, so the provider adds no defaults of
  // its own that a test would have to expect.
  EXPECT_EQ(sp.Attributes(o), cert);
  EXPECT_EQ(sp.Find(slot, {Attr::Text(CKA_LABEL, "X")}), std::vector<CK_OBJECT_HANDLE>{o});

  EXPECT_EQ(Create(h, {Attr::Text(CKA_LABEL, "no class")}, &o), CKR_TEMPLATE_INCOMPLETE);
  // The same attribute twice is refused as a contradiction in the template instead of letting the
  // first or last value win.
  EXPECT_EQ(Create(h,
                   {Attr::Ulong(CKA_CLASS, CKO_DATA), Attr::Text(CKA_LABEL, "a"),
                    Attr::Text(CKA_LABEL, "b")},
                   &o),
            CKR_TEMPLATE_INCONSISTENT);
  // Creating a private object needs a login just as seeing one does.
  EXPECT_EQ(Create(h, {Attr::Ulong(CKA_CLASS, CKO_DATA), Attr::Bool(CKA_PRIVATE, true)}, &o),
            CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(Create(h, cert, nullptr), CKR_ARGUMENTS_BAD);

  // A read-only session may make session objects, not token objects.
  CK_SESSION_HANDLE ro;
  ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &ro), CKR_OK);
  // The template sets CKA_TOKEN, which makes it a token object. The data object created below
  // leaves CKA_TOKEN out and is therefore a session object, which a read-only session may create.
  EXPECT_EQ(Create(ro, cert, &o), CKR_SESSION_READ_ONLY);
  // Looked up by label and not taken from o, because the refused calls above were handed o as
  // their result pointer too.
  CK_OBJECT_HANDLE token_obj = sp.Find(slot, {Attr::Text(CKA_LABEL, "X")}).at(0);
  EXPECT_EQ(f->C_DestroyObject(ro, token_obj), CKR_SESSION_READ_ONLY);
  CK_OBJECT_HANDLE session_obj;
  ASSERT_EQ(
      Create(ro, {Attr::Ulong(CKA_CLASS, CKO_DATA), Attr::Text(CKA_LABEL, "tmp")}, &session_obj),
      CKR_OK);
  EXPECT_TRUE(sp.Exists(session_obj));
  ASSERT_EQ(f->C_CloseSession(ro), CKR_OK);
  EXPECT_FALSE(sp.Exists(session_obj));  // gone with its session

  EXPECT_EQ(f->C_DestroyObject(h, token_obj), CKR_OK);
  EXPECT_FALSE(sp.Exists(token_obj));
  EXPECT_EQ(f->C_DestroyObject(h, token_obj), CKR_OBJECT_HANDLE_INVALID);
  // Both objects are gone by different ways: the session object with its session, the token object
  // by C_DestroyObject.
  EXPECT_TRUE(sp.Objects(slot).empty());
}

TEST_F(ScriptedTest, GetAttributeValueLengthQueryAndShortBuffers) {
  CK_SESSION_HANDLE h = OpenOne();
  const Bytes der = FromHex("3082000401020304");
  CK_OBJECT_HANDLE cert = sp.AddCertificate(slot, "C", der);

  // A null value pointer asks for the length only, here the 8 bytes of der.
  CK_ATTRIBUTE t = {CKA_VALUE, nullptr, 0};
  ASSERT_EQ(f->C_GetAttributeValue(h, cert, &t, 1), CKR_OK);
  EXPECT_EQ(t.ulValueLen, der.size());
  Bytes buf(der.size() - 1, 0xEE);
  t.pValue = buf.data();
  t.ulValueLen = buf.size();
  EXPECT_EQ(f->C_GetAttributeValue(h, cert, &t, 1), CKR_BUFFER_TOO_SMALL);
  // Unlike C_Sign or C_GetSlotList, this call does not hand back the needed size on a short
  // buffer. It marks the length unavailable and writes nothing, so a caller has to ask with a null
  // pointer first.
  EXPECT_EQ(t.ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(buf, Bytes(der.size() - 1, 0xEE));
  // Five bytes longer than needed: the length must drop from 13 to the 8 bytes really written.
  buf.assign(der.size() + 5, 0xEE);
  t.pValue = buf.data();
  t.ulValueLen = buf.size();
  ASSERT_EQ(f->C_GetAttributeValue(h, cert, &t, 1), CKR_OK);
  EXPECT_EQ(t.ulValueLen, der.size());
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + der.size()), der);

  // Every attribute is answered; the missing one is marked unavailable.
  CK_BYTE label[8];
  // The attribute the certificate lacks comes first, so the label behind it shows that the
  // provider carries on after an error. The return code reports the failure, and the caller has to
  // look at each length.
  CK_ATTRIBUTE two[] = {{CKA_MODULUS, nullptr, 0}, {CKA_LABEL, label, sizeof label}};
  EXPECT_EQ(f->C_GetAttributeValue(h, cert, two, 2), CKR_ATTRIBUTE_TYPE_INVALID);
  EXPECT_EQ(two[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(two[1].ulValueLen, 1u);
  EXPECT_EQ(label[0], 'C');
  EXPECT_EQ(f->C_GetAttributeValue(h, cert + 1000, &t, 1), CKR_OBJECT_HANDLE_INVALID);

  // Secret values of a sensitive key stay inside.
  ASSERT_EQ(Login(h, "123456"), CKR_OK);
  CK_OBJECT_HANDLE key = sp.AddRsaPrivateKey(slot, "K", Bytes{0x0b}, Bytes{0x03});
  CK_ATTRIBUTE d = {CKA_PRIVATE_EXPONENT, nullptr, 0};
  CK_ATTRIBUTE n = {CKA_MODULUS, nullptr, 0};
  // Even the length of the private exponent is withheld, since the value pointer is null here. The
  // modulus of the same key is public and is answered with its 1 byte.
  EXPECT_EQ(f->C_GetAttributeValue(h, key, &d, 1), CKR_ATTRIBUTE_SENSITIVE);
  EXPECT_EQ(d.ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(f->C_GetAttributeValue(h, key, &n, 1), CKR_OK);
  EXPECT_EQ(n.ulValueLen, 1u);
}

TEST_F(ScriptedTest, SetAttributeValueReplacesAndAdds) {
  CK_SESSION_HANDLE h = OpenOne();
  ASSERT_EQ(Login(h, "123456"), CKR_OK);
  CK_OBJECT_HANDLE key = sp.AddRsaPrivateKey(slot, "K");
  CK_BBOOL no = CK_FALSE;
  CK_BYTE id[] = {1, 2, 3};
  // One entry changes an attribute and the other adds the ID; both go in with a single call.
  CK_ATTRIBUTE t[] = {{CKA_SIGN, &no, 1}, {CKA_ID, id, sizeof id}};
  ASSERT_EQ(f->C_SetAttributeValue(h, key, t, 2), CKR_OK);
  zt::Template attrs = sp.Attributes(key);
  EXPECT_NE(std::find(attrs.begin(), attrs.end(), Attr::Bool(CKA_SIGN, false)), attrs.end());
  EXPECT_NE(std::find(attrs.begin(), attrs.end(), Attr::Raw(CKA_ID, Bytes{1, 2, 3})), attrs.end());
  // Signing is now refused for that key.
  CK_MECHANISM m = {CKM_RSA_X_509, nullptr, 0};
  // The permission is read from the object when the operation starts, so the change above takes
  // effect at once for the same handle.
  EXPECT_EQ(f->C_SignInit(h, &m, key), CKR_KEY_FUNCTION_NOT_PERMITTED);

  CK_OBJECT_CLASS cls = CKO_DATA;
  CK_ATTRIBUTE c = {CKA_CLASS, &cls, sizeof cls};
  // The class fixes what an object is, so it cannot be changed after creation even by a session
  // that may write other attributes.
  EXPECT_EQ(f->C_SetAttributeValue(h, key, &c, 1), CKR_ATTRIBUTE_READ_ONLY);
  EXPECT_EQ(f->C_SetAttributeValue(h, key + 1000, t, 1), CKR_OBJECT_HANDLE_INVALID);
}

// --- signing and decryption with scripted answers ---------------------------------------

TEST_F(ScriptedTest, SignAnswersTheScriptedResultAndJournalsTheBlock) {
  CK_SESSION_HANDLE h = OpenOne();
  ASSERT_EQ(Login(h, "123456"), CKR_OK);
  CK_OBJECT_HANDLE key = sp.AddRsaPrivateKey(slot, "OPER&RSAKey2");
  // A value that has no relation to the input, so finding it in the output proves that the script
  // answered and not a calculation.
  const Bytes signature(128, 0x5A);
  sp.SetSignResult(signature);

  // Shaped like a padded signature block. The scripted answer does not depend on it, but the
  // journal must return it byte for byte.
  Bytes block(128, 0xFF);
  block[0] = 0;
  block[1] = 1;
  block[100] = 0;
  CK_MECHANISM m = {CKM_RSA_X_509, nullptr, 0};
  ASSERT_EQ(f->C_SignInit(h, &m, key), CKR_OK);
  EXPECT_EQ(f->C_SignInit(h, &m, key), CKR_OPERATION_ACTIVE);
  CK_ULONG len = 0;
  // A null output asks for the length and leaves the operation open. So does the short buffer of
  // 127 below; only the call that delivers the signature ends it.
  ASSERT_EQ(f->C_Sign(h, block.data(), block.size(), nullptr, &len), CKR_OK);
  EXPECT_EQ(len, 128u);
  Bytes out(400, 0);
  len = 127;
  EXPECT_EQ(f->C_Sign(h, block.data(), block.size(), out.data(), &len), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 128u);
  len = 400;
  ASSERT_EQ(f->C_Sign(h, block.data(), block.size(), out.data(), &len), CKR_OK);
  EXPECT_EQ(len, 128u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 128), signature);
  EXPECT_EQ(f->C_Sign(h, block.data(), block.size(), out.data(), &len),
            CKR_OPERATION_NOT_INITIALIZED);

  std::vector<zt::Call> signs = sp.Calls("C_Sign");
  // In order these are the length query, the short buffer, the successful call and the one after
  // the end. Index 2 is therefore the call that delivered the signature.
  ASSERT_EQ(signs.size(), 4u);
  EXPECT_EQ(signs[2].data, block);
  EXPECT_EQ(signs[2].handle, h);
  EXPECT_EQ(signs[2].object, key);
  // Capacity is the length the caller passed in and produced is the length handed back, so 400 and
  // 128 are kept apart although the call uses one variable for both.
  EXPECT_EQ(signs[2].capacity, 400u);
  EXPECT_EQ(signs[2].produced, 128u);
  EXPECT_TRUE(signs[0].output_null);
  zt::Call init = sp.Calls("C_SignInit").at(0);
  EXPECT_EQ(init.mechanism, CKM_RSA_X_509);
  EXPECT_EQ(init.object, key);
  EXPECT_EQ(init.arg, 0u);  // no mechanism parameter

  // Without a scripted result the input comes back.
  sp.Reset();
  // Reset takes away the initialisation, the token and the scripted answer, so a new session,
  // login and key are needed before going on.
  h = OpenOne();
  ASSERT_EQ(Login(h, "123456"), CKR_OK);
  key = sp.AddRsaPrivateKey(slot, "K");
  ASSERT_EQ(f->C_SignInit(h, &m, key), CKR_OK);
  len = 400;
  // Twenty bytes in give twenty bytes out, so the fallback is a plain copy without padding to a
  // key length.
  ASSERT_EQ(f->C_Sign(h, block.data(), 20, out.data(), &len), CKR_OK);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + len), Bytes(block.begin(), block.begin() + 20));
}

TEST_F(ScriptedTest, KeyAndMechanismChecks) {
  CK_SESSION_HANDLE h = OpenOne();
  ASSERT_EQ(Login(h, "123456"), CKR_OK);
  CK_OBJECT_HANDLE priv = sp.AddRsaPrivateKey(slot, "K");
  CK_OBJECT_HANDLE pub = sp.AddRsaPublicKey(slot, "K");
  CK_MECHANISM x509 = {CKM_RSA_X_509, nullptr, 0};
  CK_MECHANISM pkcs = {CKM_RSA_PKCS, nullptr, 0};
  CK_MECHANISM sha = {CKM_SHA1_RSA_PKCS, nullptr, 0};
  CK_BYTE param = 0;
  CK_MECHANISM with_param = {CKM_RSA_X_509, &param, 1};
  // The public key has the right key type but the wrong class for signing.
  EXPECT_EQ(f->C_SignInit(h, &x509, pub), CKR_KEY_TYPE_INCONSISTENT);
  EXPECT_EQ(f->C_SignInit(h, &sha, priv), CKR_MECHANISM_INVALID);
  EXPECT_EQ(f->C_SignInit(h, &with_param, priv), CKR_MECHANISM_PARAM_INVALID);
  EXPECT_EQ(f->C_SignInit(h, nullptr, priv), CKR_ARGUMENTS_BAD);
  // Signing accepts CKM_RSA_X_509, decryption does not; the set of mechanisms depends on the
  // operation.
  EXPECT_EQ(f->C_DecryptInit(h, &x509, priv), CKR_MECHANISM_INVALID);
  EXPECT_EQ(f->C_DecryptInit(h, &pkcs, pub), CKR_KEY_TYPE_INCONSISTENT);
  EXPECT_EQ(f->C_DecryptInit(h, &pkcs, priv + 1000), CKR_KEY_HANDLE_INVALID);
  CK_ULONG len = 0;
  EXPECT_EQ(f->C_Decrypt(h, nullptr, 0, nullptr, &len), CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_EQ(f->C_DecryptFinal(h, nullptr, &len), CKR_OPERATION_NOT_INITIALIZED);
  // RSA decryption is single-part only.
  ASSERT_EQ(f->C_DecryptInit(h, &pkcs, priv), CKR_OK);
  CK_BYTE part[16] = {};
  len = sizeof part;
  // The refused update also ends the operation, so the C_Decrypt that follows finds nothing to
  // continue. A caller must start again with C_DecryptInit.
  EXPECT_EQ(f->C_DecryptUpdate(h, part, 16, part, &len), CKR_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(f->C_Decrypt(h, part, 16, part, &len), CKR_OPERATION_NOT_INITIALIZED);
  // Functions the provider does not offer say so.
  EXPECT_EQ(f->C_EncryptInit(h, &pkcs, pub), CKR_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(f->C_GenerateKeyPair(h, &pkcs, nullptr, 0, nullptr, 0, nullptr, nullptr),
            CKR_FUNCTION_NOT_SUPPORTED);
}

TEST_F(ScriptedTest, DecryptAnswersTheScriptedResult) {
  CK_SESSION_HANDLE h = OpenOne();
  ASSERT_EQ(Login(h, "123456"), CKR_OK);
  CK_OBJECT_HANDLE key = sp.AddRsaPrivateKey(slot, "OPER&RSAKey1");
  const Bytes session_key = FromHex("00112233445566778899aabbccddeeff");
  sp.SetDecryptResult(session_key);
  const Bytes cipher(128, 0x42);
  CK_MECHANISM m = {CKM_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(f->C_DecryptInit(h, &m, key), CKR_OK);
  CK_ULONG len = 0;
  // The input is cast because the prototype is not const; the comparison with the journal below
  // still uses the original cipher.
  ASSERT_EQ(f->C_Decrypt(h, const_cast<uint8_t*>(cipher.data()), 128, nullptr, &len), CKR_OK);
  EXPECT_EQ(len, 16u);
  // One byte less than the 16 of the result. The refusal keeps the operation open, so the third
  // call needs no new C_DecryptInit.
  Bytes out(15);
  len = 15;
  EXPECT_EQ(f->C_Decrypt(h, const_cast<uint8_t*>(cipher.data()), 128, out.data(), &len),
            CKR_BUFFER_TOO_SMALL);
  out.resize(1024);
  len = 1024;
  ASSERT_EQ(f->C_Decrypt(h, const_cast<uint8_t*>(cipher.data()), 128, out.data(), &len), CKR_OK);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + len), session_key);
  // Index 2 because the length query and the short buffer were journalled before it.
  EXPECT_EQ(sp.Calls("C_Decrypt").at(2).data, cipher);
  EXPECT_EQ(sp.Calls("C_DecryptInit").at(0).mechanism, CKM_RSA_PKCS);
  // The operation ended: single-part RSA cannot continue.
  EXPECT_EQ(f->C_Decrypt(h, const_cast<uint8_t*>(cipher.data()), 128, out.data(), &len),
            CKR_OPERATION_NOT_INITIALIZED);
}

// --- real RSA -----------------------------------------------------------------------------

class ScriptedRsaTest : public ScriptedTest {
 protected:
  // Logs in at once because private keys cannot be used without it. The session is kept in h so
  // that the tests only add their keys.
  void SetUp() override {
    ScriptedTest::SetUp();
    keys = zt::ReadLabsVectors(zt::TestData("rsa/pkcs1v15crypt-vectors.txt"));
    ASSERT_FALSE(keys.empty());
    h = OpenOne();
    ASSERT_EQ(Login(h, "123456"), CKR_OK);
  }
  std::vector<zt::LabsKey> keys;
  CK_SESSION_HANDLE h = 0;
};

// RSA Laboratories encryption vectors decrypt on the token.
TEST_F(ScriptedRsaTest, DecryptsIndependentVectors) {
  // Counts the cases that really ran, so that a vector file read as nearly empty cannot pass
  // through loops that never turn. With at most 3 cases per key, 30 takes at least ten keys.
  int checked = 0;
  for (const zt::LabsKey& k : keys) {
    // Stored with a zero byte in front, as fixed-size components are.
    Bytes n = k.n;
    // The stored modulus is now one byte longer than the ciphertext. Decryption can work only if
    // the provider measures the modulus without its leading zero.
    n.insert(n.begin(), 0);
    CK_OBJECT_HANDLE key = sp.AddRsaPrivateKey(slot, "K" + std::to_string(k.example), n, k.d);
    for (size_t i = 0; i < k.cases.size() && i < 3; ++i) {
      const auto& c = k.cases[i];
      CK_MECHANISM m = {CKM_RSA_PKCS, nullptr, 0};
      // A successful C_Decrypt ends the operation, so every case starts its own.
      ASSERT_EQ(f->C_DecryptInit(h, &m, key), CKR_OK);
      Bytes out(1024);
      // Set again for each case, because the call overwrites the capacity with the length of the
      // message.
      CK_ULONG len = out.size();
      ASSERT_EQ(
          f->C_Decrypt(h, const_cast<uint8_t*>(c.result.data()), c.result.size(), out.data(), &len),
          CKR_OK)
          << "example " << k.example << " case " << i;
      EXPECT_EQ(Bytes(out.begin(), out.begin() + len), c.message);
      ++checked;
    }
  }
  EXPECT_GE(checked, 30);
}

TEST_F(ScriptedRsaTest, DecryptRefusesWrongLengthAndPadding) {
  const zt::LabsKey& k = keys.at(0);
  CK_OBJECT_HANDLE key = sp.AddRsaPrivateKey(slot, "K", k.n, k.d);
  CK_MECHANISM m = {CKM_RSA_PKCS, nullptr, 0};
  Bytes out(1024);
  CK_ULONG len = out.size();
  Bytes c = k.cases.at(0).result;
  ASSERT_EQ(f->C_DecryptInit(h, &m, key), CKR_OK);
  // One byte short of the modulus length. The error also ends the operation, otherwise the next
  // C_DecryptInit would answer that one is active.
  EXPECT_EQ(f->C_Decrypt(h, c.data(), c.size() - 1, out.data(), &len),
            CKR_ENCRYPTED_DATA_LEN_RANGE);
  // A block that is not 00 02 ... 00 message: encrypt 00 01 FF.. under e.
  Bytes bad(k.n.size(), 0xFF);
  // The leading zero keeps the number below the modulus, so the encryption is valid and only the
  // padding is wrong when the block comes back.
  bad[0] = 0;
  bad[1] = 1;
  Bytes wrapped(k.n.size());
  // Encrypting with the public exponent means that the provider's private operation restores
  // exactly this block, with 01 where decryption wants 02.
  ASSERT_TRUE(zul::ModExpPublic(bad.data(), bad.size(), k.e.data(), k.e.size(), k.n.data(),
                                k.n.size(), wrapped.data()));
  ASSERT_EQ(f->C_DecryptInit(h, &m, key), CKR_OK);
  EXPECT_EQ(f->C_Decrypt(h, wrapped.data(), wrapped.size(), out.data(), &len),
            CKR_ENCRYPTED_DATA_INVALID);
  // A ciphertext not below the modulus.
  Bytes big(k.n.size(), 0xFF);
  ASSERT_EQ(f->C_DecryptInit(h, &m, key), CKR_OK);
  // A block of FF bytes is the largest number of that length, so it cannot be below the modulus.
  // The length is right, hence the data error and not the length error.
  EXPECT_EQ(f->C_Decrypt(h, big.data(), big.size(), out.data(), &len), CKR_ENCRYPTED_DATA_INVALID);
}

// Raw signing of an EMSA-PKCS1-v1_5 block gives the published signature.
TEST_F(ScriptedRsaTest, SignsIndependentVectors) {
  auto sign_keys = zt::ReadLabsVectors(zt::TestData("rsa/pkcs1v15sign-vectors.txt"));
  ASSERT_FALSE(sign_keys.empty());
  const Bytes prefix = FromHex("3021300906052b0e03021a05000414");
  int checked = 0;
  for (const zt::LabsKey& k : sign_keys) {
    CK_OBJECT_HANDLE key = sp.AddRsaPrivateKey(slot, "S", k.n, k.d);
    for (size_t i = 0; i < k.cases.size() && i < 2; ++i) {
      const auto& c = k.cases[i];
      Bytes t = prefix;
      uint8_t digest[20];
      zul::SoftWare_SHA1_Digest(c.message.data(), c.message.size(), digest);
      t.insert(t.end(), digest, digest + 20);
      // The block fills the modulus length. For a 128-byte modulus, t has 15 + 20 = 35 bytes,
      // which leaves 93 in front: 00 01, then 90 bytes of FF, then 00.
      Bytes block(k.n.size() - t.size(), 0xFF);
      block[0] = 0;
      block[1] = 1;
      block.back() = 0;
      block.insert(block.end(), t.begin(), t.end());

      // The raw mechanism gets the finished block, the other gets only t and leaves the padding to
      // the provider. This padding has no random part, so both must give the same signature.
      for (CK_MECHANISM_TYPE mech : {CKM_RSA_X_509, CKM_RSA_PKCS}) {
        const Bytes& in = mech == CKM_RSA_X_509 ? block : t;
        CK_MECHANISM m = {mech, nullptr, 0};
        ASSERT_EQ(f->C_SignInit(h, &m, key), CKR_OK);
        Bytes sig(1024);
        CK_ULONG len = sig.size();
        ASSERT_EQ(f->C_Sign(h, const_cast<uint8_t*>(in.data()), in.size(), sig.data(), &len),
                  CKR_OK);
        EXPECT_EQ(Bytes(sig.begin(), sig.begin() + len), c.result)
            << "example " << k.example << " mechanism " << mech;
      }
      ++checked;
    }
  }
  // With at most 2 cases per key, 10 takes at least five keys, which guards against a file that
  // was hardly read.
  EXPECT_GE(checked, 10);
}

TEST_F(ScriptedRsaTest, ModesChooseBetweenRealAndScripted) {
  const zt::LabsKey& k = keys.at(0);
  CK_OBJECT_HANDLE real_key = sp.AddRsaPrivateKey(slot, "R", k.n, k.d);
  // Added without modulus and exponent, so nothing can be calculated with it.
  CK_OBJECT_HANDLE plain_key = sp.AddRsaPrivateKey(slot, "P");
  const Bytes scripted(k.n.size(), 0x77);
  sp.SetSignResult(scripted);
  Bytes in(k.n.size(), 0);
  // The bytes are read as a big-endian number, so the input is 2, well below the modulus.
  in.back() = 2;
  // Starts and finishes one signature on the current value of in, which is captured by reference
  // and changed further down. A failure is returned through rv with an empty result.
  auto sign = [&](CK_OBJECT_HANDLE key, CK_RV* rv) {
    CK_MECHANISM m = {CKM_RSA_X_509, nullptr, 0};
    EXPECT_EQ(f->C_SignInit(h, &m, key), CKR_OK);
    Bytes sig(1024);
    CK_ULONG len = sig.size();
    *rv = f->C_Sign(h, in.data(), in.size(), sig.data(), &len);
    return *rv == CKR_OK ? Bytes(sig.begin(), sig.begin() + len) : Bytes();
  };
  Bytes expected(k.n.size());
  // The expected signature is the input raised to the private exponent, worked out here without
  // going through the function list.
  ASSERT_TRUE(zul::ModExpSecret(in.data(), in.size(), k.d.data(), k.d.size(), k.n.data(),
                                k.n.size(), expected.data()));
  CK_RV rv;
  EXPECT_EQ(sign(real_key, &rv), expected);  // automatic: the key has the values
  // In automatic mode a key without values falls back to the scripted result, so both kinds of key
  // can be used side by side.
  EXPECT_EQ(sign(plain_key, &rv), scripted);
  sp.SetRsaMode(SP_RSA_SCRIPTED);
  // The same key that calculated a moment ago now gives the script's answer: the mode outranks the
  // key's values.
  EXPECT_EQ(sign(real_key, &rv), scripted);
  sp.SetRsaMode(SP_RSA_REAL);
  EXPECT_EQ(sign(real_key, &rv), expected);
  // In real mode there is no fallback, although a scripted result is still set; a key without
  // values makes the call fail.
  sign(plain_key, &rv);
  EXPECT_EQ(rv, CKR_FUNCTION_FAILED);

  // Raw input longer than the modulus, or not below it.
  sp.SetRsaMode(SP_RSA_AUTO);
  // The bytes are all zero, so as a number the input is small enough; the extra byte alone causes
  // the length error.
  in.assign(k.n.size() + 1, 0);
  sign(real_key, &rv);
  EXPECT_EQ(rv, CKR_DATA_LEN_RANGE);
  // Now the length is right and the value is too large, which gives the other error code.
  in.assign(k.n.size(), 0xFF);
  sign(real_key, &rv);
  EXPECT_EQ(rv, CKR_DATA_INVALID);
}

// --- vendor symmetric key and mechanism ----------------------------------------------------

// SM4 known answer (GB/T 32907 example 1).
const char kSm4Key[] = "0123456789abcdeffedcba9876543210";
// The same bytes as the key, so kSm4Cipher is the key encrypted under itself.
const char kSm4Plain[] = "0123456789abcdeffedcba9876543210";
const char kSm4Cipher[] = "681edf34d206965e86b3e94f536e4246";

// The order matters to the callers: one test erases index 2, the value, and then replaces index 4,
// the decrypt permission, by position. CKA_TOKEN is false, so the key vanishes with its session,
// and it is not marked private, so creating it needs no login.
zt::Template SecretKey(CK_ULONG type, const Bytes& value) {
  return {Attr::Ulong(CKA_CLASS, CKO_SECRET_KEY),
          Attr::Ulong(CKA_KEY_TYPE, type),
          Attr::Raw(CKA_VALUE, value),
          Attr::Bool(CKA_TOKEN, false),
          Attr::Bool(CKA_DECRYPT, true),
          Attr::Bool(CKA_ENCRYPT, true)};
}

TEST_F(ScriptedTest, VendorKeyTypesDecryptBlockByBlock) {
  CK_SESSION_HANDLE h = OpenOne();
  ASSERT_EQ(Login(h, "123456"), CKR_OK);
  const Bytes key = FromHex(kSm4Key), plain = FromHex(kSm4Plain);
  Bytes cipher = FromHex(kSm4Cipher);
  cipher.insert(cipher.end(), cipher.begin(), cipher.end());  // two equal blocks (ECB)
  // The same key bytes and ciphertext are used for the three types and must give the same
  // plaintext, so the type is a label here and does not choose another cipher.
  for (CK_ULONG type : {SP_CKK_VENDOR_A, SP_CKK_VENDOR_B, SP_CKK_VENDOR_C}) {
    SCOPED_TRACE(type);
    CK_OBJECT_HANDLE k;
    ASSERT_EQ(Create(h, SecretKey(type, key), &k), CKR_OK);
    CK_MECHANISM m = {SP_CKM_VENDOR_ECB, nullptr, 0};
    ASSERT_EQ(f->C_DecryptInit(h, &m, k), CKR_OK);
    Bytes out(200, 0);
    CK_ULONG produced = 0;
    for (size_t at = 0; at < cipher.size(); at += 16) {
      // The capacity claimed for each call. At most 32 bytes are written before the last call, and
      // 32 + 100 stays inside the 200 bytes of out.
      CK_ULONG part = 100;
      ASSERT_EQ(f->C_DecryptUpdate(h, cipher.data() + at, 16, out.data() + produced, &part),
                CKR_OK);
      EXPECT_EQ(part, 16u);
      produced += part;
    }
    CK_ULONG part = 100;
    // Whole blocks were delivered by the updates, so nothing is left over. The call is still
    // needed, because it ends the operation before the next key starts one.
    ASSERT_EQ(f->C_DecryptFinal(h, out.data() + produced, &part), CKR_OK);
    EXPECT_EQ(part, 0u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), plain);
    // Equal ciphertext blocks give equal plaintext, so no block influences the next one.
    EXPECT_EQ(Bytes(out.begin() + 16, out.begin() + 32), plain);
    EXPECT_EQ(f->C_DestroyObject(h, k), CKR_OK);
  }
  std::vector<zt::Call> updates = sp.Calls("C_DecryptUpdate");
  // Three key types with two blocks each. Index 1 is therefore the second block of the first type.
  ASSERT_EQ(updates.size(), 6u);
  EXPECT_EQ(updates[1].data, Bytes(cipher.begin() + 16, cipher.end()));
  EXPECT_EQ(updates[1].capacity, 100u);
  EXPECT_EQ(sp.Calls("C_DecryptInit").at(0).mechanism, SP_CKM_VENDOR_ECB);
}

TEST_F(ScriptedTest, VendorDecryptLengthRules) {
  CK_SESSION_HANDLE h = OpenOne();
  const Bytes key = FromHex(kSm4Key), plain = FromHex(kSm4Plain), cipher = FromHex(kSm4Cipher);
  CK_OBJECT_HANDLE k;
  ASSERT_EQ(Create(h, SecretKey(SP_CKK_VENDOR_A, key), &k), CKR_OK);
  CK_MECHANISM m = {SP_CKM_VENDOR_ECB, nullptr, 0};
  Bytes out(64, 0);
  CK_ULONG len;

  // Pieces that are not whole blocks are held until the block completes.
  ASSERT_EQ(f->C_DecryptInit(h, &m, k), CKR_OK);
  len = 64;
  // Five bytes do not fill a block, so they are kept inside the operation and the output length is
  // 0.
  ASSERT_EQ(f->C_DecryptUpdate(h, const_cast<uint8_t*>(cipher.data()), 5, out.data(), &len),
            CKR_OK);
  EXPECT_EQ(len, 0u);
  len = 0;
  // The held 5 and these 11 make one block of 16. Since neither this query nor the short buffer
  // after it uses up input, the same 11 bytes are passed three times and only the last call takes
  // them in.
  ASSERT_EQ(f->C_DecryptUpdate(h, const_cast<uint8_t*>(cipher.data()) + 5, 11, nullptr, &len),
            CKR_OK);
  EXPECT_EQ(len, 16u);  // length query: nothing consumed
  len = 15;
  EXPECT_EQ(f->C_DecryptUpdate(h, const_cast<uint8_t*>(cipher.data()) + 5, 11, out.data(), &len),
            CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 16u);
  len = 64;
  ASSERT_EQ(f->C_DecryptUpdate(h, const_cast<uint8_t*>(cipher.data()) + 5, 11, out.data(), &len),
            CKR_OK);
  ASSERT_EQ(len, 16u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), plain);
  // Single-part decryption cannot join an operation that has already taken an update. The refusal
  // leaves the operation as it was, so it can still be finished below.
  EXPECT_EQ(f->C_Decrypt(h, const_cast<uint8_t*>(cipher.data()), 16, out.data(), &len),
            CKR_OPERATION_ACTIVE);
  len = 0;
  ASSERT_EQ(f->C_DecryptFinal(h, nullptr, &len), CKR_OK);  // query keeps it going
  EXPECT_EQ(len, 0u);
  // The capacity is 0 here, left by the query, and that is enough because no byte is waiting.
  ASSERT_EQ(f->C_DecryptFinal(h, out.data(), &len), CKR_OK);
  EXPECT_EQ(f->C_DecryptFinal(h, out.data(), &len), CKR_OPERATION_NOT_INITIALIZED);

  // A partial block at the end is an error that ends the operation.
  ASSERT_EQ(f->C_DecryptInit(h, &m, k), CKR_OK);
  len = 64;
  ASSERT_EQ(f->C_DecryptUpdate(h, const_cast<uint8_t*>(cipher.data()), 7, out.data(), &len),
            CKR_OK);
  EXPECT_EQ(f->C_DecryptFinal(h, out.data(), &len), CKR_ENCRYPTED_DATA_LEN_RANGE);
  EXPECT_EQ(f->C_DecryptFinal(h, out.data(), &len), CKR_OPERATION_NOT_INITIALIZED);

  // Single-part decryption wants whole blocks.
  ASSERT_EQ(f->C_DecryptInit(h, &m, k), CKR_OK);
  len = 64;
  // The wrong length ends the operation as well, which is why a fresh C_DecryptInit succeeds right
  // after it.
  EXPECT_EQ(f->C_Decrypt(h, const_cast<uint8_t*>(cipher.data()), 15, out.data(), &len),
            CKR_ENCRYPTED_DATA_LEN_RANGE);
  ASSERT_EQ(f->C_DecryptInit(h, &m, k), CKR_OK);
  len = 64;
  ASSERT_EQ(f->C_Decrypt(h, const_cast<uint8_t*>(cipher.data()), 16, out.data(), &len), CKR_OK);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + len), plain);
}

TEST_F(ScriptedTest, VendorKeyTemplateAndMechanismChecks) {
  CK_SESSION_HANDLE h = OpenOne();
  CK_OBJECT_HANDLE k;
  // The key length is checked on creation, so a vendor key of 15 or 24 bytes never reaches a
  // decryption.
  EXPECT_EQ(Create(h, SecretKey(SP_CKK_VENDOR_B, Bytes(15, 1)), &k), CKR_ATTRIBUTE_VALUE_INVALID);
  EXPECT_EQ(Create(h, SecretKey(SP_CKK_VENDOR_B, Bytes(24, 1)), &k), CKR_ATTRIBUTE_VALUE_INVALID);
  zt::Template no_value = SecretKey(SP_CKK_VENDOR_C, Bytes(16, 1));
  // Index 2 is the value in the template that SecretKey builds.
  no_value.erase(no_value.begin() + 2);
  EXPECT_EQ(Create(h, no_value, &k), CKR_TEMPLATE_INCOMPLETE);

  CK_OBJECT_HANDLE aes;
  // An AES key of the same length may be stored, but the vendor mechanism asks for one of the
  // vendor key types when the operation starts.
  ASSERT_EQ(Create(h, SecretKey(CKK_AES, Bytes(16, 1)), &aes), CKR_OK);
  CK_MECHANISM m = {SP_CKM_VENDOR_ECB, nullptr, 0};
  EXPECT_EQ(f->C_DecryptInit(h, &m, aes), CKR_KEY_TYPE_INCONSISTENT);
  zt::Template no_decrypt = SecretKey(SP_CKK_VENDOR_A, Bytes(16, 1));
  // Index 4 is the decrypt permission, changed in place so that the attribute does not appear
  // twice.
  no_decrypt[4] = Attr::Bool(CKA_DECRYPT, false);
  ASSERT_EQ(Create(h, no_decrypt, &k), CKR_OK);
  EXPECT_EQ(f->C_DecryptInit(h, &m, k), CKR_KEY_FUNCTION_NOT_PERMITTED);
  CK_BYTE iv[16] = {};
  // The mechanism works without chaining and so takes no parameter, not even a block-sized one.
  CK_MECHANISM with_iv = {SP_CKM_VENDOR_ECB, iv, sizeof iv};
  ASSERT_EQ(Create(h, SecretKey(SP_CKK_VENDOR_A, Bytes(16, 1)), &k), CKR_OK);
  EXPECT_EQ(f->C_DecryptInit(h, &with_iv, k), CKR_MECHANISM_PARAM_INVALID);
}

// --- faults and the journal -------------------------------------------------------------------

TEST_F(ScriptedTest, FaultOnTheNthCallOnlyOrFromThenOn) {
  Init();
  sp.AddToken();
  CK_ULONG count;
  // The number counts calls from here on: the first passes, the second fails, and the third passes
  // again because the fault is used up.
  sp.Fail("C_GetSlotList", 2, CKR_DEVICE_ERROR);
  EXPECT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
  // Cleared so that a count written by the faulted call would show; the real answer is 1.
  count = 0;
  EXPECT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_DEVICE_ERROR);
  EXPECT_EQ(count, 0u);  // a faulted call has no effect
  EXPECT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
  EXPECT_EQ(count, 1u);

  // Counting starts when the fault is set; calls of other functions do not count.
  sp.FailFrom("C_Finalize", 2, 0x5);
  EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
  f->C_GetInfo(nullptr);
  // Needed because the first C_Finalize really took effect. The two faulted ones do not, so the
  // provider stays initialised.
  Init();
  EXPECT_EQ(f->C_Finalize(nullptr), 0x5u);
  EXPECT_EQ(f->C_Finalize(nullptr), 0x5u);
  EXPECT_TRUE(sp.Initialized());
  sp.ClearFaults();
  EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);

  // Even C_Initialize and C_GetFunctionList, before any initialisation.
  sp.Fail("C_Initialize", 1, CKR_CRYPTOKI_ALREADY_INITIALIZED);
  EXPECT_EQ(f->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
  // The code claims that the provider is already initialised while it is not, so a fault can put a
  // caller in a state that differs from the answer it got.
  EXPECT_FALSE(sp.Initialized());
  sp.Fail("C_GetFunctionList", 1, CKR_HOST_MEMORY);
  CK_FUNCTION_LIST* list = nullptr;
  EXPECT_EQ(f->C_GetFunctionList(&list), CKR_HOST_MEMORY);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(f->C_GetFunctionList(&list), CKR_OK);
  EXPECT_EQ(list, f);

  // Two faults on one function: the first that is due wins, both are used up.
  Init();
  sp.Fail("C_GetSlotList", 1, CKR_HOST_MEMORY);
  sp.Fail("C_GetSlotList", 1, CKR_DEVICE_ERROR);
  // Both faults are due on this call and the one set first gives the code. The next call succeeds,
  // so the second fault was spent here too and did not move on.
  EXPECT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_HOST_MEMORY);
  EXPECT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);

  std::vector<zt::Call> finals = sp.Calls("C_Finalize");
  // Faulted calls are journalled with the forced code. The four are a success, two faults and the
  // success after ClearFaults.
  ASSERT_EQ(finals.size(), 4u);
  EXPECT_EQ(finals[1].rv, 0x5u);
  EXPECT_EQ(sp.CallCount("C_Finalize"), 4u);
}

TEST_F(ScriptedTest, FaultsWorkOnEveryOperation) {
  CK_SESSION_HANDLE h = OpenOne();
  CK_OBJECT_HANDLE cert = sp.AddCertificate(slot, "C", Bytes{0x30, 0x00});
  const CK_RV kRv = 0x1234;
  // The calls capture the locals by reference, so the list may be used only inside this test.
  struct Case {
    const char* name;
    std::function<CK_RV()> call;
  };
  CK_ULONG n;
  CK_OBJECT_HANDLE found[10];
  CK_ATTRIBUTE value = {CKA_VALUE, nullptr, 0};
  CK_MECHANISM m = {CKM_RSA_PKCS, nullptr, 0};
  CK_TOKEN_INFO info;
  CK_SESSION_HANDLE other;
  // Many of these calls would be refused anyway, with a null template, no active operation or a
  // certificate used as a key. Getting kRv all the same shows that a fault is answered before the
  // provider looks at arguments or state.
  const std::vector<Case> cases = {
      {"C_GetTokenInfo", [&] { return f->C_GetTokenInfo(slot, &info); }},
      {"C_OpenSession",
       [&] { return f->C_OpenSession(slot, kRwSerial, nullptr, nullptr, &other); }},
      {"C_Login", [&] { return Login(h, "123456"); }},
      {"C_Logout", [&] { return f->C_Logout(h); }},
      {"C_FindObjectsInit", [&] { return f->C_FindObjectsInit(h, nullptr, 0); }},
      {"C_FindObjects", [&] { return f->C_FindObjects(h, found, 10, &n); }},
      {"C_FindObjectsFinal", [&] { return f->C_FindObjectsFinal(h); }},
      {"C_GetAttributeValue", [&] { return f->C_GetAttributeValue(h, cert, &value, 1); }},
      {"C_SetAttributeValue", [&] { return f->C_SetAttributeValue(h, cert, &value, 1); }},
      {"C_CreateObject", [&] { return f->C_CreateObject(h, nullptr, 0, &other); }},
      {"C_DestroyObject", [&] { return f->C_DestroyObject(h, cert); }},
      {"C_SignInit", [&] { return f->C_SignInit(h, &m, cert); }},
      {"C_Sign", [&] { return f->C_Sign(h, nullptr, 0, nullptr, &n); }},
      {"C_DecryptInit", [&] { return f->C_DecryptInit(h, &m, cert); }},
      {"C_Decrypt", [&] { return f->C_Decrypt(h, nullptr, 0, nullptr, &n); }},
      {"C_DecryptUpdate", [&] { return f->C_DecryptUpdate(h, nullptr, 0, nullptr, &n); }},
      {"C_DecryptFinal", [&] { return f->C_DecryptFinal(h, nullptr, &n); }},
      {"C_CloseSession", [&] { return f->C_CloseSession(h); }},
  };
  for (const Case& c : cases) {
    // Set just before its call and used up by it, so no fault is left over for a later case.
    sp.Fail(c.name, 1, kRv);
    EXPECT_EQ(c.call(), kRv) << c.name;
  }
  // None of them had an effect.
  EXPECT_EQ(sp.Sessions(slot), 1u);
  // The PIN in the C_Login case was the right one, so only the fault can have kept the token
  // logged out.
  EXPECT_EQ(sp.LoginState(slot), SP_LOGGED_OUT);
  EXPECT_TRUE(sp.Exists(cert));
  EXPECT_EQ(sp.Objects(slot).size(), 1u);
}

TEST_F(ScriptedTest, JournalRecordsCallsInOrderWithTheirArguments) {
  CK_SESSION_HANDLE h = OpenOne();
  CK_OBJECT_HANDLE cert = sp.AddCertificate(slot, "OPER&Cert2", Bytes{0x30, 0x00});
  // A failed login is chosen so that the journal can be checked for the PIN and the error code of
  // a refused call.
  ASSERT_EQ(Login(h, "1234"), CKR_PIN_INCORRECT);
  CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
  CK_BYTE label[] = {'O', 'P', 'E', 'R', '&', 'C', 'e', 'r', 't', '2'};
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_LABEL, label, sizeof label}};
  ASSERT_EQ(f->C_FindObjectsInit(h, t, 2), CKR_OK);
  CK_OBJECT_HANDLE found[10];
  CK_ULONG n = 0;
  ASSERT_EQ(f->C_FindObjects(h, found, 10, &n), CKR_OK);
  ASSERT_EQ(f->C_FindObjectsFinal(h), CKR_OK);
  CK_BYTE buf[8];
  CK_ATTRIBUTE v = {CKA_VALUE, buf, sizeof buf};
  ASSERT_EQ(f->C_GetAttributeValue(h, cert, &v, 1), CKR_OK);

  // Adding the token and the certificate leaves no trace, because those go through the control
  // side and not through the function list.
  EXPECT_EQ(sp.Trace(),
            "C_Initialize C_OpenSession C_Login C_FindObjectsInit C_FindObjects "
            "C_FindObjectsFinal C_GetAttributeValue");
  std::vector<zt::Call> j = sp.Journal();
  ASSERT_EQ(j.size(), 7u);
  // What a field holds depends on the function. For C_OpenSession the handle is the slot and the
  // object is the new session; for later calls the handle is the session.
  EXPECT_EQ(j[1].handle, slot);
  EXPECT_EQ(j[1].arg, kRwSerial);
  EXPECT_EQ(j[1].arg2, 0u);  // no application pointer, no callback
  EXPECT_EQ(j[1].object, h);
  EXPECT_EQ(j[2].arg, CKU_USER);
  EXPECT_EQ(j[2].data, (Bytes{'1', '2', '3', '4'}));
  EXPECT_EQ(j[2].rv, CKR_PIN_INCORRECT);
  ASSERT_EQ(j[3].attrs.size(), 2u);
  EXPECT_EQ(j[3].attrs[0].type, CKA_CLASS);
  EXPECT_EQ(j[3].attrs[0].length, sizeof(CK_ULONG));
  // The value is compared as raw bytes, in the width and byte order of a CK_ULONG on this
  // platform.
  EXPECT_EQ(j[3].attrs[0].value, Attr::Ulong(CKA_CLASS, CKO_CERTIFICATE).value);
  EXPECT_EQ(j[3].attrs[1].value, Bytes(label, label + sizeof label));
  // Ten is the number of handles asked for and 1 the number returned.
  EXPECT_EQ(j[4].arg, 10u);
  EXPECT_EQ(j[4].produced, 1u);
  ASSERT_EQ(j[6].attrs.size(), 1u);
  EXPECT_EQ(j[6].object, cert);
  EXPECT_EQ(j[6].attrs[0].length, sizeof buf);          // capacity passed
  EXPECT_EQ(j[6].attrs[0].value, (Bytes{0x30, 0x00}));  // bytes returned

  sp.ClearJournal();
  EXPECT_TRUE(sp.Journal().empty());
  EXPECT_EQ(sp.CallCount("C_Login"), 1u);  // counters outlive the journal
  // Goes further than ClearJournal: the counters, the initialisation and the objects go as well.
  sp.Reset();
  EXPECT_EQ(sp.CallCount("C_Login"), 0u);
  EXPECT_FALSE(sp.Initialized());
  EXPECT_TRUE(sp.Objects(slot).empty());
}

}  // namespace
