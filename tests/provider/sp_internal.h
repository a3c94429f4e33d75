// Inner state of the scripted provider, shared by its translation units.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sp_control.h"

namespace sp {

using Bytes = std::vector<uint8_t>;

struct Attribute {
  CK_ATTRIBUTE_TYPE type;
  Bytes value;
};

struct Object {
  CK_OBJECT_HANDLE handle = 0;
  CK_SLOT_ID slot = 0;
  CK_SESSION_HANDLE owner = 0;  // the session of a session object; 0 for token objects
  std::vector<Attribute> attrs;
  std::vector<SP_Attr> view;  // filled on demand for GetObject

  const Attribute* Find(CK_ATTRIBUTE_TYPE type) const;
  void Set(CK_ATTRIBUTE_TYPE type, const Bytes& value);
  // A CK_ULONG attribute, or `fallback` when absent or of another size.
  CK_ULONG Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG fallback) const;
  // A one-byte boolean, or `fallback` when absent.
  bool Flag(CK_ATTRIBUTE_TYPE type, bool fallback) const;
};

struct Token {
  bool present = true;
  CK_BYTE label[32];
  CK_BYTE serial[16];
  Bytes user_pin;
  Bytes so_pin;
  bool has_so_pin = false;
  bool locked = false;
  CK_ULONG max_tries = 0;
  CK_ULONG failed_tries = 0;
  CK_ULONG login = SP_LOGGED_OUT;
  CK_FLAGS missing_flags = 0;
  bool write_protected = false;
};

struct Slot {
  CK_SLOT_ID id = 0;
  Token token;
};

enum class OpKind { kNone, kRsaRaw, kRsaPkcs, kVendorEcb };

struct Operation {
  OpKind kind = OpKind::kNone;
  CK_OBJECT_HANDLE key = 0;
  Bytes pending;  // ciphertext bytes of an incomplete block (multi-part)
  bool multipart = false;
};

struct Session {
  CK_SESSION_HANDLE handle = 0;
  CK_SLOT_ID slot = 0;
  CK_FLAGS flags = 0;
  bool finding = false;
  std::vector<CK_OBJECT_HANDLE> found;
  size_t found_pos = 0;
  Operation sign;
  Operation decrypt;
};

struct Fault {
  std::string function;
  CK_ULONG nth = 1;
  CK_ULONG seen = 0;
  CK_RV rv = CKR_OK;
  bool from_then_on = false;
  bool spent = false;
};

struct Record {
  std::string function;
  SP_Call call{};
  Bytes data;
  std::vector<Attribute> attr_values;
  std::vector<bool> attr_has_value;
  std::vector<SP_Attr> attrs;
};

struct State {
  bool initialized = false;
  std::vector<Slot> slots;
  CK_ULONG reported_slots = SP_REAL_SLOT_COUNT;
  std::map<CK_SESSION_HANDLE, Session> sessions;
  std::map<CK_OBJECT_HANDLE, Object> objects;
  CK_SLOT_ID next_slot = 0x11;
  CK_SESSION_HANDLE next_session = 0x5001;
  CK_OBJECT_HANDLE next_object = 0x9001;
  bool has_result[3] = {false, false, false};
  Bytes result[3];
  CK_ULONG rsa_mode = SP_RSA_AUTO;
  std::vector<Fault> faults;
  std::deque<Record> journal;
  std::map<std::string, CK_ULONG> calls;
  // SP_MB_* -> value; absent when off.
  std::map<CK_ULONG, CK_ULONG> misbehaviour;
};

// The value of a misbehaviour that is on, or 0.
CK_ULONG Misbehaving(CK_ULONG behaviour);
// The control of the function list's null entry (sp_module.cpp).
void SetMissingEntry(const char* function);

// The one instance and its lock; every entry point holds the lock.
State& state();
std::recursive_mutex& lock();

Slot* FindSlot(CK_SLOT_ID id);
Session* FindSession(CK_SESSION_HANDLE handle);
// An object the session may use: on the session's token, and, when private,
// only while the token is logged in.
Object* VisibleObject(const Session& session, CK_OBJECT_HANDLE handle);
// Drops a session: its session objects, and the token's login with its last
// session.
void DropSession(CK_SESSION_HANDLE handle);

// One Cryptoki call in progress: holds the lock, counts the call, decides an
// injected fault and records the call in the journal when it ends.
class Entry {
 public:
  explicit Entry(const char* function);
  ~Entry();
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

  bool faulted() const { return faulted_; }
  CK_RV fault_rv() const { return fault_rv_; }

  void Handle(CK_ULONG h) { record_.call.handle = h; }
  void Object(CK_ULONG h) { record_.call.object = h; }
  void Mechanism(const CK_MECHANISM* m);
  void Arg(CK_ULONG a) { record_.call.arg = a; }
  void Arg2(CK_ULONG a) { record_.call.arg2 = a; }
  void Produced(CK_ULONG n) { record_.call.produced = n; }
  void Data(const void* data, CK_ULONG length);
  // The in/out length and its output buffer, read now and when the call ends.
  void Length(CK_ULONG_PTR length, const void* output);
  void Template(const CK_ATTRIBUTE* attrs, CK_ULONG count, bool with_values);
  // C_GetAttributeValue: the template as filled in on return.
  void FilledTemplate(const CK_ATTRIBUTE* attrs, CK_ULONG count);

  CK_RV Return(CK_RV rv);

 private:
  std::unique_lock<std::recursive_mutex> guard_;
  Record record_;
  CK_ULONG_PTR length_ = nullptr;
  bool faulted_ = false;
  CK_RV fault_rv_ = CKR_OK;
  bool done_ = false;
};

// Cryptography of the key operations (sp_crypto.cpp).
// Raw RSA private-key operation with the key's modulus and private exponent;
// the input is at most the modulus length, the output exactly that length.
CK_RV RsaPrivate(const Object& key, const uint8_t* in, size_t length, Bytes* out);
// RSA private-key operation, then removal of PKCS#1 v1.5 type 2 padding.
CK_RV RsaPkcsDecrypt(const Object& key, const uint8_t* in, size_t length, Bytes* out);
// SMS4 in electronic-codebook form, whole blocks only, under a 16-byte key.
CK_RV VendorEcbDecrypt(const Bytes& key, const uint8_t* in, size_t length, Bytes* out);
// Whether the key holds what raw RSA needs.
bool HasRsaPrivateValues(const Object& key);

}  // namespace sp
