// A provider module for the tool tests: it loads the scripted provider,
// gives it one token described by the environment, and hands out the
// scripted provider's function list. So a zul process of its own (zul.exe
// under Wine too) finds a token with objects, as if a card were inserted.
//
//   ZUL_TEST_SCRIPTED         the scripted provider module to load
//   ZUL_TEST_TOKEN_CERT       DER certificate written as <container>&Cert2
//   ZUL_TEST_TOKEN_KEY        DER RSAPrivateKey written as <container>&RSAKey2
//                             (public and private key objects)
//   ZUL_TEST_TOKEN_CONTAINER  container name (default OPER)
//   ZUL_TEST_TOKEN_LOCKED     set: the token's user PIN is locked
//   ZUL_TEST_TOKEN_LABEL      the token's label (default "ZUL tool test")
//   ZUL_TEST_TOKEN_LABEL_HEX  the label's bytes in hexadecimal, any byte
//                             (NUL included); before ZUL_TEST_TOKEN_LABEL
//   ZUL_TEST_TOKEN_EMPTY_FIRST set: a token that is not initialised stands
//                             in the slot before it
//   ZUL_TEST_TOKEN_GONE_FIRST set: a token in the slot before it is gone by
//                             the first C_GetTokenInfo (CKR_TOKEN_NOT_PRESENT)
// The token's user PIN is 123456.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/rsa.h"
#include "platform/platform.h"
#include "sp_control.h"
#include "token/cryptoki.h"

#ifndef SP_EXPORT
#define SP_EXPORT
#endif

namespace {

using Bytes = std::vector<CK_BYTE>;

Bytes ReadFile(const char* path) {
  Bytes data;
  if (path == nullptr) return data;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return data;
  CK_BYTE buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    data.insert(data.end(), buffer, buffer + n);
  std::fclose(f);
  return data;
}

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

// The token description's type is deduced from AddSlot, so this file does
// not depend on its name.
template <typename Setup>
CK_SLOT_ID AddToken(CK_SLOT_ID (*add)(const Setup*), const std::string& label, bool locked,
                    bool initialised = true) {
  static const CK_BYTE kSerial[] = "ZT00000000000042";
  static const CK_BYTE kPin[] = "123456";
  Setup setup{};
  setup.label = reinterpret_cast<const CK_BYTE*>(label.data());
  setup.label_length = static_cast<CK_ULONG>(label.size());
  setup.serial = kSerial;
  setup.serial_length = sizeof kSerial - 1;
  setup.user_pin = kPin;
  setup.user_pin_length = sizeof kPin - 1;
  setup.token_present = CK_TRUE;
  setup.pin_locked = locked ? CK_TRUE : CK_FALSE;
  if (!initialised) setup.missing_flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED;
  return add(&setup);
}

// Attribute values and the template that points at them.
struct Template {
  std::vector<CK_ATTRIBUTE_TYPE> types;
  std::vector<Bytes> values;
  std::vector<CK_ATTRIBUTE> attrs;

  void Raw(CK_ATTRIBUTE_TYPE type, const Bytes& v) {
    types.push_back(type);
    values.push_back(v);
  }
  void Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG v) {
    const CK_BYTE* p = reinterpret_cast<const CK_BYTE*>(&v);
    Raw(type, Bytes(p, p + sizeof v));
  }
  void Bool(CK_ATTRIBUTE_TYPE type, bool v) { Raw(type, Bytes(1, v ? 1 : 0)); }
  // Pointers are taken once every value is in place.
  CK_ATTRIBUTE* Build() {
    attrs.clear();
    for (size_t i = 0; i < values.size(); ++i) {
      attrs.push_back({types[i], values[i].data(), static_cast<CK_ULONG>(values[i].size())});
    }
    return attrs.data();
  }
  CK_ULONG Count() const { return static_cast<CK_ULONG>(values.size()); }
};

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

void AddObject(const SP_Control* c, CK_SLOT_ID slot, Template* t) {
  CK_ATTRIBUTE* a = t->Build();
  if (c->AddObject(slot, a, t->Count()) == CK_INVALID_HANDLE) {
    std::fprintf(stderr, "token_setup: an object was refused\n");
  }
}

