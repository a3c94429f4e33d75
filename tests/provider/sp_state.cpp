// State, journal, faults and the control table of the scripted provider.
#include <cstring>

#include "sp_internal.h"

#ifndef SP_EXPORT
#define SP_EXPORT
#endif

namespace sp {

// Built on first use, so it is ready even for code that runs during static initialisation.
// CtlReset assigns over this one object, so a reference to it stays good across a reset, though
// pointers to things inside it do not.
State& state() {
  static State s;
  return s;
}

// Recursive because an Entry holds the lock for its whole life, and code running under it on the
// same thread may lock again. It lives outside State, so CtlReset can replace the state while
// holding it.
std::recursive_mutex& lock() {
  static std::recursive_mutex m;
  return m;
}

// --- objects -----------------------------------------------------------------

const Attribute* Object::Find(CK_ATTRIBUTE_TYPE type) const {
  // The first match is the only one, as long as attributes are added through Set.
  for (const Attribute& a : attrs)
    if (a.type == type) return &a;
  return nullptr;
}

// Overwrites an existing attribute in place, so each type appears once and the order of first
// insertion is kept.
void Object::Set(CK_ATTRIBUTE_TYPE type, const Bytes& value) {
  for (Attribute& a : attrs) {
    if (a.type == type) {
      a.value = value;
      return;
    }
  }
  attrs.push_back({type, value});
}

CK_ULONG Object::Ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG fallback) const {
  const Attribute* a = Find(type);
  // A value of any other size is treated like a missing one, so callers need only choose a
  // fallback that fails their test.
  if (!a || a->value.size() != sizeof(CK_ULONG)) return fallback;
  CK_ULONG v;
  // Copied bytewise because the value is a plain byte buffer with no promise of alignment for a
  // CK_ULONG.
  memcpy(&v, a->value.data(), sizeof v);
  return v;
}

bool Object::Flag(CK_ATTRIBUTE_TYPE type, bool fallback) const {
  const Attribute* a = Find(type);
  // Only a one-byte value counts as a flag; any nonzero byte is then true, not just CK_TRUE.
  if (!a || a->value.size() != 1) return fallback;
  return a->value[0] != CK_FALSE;
}

// 0 means switched off, so callers can use the result as a condition or, where it matters, as a
// value.
CK_ULONG Misbehaving(CK_ULONG behaviour) {
  auto it = state().misbehaviour.find(behaviour);
  return it == state().misbehaviour.end() ? 0 : it->second;
}

// Returns the live entry, not a copy: writes through the pointer change the slot for later calls.
Slot* FindSlot(CK_SLOT_ID id) {
  for (Slot& s : state().slots)
    if (s.id == id) return &s;
  return nullptr;
}

Session* FindSession(CK_SESSION_HANDLE handle) {
  auto it = state().sessions.find(handle);
  return it == state().sessions.end() ? nullptr : &it->second;
}

// Decides which objects a session may use: they must exist, sit on the session's slot and, if
// private, have the normal user logged in. The causes are not told apart; all give null.
Object* VisibleObject(const Session& session, CK_OBJECT_HANDLE handle) {
  auto it = state().objects.find(handle);
  if (it == state().objects.end()) return nullptr;
  Object& o = it->second;
  if (o.slot != session.slot) return nullptr;
  Slot* slot = FindSlot(o.slot);
  // An object without CKA_PRIVATE is public. An officer login is not enough to see a private one.
  if (o.Flag(CKA_PRIVATE, false) && (!slot || slot->token.login != SP_LOGGED_IN_USER))
    return nullptr;
  return &o;
}

