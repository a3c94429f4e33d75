/*
 * Drives a scripted PKCS#11 module from tests: sets up its tokens, objects, faults and canned
 * results, then reads back what was called and stored. Scripted::Load finds the module's control
 * table, and the setters, queries and journal readers go through that one pointer. They use it
 * unchecked, so a test must see ok() true before calling them. State lives in the loaded module
 * rather than in Scripted, which holds only pointers into it. Failures are reported as non-fatal
 * gtest failures, so the calling test runs on. CopyProvider and CopiesFolder make separate module
 * files for tests that need several providers.
 */
#include "scripted.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/platform.h"

namespace zt {

// Copies the number in the machine's own byte order and width, as PKCS#11 expects of a CK_ULONG
// attribute. With a CK_ULONG of 8 bytes on a little-endian machine, the value 3 becomes 03
// followed by seven zero bytes.
Attr Attr::Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG v) {
  Bytes b(sizeof v);
  memcpy(b.data(), &v, sizeof v);
  return {type, b};
}

Attr Attr::Bool(CK_ATTRIBUTE_TYPE type, bool v) {
  return {type, Bytes{static_cast<uint8_t>(v ? CK_TRUE : CK_FALSE)}};
}

// The bytes carry no terminating zero: "OPER" gives a value of four bytes.
Attr Attr::Text(CK_ATTRIBUTE_TYPE type, const std::string& text) {
  return {type, Bytes(text.begin(), text.end())};
}

std::string CopyProvider(const std::string& dir, const std::string& name) {
  Bytes module = ReadFile(ZUL_TEST_PROVIDER);
  // The separator follows the style of `dir`: one backslash anywhere in it selects a backslash,
  // otherwise a slash is used. "testcopies/42" and "1p.mod" give "testcopies/42/1p.mod".
  std::string path = dir + (dir.find('\\') != std::string::npos ? "\\" : "/") + name;
  // A new file, never the old one rewritten: it may still be mapped.
  std::remove(path.c_str());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(module.data()),
            static_cast<std::streamsize>(module.size()));
  // Closed before the check below, so that an error in flushing the last bytes also shows in
  // good().
  out.close();
  EXPECT_TRUE(out.good() && !module.empty()) << "cannot write " << path;
  return path;
}

// The random number, 0 to 999999, adds at most six characters to the path and makes it unlikely
// that two program runs use the same folder.
CopiesFolder::CopiesFolder(const std::string& parent)
    : parent_(parent),
      path_(std::filesystem::path(parent) / std::to_string(std::random_device{}() % 1000000)) {
  std::filesystem::create_directories(path_);
}

// The error_code overloads keep the destructor from throwing when a file cannot be deleted, for
// example because it is still mapped; what cannot be removed stays behind.
CopiesFolder::~CopiesFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  std::filesystem::remove(parent_, ignored);  // only when empty
}

// The counter goes in front of the name, so asking twice for "p.mod" gives "1p.mod" and "2p.mod".
// make_preferred settles on the platform's separator, which CopyProvider then recognises and
// continues with.
std::string CopiesFolder::Copy(const std::string& name) {
  return CopyProvider(std::filesystem::path(path_).make_preferred().string(),
                      std::to_string(++serial_) + name);
}

std::string FreshProviderCopy(const std::string& name) {
  // Destroyed when the program ends, after every test has finalised the
  // library and released its modules.
  static CopiesFolder folder("testcopies");
  // One static folder serves the whole run, so its counter goes on across tests. A typical result
  // is "testcopies/123456/1p.mod", 24 characters long.
  return folder.Copy(name);
}

Scripted::Scripted() : path_(ZUL_TEST_PROVIDER) { Load(); }

Scripted::Scripted(const std::string& path) : path_(path) { Load(); }

Scripted::~Scripted() {
  // Pointers obtained through control() or functions() lead into the module and must not be used
  // after this.
  if (module_) zul::platform::ReleaseModule(module_);
}

