// The scripted PKCS#11 provider as tests use it: loads the module by the
// path the library is configured with (so both share one instance), resets
// it and wraps its control table.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "../provider/sp_control.h"
#include "support.h"

namespace zt {

struct Attr {
  CK_ATTRIBUTE_TYPE type;
  Bytes value;

  static Attr Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG v);  // native CK_ULONG bytes
  static Attr Bool(CK_ATTRIBUTE_TYPE type, bool v);       // one byte
  static Attr Text(CK_ATTRIBUTE_TYPE type, const std::string& text);
  static Attr Raw(CK_ATTRIBUTE_TYPE type, const Bytes& value) { return {type, value}; }
  bool operator==(const Attr& o) const { return type == o.type && value == o.value; }
};
using Template = std::vector<Attr>;

// One journal entry, copied out of the provider.
struct Call {
  std::string function;
  CK_RV rv = 0;
  CK_ULONG handle = 0, object = 0, mechanism = 0, arg = 0, arg2 = 0;
  CK_ULONG capacity = 0, produced = 0;
  bool output_null = false;
  Bytes data;
  struct Attribute {
    CK_ATTRIBUTE_TYPE type;
    CK_ULONG length;
    bool has_value;
    Bytes value;
  };
  std::vector<Attribute> attrs;
};

struct TokenSetup {
  std::string label = "Scripted token";
  std::string serial = "0000000000000001";
  std::string pin = "123456";
  bool has_so_pin = false;
  std::string so_pin;
  bool present = true;
  bool locked = false;
  unsigned long max_pin_tries = 0;
  CK_FLAGS missing_flags = 0;  // token flags C_GetTokenInfo leaves out
  bool write_protected = false;
};

// Copies the scripted module to `dir`/`name` and returns the new path. Each
// copy loads as a provider of its own, with its own state: the way to
// configure several different providers.
std::string CopyProvider(const std::string& dir, const std::string& name);
// A folder of its own for provider copies under `parent`; the folder goes
// when the object does, and `parent` with it when nothing else is left in it.
class CopiesFolder {
 public:
  explicit CopiesFolder(const std::string& parent);
  ~CopiesFolder();
  CopiesFolder(const CopiesFolder&) = delete;
  CopiesFolder& operator=(const CopiesFolder&) = delete;
  // A new copy of the scripted module; names are never reused.
  std::string Copy(const std::string& name);

 private:
  std::filesystem::path parent_, path_;
  int serial_ = 0;
};
// A copy of the scripted module under a name of its own for this program
// run, in a folder removed when the program ends, relative to the working directory (the build
// tree), so that it fits the 63 characters of a configuration entry. A released module may stay
// mapped, so names are never reused within a run.
std::string FreshProviderCopy(const std::string& name = "p.mod");

class Scripted {
 public:
  // Loads ZUL_TEST_PROVIDER, or `path`, and resets the provider. A module
  // that cannot be loaded fails the current test; ok() tells.
  Scripted();
  explicit Scripted(const std::string& path);
  ~Scripted();
  Scripted(const Scripted&) = delete;
  Scripted& operator=(const Scripted&) = delete;

  bool ok() const { return control_ && functions_; }
  const std::string& path() const { return path_; }
  const SP_Control& control() const { return *control_; }
  // The provider's function list, as C_GetFunctionList hands it out (the
  // call is not journalled: it is fetched once at load).
  CK_FUNCTION_LIST* functions() const { return functions_; }

  void Reset();

  CK_SLOT_ID AddToken(const TokenSetup& setup = TokenSetup());
  CK_OBJECT_HANDLE AddObject(CK_SLOT_ID slot, const Template& attrs);
  // Objects of the usual kinds under a label.
  CK_OBJECT_HANDLE AddCertificate(CK_SLOT_ID slot, const std::string& label, const Bytes& der);
  // A private key with modulus and private exponent signs and decrypts for
  // real; with empty values it answers with the scripted results.
  CK_OBJECT_HANDLE AddRsaPrivateKey(CK_SLOT_ID slot, const std::string& label,
                                    const Bytes& modulus = Bytes(),
                                    const Bytes& private_exponent = Bytes());
  CK_OBJECT_HANDLE AddRsaPublicKey(CK_SLOT_ID slot, const std::string& label,
                                   const Bytes& modulus = Bytes(),
                                   const Bytes& public_exponent = Bytes{1, 0, 1});

  void SetPinLocked(CK_SLOT_ID slot, bool locked);
  void SetTokenPresent(CK_SLOT_ID slot, bool present);
  void ReportSlots(CK_ULONG count);  // SP_REAL_SLOT_COUNT ends it
  CK_ULONG Sessions(CK_SLOT_ID slot) const;
  CK_ULONG LoginState(CK_SLOT_ID slot) const;
  bool Initialized() const;

  // Objects of a slot (handles in creation order) and their attributes.
  std::vector<CK_OBJECT_HANDLE> Objects(CK_SLOT_ID slot) const;
  Template Attributes(CK_OBJECT_HANDLE object) const;  // empty when gone
  bool Exists(CK_OBJECT_HANDLE object) const;
  // Objects of the slot whose attributes include all of `match`.
  std::vector<CK_OBJECT_HANDLE> Find(CK_SLOT_ID slot, const Template& match) const;

  void SetSignResult(const Bytes& result);
  void SetDecryptResult(const Bytes& result);
  void SetRsaMode(CK_ULONG mode);

  // The nth call of `function` from now on (1 = the next) returns rv.
  void Fail(const std::string& function, CK_ULONG nth, CK_RV rv);
  // Every call from the nth on returns rv.
  void FailFrom(const std::string& function, CK_ULONG nth, CK_RV rv);
  void ClearFaults();
  // One SP_MB_* misbehaviour on (value non-zero) or off.
  void Misbehave(CK_ULONG behaviour, CK_ULONG value = 1);
  // The function list handed out from now on lacks `function` ("" for none).
  void LeaveOutEntry(const std::string& function);

  std::vector<Call> Journal() const;
  std::vector<Call> Calls(const std::string& function) const;  // in order
  // Names of the journalled calls in order, e.g. "C_Login C_Logout".
  std::string Trace() const;
  void ClearJournal();
  CK_ULONG CallCount(const std::string& function) const;

 private:
  void Load();

  std::string path_;
  void* module_ = nullptr;
  const SP_Control* control_ = nullptr;
  CK_FUNCTION_LIST* functions_ = nullptr;
};

}  // namespace zt