// Removes the session, the objects it owns and, if it was the slot's last, the token's login. An
// unknown handle is ignored. The handle is taken by value because callers pass `s->handle`, which
// is destroyed by the erase below.
void DropSession(CK_SESSION_HANDLE handle) {
  State& s = state();
  auto it = s.sessions.find(handle);
  if (it == s.sessions.end()) return;
  // Saved before the erase, which makes `it` unusable.
  CK_SLOT_ID slot_id = it->second.slot;
  s.sessions.erase(it);
  // Erasing yields the next position, so the loop steps forward itself only when it keeps an
  // object.
  for (auto o = s.objects.begin(); o != s.objects.end();) {
    if (o->second.owner != 0 && o->second.owner == handle)  // 0 owns the token objects
      o = s.objects.erase(o);
    else
      ++o;
  }
  bool others = false;
  for (const auto& entry : s.sessions)
    if (entry.second.slot == slot_id) others = true;
  // Sessions on other slots do not count, so a token is logged out as soon as its own slot has
  // none.
  if (!others) {
    if (Slot* slot = FindSlot(slot_id)) slot->token.login = SP_LOGGED_OUT;
  }
}

// --- journal entries ---------------------------------------------------------

Entry::Entry(const char* function) : guard_(lock()) {
  // The lock was taken in the initialiser and is held as long as the Entry lives, so control calls
  // from other threads cannot change the state halfway through an entry point.
  State& s = state();
  record_.function = function;
  // Counted on entry, so calls that a fault or a check later refuses are included.
  ++s.calls[record_.function];
  for (Fault& f : s.faults) {
    if (f.spent || f.function != record_.function) continue;
    ++f.seen;
    // `seen` counts calls to this function since the fault was set. With nth = 2 the second call
    // is hit; a one-shot fault is then spent, while a lasting one also hits the third and later
    // calls.
    if (f.seen == f.nth || (f.from_then_on && f.seen > f.nth)) {
      // If several faults hit the same call, the one set first supplies the code, but the others
      // still count it and one-shot ones are used up.
      if (!faulted_) {
        faulted_ = true;
        fault_rv_ = f.rv;
      }
      if (!f.from_then_on) f.spent = true;
    }
  }
}

// Catches a path that left without calling Return, so the call still reaches the journal, marked
// as a general error.
Entry::~Entry() {
  if (!done_) Return(CKR_GENERAL_ERROR);
}

void Entry::Mechanism(const CK_MECHANISM* m) {
  if (!m) return;
  record_.call.mechanism = m->mechanism;
  // A parameter pointer with length 0 is recorded as SP_NO_LENGTH, which keeps it apart from no
  // parameter at all, recorded as 0.
  record_.call.arg = m->pParameter && m->ulParameterLen == 0 ? SP_NO_LENGTH : m->ulParameterLen;
}

void Entry::Data(const void* data, CK_ULONG length) {
  if (!data) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Copied because the journal outlives the caller's buffer.
  record_.data.assign(p, p + length);
}

// Must run before the call writes its result: `*length` still holds the caller's capacity here.
// The pointer is kept so that Return can read the produced length from the same place.
void Entry::Length(CK_ULONG_PTR length, const void* output) {
  length_ = length;
  record_.call.capacity = length ? *length : SP_NO_LENGTH;
  record_.call.output_null = output ? CK_FALSE : CK_TRUE;
}

// Fills three parallel lists with one element per attribute, so an index means the same attribute
// in each. Without `with_values` only the types and lengths are taken, as the buffers may not hold
// anything yet.
void Entry::Template(const CK_ATTRIBUTE* attrs, CK_ULONG count, bool with_values) {
  record_.attr_values.clear();
  record_.attr_has_value.clear();
  record_.attrs.clear();
  if (!attrs) return;
  for (CK_ULONG i = 0; i < count; ++i) {
    Attribute a{attrs[i].type, {}};
    bool has = with_values && attrs[i].pValue;
    if (has) {
      const uint8_t* p = static_cast<const uint8_t*>(attrs[i].pValue);
      a.value.assign(p, p + attrs[i].ulValueLen);
    }
    record_.attr_values.push_back(a);
    record_.attr_has_value.push_back(has);
    // The value pointer stays null until Return, when the record has reached its place in the
    // journal.
    record_.attrs.push_back({attrs[i].type, nullptr, attrs[i].ulValueLen, 0});
  }
}