void Scripted::Load() {
  module_ = zul::platform::LoadModule(path_.c_str());
  if (!module_) {
    ADD_FAILURE() << "cannot load the scripted provider " << path_;
    return;
  }
  auto get_control =
      reinterpret_cast<SP_GetControl_t>(zul::platform::FindSymbol(module_, "SP_GetControl"));
  auto get_list = reinterpret_cast<CK_C_GetFunctionList>(
      zul::platform::FindSymbol(module_, "C_GetFunctionList"));
  // On this return module_ stays set, so the destructor still releases the module, while ok() is
  // false.
  if (!get_control || !get_list) {
    ADD_FAILURE() << "the scripted provider lacks its exports: " << path_;
    return;
  }
  control_ = get_control();
  // The version is compared before any function of the table is called, since another version may
  // lay the table out differently. Clearing control_ makes ok() false.
  if (!control_ || control_->version != SP_CONTROL_VERSION) {
    ADD_FAILURE() << "unexpected control table of " << path_;
    control_ = nullptr;
    return;
  }
  // Reset before the fetch, so that an entry left out by an earlier user of the same instance is
  // not missing from this list; reset again after it, so that the fetch itself leaves no trace in
  // the journal.
  control_->Reset();
  if (get_list(&functions_) != CKR_OK) functions_ = nullptr;
  control_->Reset();
}

void Scripted::Reset() { control_->Reset(); }

CK_SLOT_ID Scripted::AddToken(const TokenSetup& setup) {
  // Zero-initialised, so without has_so_pin the SO PIN stays a null pointer. An SO PIN that is set
  // but empty differs from that: its pointer is not null and its length is 0.
  SP_TokenSetup s{};
  s.label = reinterpret_cast<const CK_BYTE*>(setup.label.data());
  s.label_length = setup.label.size();
  s.serial = reinterpret_cast<const CK_BYTE*>(setup.serial.data());
  s.serial_length = setup.serial.size();
  s.user_pin = reinterpret_cast<const CK_BYTE*>(setup.pin.data());
  s.user_pin_length = setup.pin.size();
  if (setup.has_so_pin) {
    s.so_pin = reinterpret_cast<const CK_BYTE*>(setup.so_pin.data());
    s.so_pin_length = setup.so_pin.size();
  }
  s.token_present = setup.present ? CK_TRUE : CK_FALSE;
  s.pin_locked = setup.locked ? CK_TRUE : CK_FALSE;
  s.max_pin_tries = setup.max_pin_tries;
  s.missing_flags = setup.missing_flags;
  s.write_protected = setup.write_protected ? CK_TRUE : CK_FALSE;
  CK_SLOT_ID id = control_->AddSlot(&s);
  EXPECT_NE(id, SP_BAD_SLOT) << "token refused: label or serial number too long";
  return id;
}

CK_OBJECT_HANDLE Scripted::AddObject(CK_SLOT_ID slot, const Template& attrs) {
  // The entries point into `attrs` without copying, so they are valid only while it lives. The
  // const_cast is needed because CK_ATTRIBUTE has a non-const value pointer.
  std::vector<CK_ATTRIBUTE> t;
  for (const Attr& a : attrs)
    t.push_back(
        {a.type, const_cast<uint8_t*>(a.value.data()), static_cast<CK_ULONG>(a.value.size())});
  CK_OBJECT_HANDLE h = control_->AddObject(slot, t.data(), static_cast<CK_ULONG>(t.size()));
  EXPECT_NE(h, CK_INVALID_HANDLE) << "object refused";
  return h;
}

CK_OBJECT_HANDLE Scripted::AddCertificate(CK_SLOT_ID slot, const std::string& label,
                                          const Bytes& der) {
  return AddObject(
      slot, {Attr::Ulong(CKA_CLASS, CKO_CERTIFICATE), Attr::Ulong(CKA_CERTIFICATE_TYPE, CKC_X_509),
             Attr::Raw(CKA_VALUE, der), Attr::Bool(CKA_TOKEN, true), Attr::Text(CKA_LABEL, label),
             Attr::Bool(CKA_PRIVATE, false)});
}