// The label the environment gives, ZUL_TEST_TOKEN_LABEL_HEX first.
std::string Label() {
  const std::string hex = Env("ZUL_TEST_TOKEN_LABEL_HEX", "");
  if (hex.empty()) return Env("ZUL_TEST_TOKEN_LABEL", "ZUL tool test");
  std::string label;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    label.push_back(static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  return label;
}

void Populate(const SP_Control* c) {
  c->Reset();
  if (std::getenv("ZUL_TEST_TOKEN_EMPTY_FIRST") != nullptr)
    AddToken(c->AddSlot, "EMPTY", false, false);
  if (std::getenv("ZUL_TEST_TOKEN_GONE_FIRST") != nullptr) {
    AddToken(c->AddSlot, "GONE", false);
    c->SetFault("C_GetTokenInfo", 1, CKR_TOKEN_NOT_PRESENT, CK_FALSE);
  }
  const CK_SLOT_ID slot =
      AddToken(c->AddSlot, Label(), std::getenv("ZUL_TEST_TOKEN_LOCKED") != nullptr);
  if (slot == SP_BAD_SLOT) {
    std::fprintf(stderr, "token_setup: the token was refused\n");
    return;
  }
  const std::string container = Env("ZUL_TEST_TOKEN_CONTAINER", "OPER");
  const Bytes cert = ReadFile(std::getenv("ZUL_TEST_TOKEN_CERT"));
  if (!cert.empty()) {
    Template t;
    t.Ulong(CKA_CLASS, CKO_CERTIFICATE);
    t.Ulong(CKA_CERTIFICATE_TYPE, CKC_X_509);
    t.Raw(CKA_VALUE, cert);
    t.Bool(CKA_TOKEN, true);
    t.Bool(CKA_PRIVATE, false);
    t.Raw(CKA_LABEL, Text(container + "&Cert2"));
    AddObject(c, slot, &t);
  }
  const Bytes key = ReadFile(std::getenv("ZUL_TEST_TOKEN_KEY"));
  if (key.empty()) return;
  uint8_t parts[zul::kRsaComponentBufferSize];
  uint32_t parts_length = sizeof parts;
  zul::RSAKeyPartTable table;
  if (zul::GetRSAPrivateKey(key.data(), static_cast<uint32_t>(key.size()), parts, &parts_length,
                            table) != 0) {
    std::fprintf(stderr, "token_setup: the key cannot be read\n");
    return;
  }
  auto part = [&](int i) {
    const uint32_t offset = table[i] >> 16, length = table[i] & 0xFFFF;
    return Bytes(parts + offset, parts + offset + length);
  };
  Template pub;
  pub.Ulong(CKA_CLASS, CKO_PUBLIC_KEY);
  pub.Ulong(CKA_KEY_TYPE, CKK_RSA);
  pub.Raw(CKA_LABEL, Text(container + "&RSAKey2"));
  pub.Bool(CKA_TOKEN, true);
  pub.Bool(CKA_VERIFY, true);
  pub.Raw(CKA_MODULUS, part(0));
  pub.Raw(CKA_PUBLIC_EXPONENT, part(1));
  AddObject(c, slot, &pub);
  Template priv;
  priv.Ulong(CKA_CLASS, CKO_PRIVATE_KEY);
  priv.Ulong(CKA_KEY_TYPE, CKK_RSA);
  priv.Raw(CKA_LABEL, Text(container + "&RSAKey2"));
  priv.Bool(CKA_TOKEN, true);
  priv.Bool(CKA_PRIVATE, true);
  priv.Bool(CKA_SENSITIVE, true);
  priv.Bool(CKA_SIGN, true);
  priv.Raw(CKA_MODULUS, part(0));
  priv.Raw(CKA_PRIVATE_EXPONENT, part(2));
  AddObject(c, slot, &priv);
}

}  // namespace

extern "C" SP_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  static void* module = nullptr;
  static CK_C_GetFunctionList get = nullptr;
  if (module == nullptr) {
    module = zul::platform::LoadModule(Env("ZUL_TEST_SCRIPTED", "").c_str());
    if (module == nullptr) return CKR_GENERAL_ERROR;
    void* control_entry = zul::platform::FindSymbol(module, "SP_GetControl");
    void* list_entry = zul::platform::FindSymbol(module, "C_GetFunctionList");
    if (control_entry == nullptr || list_entry == nullptr) return CKR_GENERAL_ERROR;
    SP_GetControl_t control = reinterpret_cast<SP_GetControl_t>(control_entry);
    get = reinterpret_cast<CK_C_GetFunctionList>(list_entry);
    Populate(control());
  }
  return get(list);
}