// Adds the values the call wrote to a template recorded earlier by Template; without that step
// `attr_values` is empty and the loop does nothing.
void Entry::FilledTemplate(const CK_ATTRIBUTE* attrs, CK_ULONG count) {
  if (!attrs) return;
  for (CK_ULONG i = 0; i < count && i < record_.attr_values.size(); ++i) {
    CK_ULONG n = attrs[i].ulValueLen;
    // CK_UNAVAILABLE_INFORMATION marks an attribute that was not delivered. It is the largest
    // CK_ULONG, so using it as a length would read far past the buffer.
    if (attrs[i].pValue && n != CK_UNAVAILABLE_INFORMATION) {
      const uint8_t* p = static_cast<const uint8_t*>(attrs[i].pValue);
      record_.attr_values[i].value.assign(p, p + n);
      record_.attr_has_value[i] = true;
    }
  }
}

// Closes the record and passes `rv` through, so entry points can end with `return e.Return(...)`.
// Only the first call records; anything noted on the Entry afterwards does not reach the journal.
CK_RV Entry::Return(CK_RV rv) {
  if (done_) return rv;
  done_ = true;
  record_.call.rv = rv;
  // Read at the end, so it holds what the call reported, including a needed size after
  // CKR_BUFFER_TOO_SMALL.
  if (length_) record_.call.produced = *length_;
  State& s = state();
  s.journal.push_back(std::move(record_));
  // The pointers are set only after the move, on the stored record. Taken earlier they could
  // dangle, since a short string may keep its characters inside the object that was moved from.
  Record& r = s.journal.back();
  r.call.function = r.function.c_str();
  r.call.data = r.data.empty() ? nullptr : r.data.data();
  r.call.data_length = static_cast<CK_ULONG>(r.data.size());
  for (size_t i = 0; i < r.attrs.size(); ++i) {
    // An attribute without a recorded value gets a null pointer, which keeps it apart from one
    // whose buffer was present.
    r.attrs[i].value = r.attr_has_value[i] ? r.attr_values[i].value.data() : nullptr;
    r.attrs[i].value_length = static_cast<CK_ULONG>(r.attr_values[i].value.size());
  }
  r.call.attrs = r.attrs.empty() ? nullptr : r.attrs.data();
  r.call.attr_count = static_cast<CK_ULONG>(r.attrs.size());
  return rv;
}

// --- control functions -------------------------------------------------------

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Does no bounds check: the caller must ensure `length` is at most `size`, as CtlAddSlot does with
// its limits of 32 and 16.
void Pad(CK_BYTE* out, size_t size, const CK_BYTE* in, CK_ULONG length) {
  memset(out, ' ', size);
  if (in) memcpy(out, in, length);
}

// Forgets slots, sessions, objects, faults and the journal at once, so any pointer obtained from
// CtlJournalEntry or CtlGetObject before this is dead.
void CtlReset() {
  Guard g(lock());
  state() = State();
  SetMissingEntry(nullptr);
}

CK_SLOT_ID CtlAddSlot(const SP_TokenSetup* setup) {
  Guard g(lock());
  // Checked before an ID is taken, so a refused setup leaves no trace.
  if (!setup || setup->label_length > 32 || setup->serial_length > 16) return SP_BAD_SLOT;
  State& s = state();
  Slot slot;
  slot.id = s.next_slot;
  s.next_slot += 3;  // sparse IDs: a caller that counts slots instead of using IDs fails
  Token& t = slot.token;
  t.present = setup->token_present != CK_FALSE;
  Pad(t.label, sizeof t.label, setup->label, setup->label_length);
  Pad(t.serial, sizeof t.serial, setup->serial, setup->serial_length);
  if (setup->user_pin) t.user_pin.assign(setup->user_pin, setup->user_pin + setup->user_pin_length);
  // Kept as a flag because an empty officer PIN is a valid setting and differs from having none.
  t.has_so_pin = setup->so_pin != nullptr;
  if (setup->so_pin) t.so_pin.assign(setup->so_pin, setup->so_pin + setup->so_pin_length);
  t.locked = setup->pin_locked != CK_FALSE;
  t.max_tries = setup->max_pin_tries;
  t.missing_flags = setup->missing_flags;
  t.write_protected = setup->write_protected != CK_FALSE;
  s.slots.push_back(slot);
  return slot.id;
}