CK_OBJECT_HANDLE Scripted::AddRsaPrivateKey(CK_SLOT_ID slot, const std::string& label,
                                            const Bytes& modulus, const Bytes& private_exponent) {
  Template t = {Attr::Ulong(CKA_CLASS, CKO_PRIVATE_KEY),
                Attr::Ulong(CKA_KEY_TYPE, CKK_RSA),
                Attr::Text(CKA_LABEL, label),
                Attr::Bool(CKA_TOKEN, true),
                Attr::Bool(CKA_PRIVATE, true),
                Attr::Bool(CKA_SENSITIVE, true),
                Attr::Bool(CKA_SIGN, true),
                Attr::Bool(CKA_DECRYPT, true)};
  // An empty argument leaves the attribute out altogether instead of storing it with length 0.
  // Without both parts the key answers with the scripted results.
  if (!modulus.empty()) t.push_back(Attr::Raw(CKA_MODULUS, modulus));
  if (!private_exponent.empty()) t.push_back(Attr::Raw(CKA_PRIVATE_EXPONENT, private_exponent));
  return AddObject(slot, t);
}

CK_OBJECT_HANDLE Scripted::AddRsaPublicKey(CK_SLOT_ID slot, const std::string& label,
                                           const Bytes& modulus, const Bytes& public_exponent) {
  Template t = {Attr::Ulong(CKA_CLASS, CKO_PUBLIC_KEY), Attr::Ulong(CKA_KEY_TYPE, CKK_RSA),
                Attr::Text(CKA_LABEL, label),           Attr::Bool(CKA_TOKEN, true),
                Attr::Bool(CKA_VERIFY, true),           Attr::Bool(CKA_ENCRYPT, true)};
  if (!modulus.empty()) t.push_back(Attr::Raw(CKA_MODULUS, modulus));
  // The default exponent 1, 0, 1 is big-endian for 65536 + 0 + 1 = 65537. It is added even when
  // the modulus is left out.
  if (!public_exponent.empty()) t.push_back(Attr::Raw(CKA_PUBLIC_EXPONENT, public_exponent));
  return AddObject(slot, t);
}

void Scripted::SetPinLocked(CK_SLOT_ID slot, bool locked) {
  EXPECT_EQ(control_->SetPinLocked(slot, locked ? CK_TRUE : CK_FALSE), CKR_OK);
}

void Scripted::SetTokenPresent(CK_SLOT_ID slot, bool present) {
  EXPECT_EQ(control_->SetTokenPresent(slot, present ? CK_TRUE : CK_FALSE), CKR_OK);
}

void Scripted::ReportSlots(CK_ULONG count) { control_->SetReportedSlotCount(count); }

CK_ULONG Scripted::Sessions(CK_SLOT_ID slot) const { return control_->SessionCount(slot); }

CK_ULONG Scripted::LoginState(CK_SLOT_ID slot) const { return control_->LoginState(slot); }

bool Scripted::Initialized() const { return control_->IsInitialized() != CK_FALSE; }

std::vector<CK_OBJECT_HANDLE> Scripted::Objects(CK_SLOT_ID slot) const {
  // The first call, without a buffer, only asks for the number; the second fills a vector of that
  // size. Objects must not be added or removed in between.
  CK_ULONG n = control_->ListObjects(slot, nullptr, 0);
  std::vector<CK_OBJECT_HANDLE> out(n);
  if (n) control_->ListObjects(slot, out.data(), n);
  return out;
}

// Returns copies, so the result outlives the object. An empty result can also mean an object
// without attributes; Exists tells the two apart.
Template Scripted::Attributes(CK_OBJECT_HANDLE object) const {
  const SP_Attr* attrs = nullptr;
  CK_ULONG count = 0;
  Template out;
  if (control_->GetObject(object, &attrs, &count) != CKR_OK) return out;
  for (CK_ULONG i = 0; i < count; ++i)
    out.push_back(
        {attrs[i].type,
         attrs[i].value ? Bytes(attrs[i].value, attrs[i].value + attrs[i].value_length) : Bytes()});
  return out;
}