CK_RV CtlSetTokenPresent(CK_SLOT_ID id, CK_BBOOL present) {
  Guard g(lock());
  Slot* slot = FindSlot(id);
  if (!slot) return CKR_SLOT_ID_INVALID;
  slot->token.present = present != CK_FALSE;
  // Removing the token closes its sessions, and dropping the last one logs it out. Putting it back
  // therefore starts with no session and no login, while objects not owned by a session remain.
  if (!slot->token.present) {
    std::vector<CK_SESSION_HANDLE> gone;
    for (const auto& e : state().sessions)
      if (e.second.slot == id) gone.push_back(e.first);
    for (CK_SESSION_HANDLE h : gone) DropSession(h);
  }
  return CKR_OK;
}

CK_RV CtlSetPinLocked(CK_SLOT_ID id, CK_BBOOL locked) {
  Guard g(lock());
  Slot* slot = FindSlot(id);
  if (!slot) return CKR_SLOT_ID_INVALID;
  slot->token.locked = locked != CK_FALSE;
  // Cleared in both directions, so an unlocked token has its full number of tries again.
  slot->token.failed_tries = 0;
  return CKR_OK;
}

// SP_REAL_SLOT_COUNT brings back the true list; any other value makes GetSlotList pad or cut to
// that size.
void CtlSetReportedSlotCount(CK_ULONG count) {
  Guard g(lock());
  state().reported_slots = count;
}

CK_ULONG CtlSessionCount(CK_SLOT_ID id) {
  Guard g(lock());
  CK_ULONG n = 0;
  for (const auto& e : state().sessions)
    if (e.second.slot == id) ++n;
  return n;
}

CK_ULONG CtlLoginState(CK_SLOT_ID id) {
  Guard g(lock());
  Slot* slot = FindSlot(id);
  return slot ? slot->token.login : SP_LOGGED_OUT;
}

CK_BBOOL CtlIsInitialized() {
  Guard g(lock());
  return state().initialized ? CK_TRUE : CK_FALSE;
}

// Builds the object locally and stores it last, so a bad attribute answers 0 and uses up no
// handle. If a type is given twice, Set lets the later value win.
CK_OBJECT_HANDLE CtlAddObject(CK_SLOT_ID id, const CK_ATTRIBUTE* attrs, CK_ULONG count) {
  Guard g(lock());
  if (!FindSlot(id) || (!attrs && count)) return 0;
  Object o;
  o.slot = id;
  for (CK_ULONG i = 0; i < count; ++i) {
    if (!attrs[i].pValue && attrs[i].ulValueLen) return 0;
    const uint8_t* p = static_cast<const uint8_t*>(attrs[i].pValue);
    o.Set(attrs[i].type, p ? Bytes(p, p + attrs[i].ulValueLen) : Bytes());
  }
  o.handle = state().next_object++;
  state().objects[o.handle] = o;
  return o.handle;
}

// Returns the full number even if it exceeds `capacity`: three objects with room for two write two
// handles and return 3. A null `out` just counts.
CK_ULONG CtlListObjects(CK_SLOT_ID id, CK_OBJECT_HANDLE* out, CK_ULONG capacity) {
  Guard g(lock());
  CK_ULONG n = 0;
  for (const auto& e : state().objects) {  // handles ascend in creation order
    if (e.second.slot != id) continue;
    if (out && n < capacity) out[n] = e.first;
    ++n;
  }
  return n;
}

CK_RV CtlGetObject(CK_OBJECT_HANDLE handle, const SP_Attr** attrs, CK_ULONG* count) {
  Guard g(lock());
  auto it = state().objects.find(handle);
  if (it == state().objects.end() || !attrs || !count) return CKR_OBJECT_HANDLE_INVALID;
  Object& o = it->second;
  // The view belongs to the object and points into its attribute values. It is rebuilt on each
  // call, so the caller must finish with one result before asking for the same object again.
  o.view.clear();
  for (const Attribute& a : o.attrs)
    o.view.push_back({a.type, a.value.data(), static_cast<CK_ULONG>(a.value.size()),
                      static_cast<CK_ULONG>(a.value.size())});
  *attrs = o.view.empty() ? nullptr : o.view.data();
  *count = static_cast<CK_ULONG>(o.view.size());
  return CKR_OK;
}

void CtlSetResult(CK_ULONG op, const CK_BYTE* data, CK_ULONG length) {
  Guard g(lock());
  // Also keeps `op` within the result tables, which are indexed without a further check.
  if (op != SP_OP_SIGN && op != SP_OP_DECRYPT) return;
  state().has_result[op] = true;
  state().result[op] = data ? Bytes(data, data + length) : Bytes();
}

void CtlSetRsaMode(CK_ULONG mode) {
  Guard g(lock());
  state().rsa_mode = mode;
}

// Faults add up, even for the same function, until CtlClearFaults or a reset. An `nth` of 0 is
// taken as 1, the next call.
void CtlSetFault(const char* function, CK_ULONG nth, CK_RV rv, CK_BBOOL from_then_on) {
  Guard g(lock());
  if (!function) return;
  Fault f;
  f.function = function;
  f.nth = nth ? nth : 1;
  f.rv = rv;
  f.from_then_on = from_then_on != CK_FALSE;
  state().faults.push_back(f);
}

void CtlClearFaults() {
  Guard g(lock());
  state().faults.clear();
}

CK_ULONG CtlJournalSize() {
  Guard g(lock());
  return static_cast<CK_ULONG>(state().journal.size());
}

// Hands out a pointer into the journal itself, so it must not be used after CtlClearJournal or
// CtlReset.
const SP_Call* CtlJournalEntry(CK_ULONG index) {
  Guard g(lock());
  if (index >= state().journal.size()) return nullptr;
  return &state().journal[index].call;
}

// The call counters are separate and keep their values, so CtlCallCount still covers the calls
// cleared here.
void CtlClearJournal() {
  Guard g(lock());
  state().journal.clear();
}

CK_ULONG CtlCallCount(const char* function) {
  Guard g(lock());
  if (!function) return 0;
  auto it = state().calls.find(function);
  return it == state().calls.end() ? 0 : it->second;
}

void CtlSetMisbehaviour(CK_ULONG behaviour, CK_ULONG value) {
  Guard g(lock());
  // Setting 0 removes the entry, which Misbehaving reports the same way as one that was never set.
  if (value == 0)
    state().misbehaviour.erase(behaviour);
  else
    state().misbehaviour[behaviour] = value;
}

// Filled by position, so the order must match the fields of SP_Control; swapping two functions of
// the same type would compile without complaint.
const SP_Control kControl = {
    SP_CONTROL_VERSION,      CtlReset,        CtlAddSlot,      CtlSetTokenPresent, CtlSetPinLocked,
    CtlSetReportedSlotCount, CtlSessionCount, CtlLoginState,   CtlIsInitialized,   CtlAddObject,
    CtlListObjects,          CtlGetObject,    CtlSetResult,    CtlSetRsaMode,      CtlSetFault,
    CtlClearFaults,          CtlJournalSize,  CtlJournalEntry, CtlClearJournal,    CtlCallCount,
    CtlSetMisbehaviour,      SetMissingEntry,
};

}  // namespace
}  // namespace sp

// C linkage keeps the name unmangled so that it can be looked up in the loaded library. The table
// is a constant with static lifetime, so the caller must not free it.
extern "C" SP_EXPORT const SP_Control* SP_GetControl(void) { return &sp::kControl; }