bool Scripted::Exists(CK_OBJECT_HANDLE object) const {
  const SP_Attr* attrs = nullptr;
  CK_ULONG count = 0;
  return control_->GetObject(object, &attrs, &count) == CKR_OK;
}

// Compares type and value byte for byte, so a number has to be built with Attr::Ulong to match.
// Order and additional attributes do not matter, and an empty `match` selects every object of the
// slot.
std::vector<CK_OBJECT_HANDLE> Scripted::Find(CK_SLOT_ID slot, const Template& match) const {
  std::vector<CK_OBJECT_HANDLE> out;
  for (CK_OBJECT_HANDLE h : Objects(slot)) {
    Template have = Attributes(h);
    bool all = true;
    for (const Attr& m : match) {
      bool found = false;
      for (const Attr& a : have) found = found || a == m;
      all = all && found;
    }
    if (all) out.push_back(h);
  }
  return out;
}

void Scripted::Misbehave(CK_ULONG behaviour, CK_ULONG value) {
  control_->SetMisbehaviour(behaviour, value);
}

void Scripted::LeaveOutEntry(const std::string& function) {
  control_->SetMissingEntry(function.c_str());
}

void Scripted::SetSignResult(const Bytes& result) {
  control_->SetResult(SP_OP_SIGN, result.data(), static_cast<CK_ULONG>(result.size()));
}

void Scripted::SetDecryptResult(const Bytes& result) {
  control_->SetResult(SP_OP_DECRYPT, result.data(), static_cast<CK_ULONG>(result.size()));
}

void Scripted::SetRsaMode(CK_ULONG mode) { control_->SetRsaMode(mode); }

void Scripted::Fail(const std::string& function, CK_ULONG nth, CK_RV rv) {
  // The last argument alone separates this from FailFrom. With nth = 2, the next call passes and
  // the one after it returns rv; FailFrom also fails the calls that follow.
  control_->SetFault(function.c_str(), nth, rv, CK_FALSE);
}

void Scripted::FailFrom(const std::string& function, CK_ULONG nth, CK_RV rv) {
  control_->SetFault(function.c_str(), nth, rv, CK_TRUE);
}

void Scripted::ClearFaults() { control_->ClearFaults(); }

// A deep copy taken at the time of the call: later provider calls do not show up in it, and
// ClearJournal does not touch it.
std::vector<Call> Scripted::Journal() const {
  std::vector<Call> out;
  CK_ULONG n = control_->JournalSize();
  for (CK_ULONG i = 0; i < n; ++i) {
    const SP_Call* c = control_->JournalEntry(i);
    if (!c) break;
    Call call;
    call.function = c->function;
    call.rv = c->rv;
    call.handle = c->handle;
    call.object = c->object;
    call.mechanism = c->mechanism;
    call.arg = c->arg;
    call.arg2 = c->arg2;
    call.capacity = c->capacity;
    call.produced = c->produced;
    call.output_null = c->output_null != CK_FALSE;
    if (c->data) call.data.assign(c->data, c->data + c->data_length);
    for (CK_ULONG k = 0; k < c->attr_count; ++k) {
      const SP_Attr& a = c->attrs[k];
      // The recorded length is kept apart from the copied bytes, and has_value tells a null value
      // pointer from a value that is merely empty.
      Call::Attribute at{a.type, a.length, a.value != nullptr, Bytes()};
      if (a.value) at.value.assign(a.value, a.value + a.value_length);
      call.attrs.push_back(at);
    }
    out.push_back(call);
  }
  return out;
}

std::vector<Call> Scripted::Calls(const std::string& function) const {
  std::vector<Call> out;
  for (Call& c : Journal())
    if (c.function == function) out.push_back(c);
  return out;
}

std::string Scripted::Trace() const {
  std::string s;
  for (const Call& c : Journal()) {
    // The space goes before each name but the first, so the text has none at either end and an
    // empty journal gives "".
    if (!s.empty()) s += ' ';
    s += c.function;
  }
  return s;
}

void Scripted::ClearJournal() { control_->ClearJournal(); }

CK_ULONG Scripted::CallCount(const std::string& function) const {
  return control_->CallCount(function.c_str());
}

}  // namespace zt
