// The slots and tokens section: each usable provider's slots, the tokens in
// them with their flags and PIN state, and for doctor the token the
// library's search takes.
#include <cstdio>
#include <string>
#include <vector>

#include "ROZEDORIVez.h"
#include "diagnosis.h"
#include "return_values.h"
#include "token/pass_over.h"

namespace zul_tool {
namespace {

void Token(Diagnosis* d, const Provider& p, CK_SLOT_ID slot, const CK_TOKEN_INFO& ti, bool doctor) {
  Report& report = d->report;
  const std::string label = Field(ti.label, sizeof ti.label);
  report.Line("      token \"" + label + "\", serial number " +
              Field(ti.serialNumber, sizeof ti.serialNumber) + ", manufacturer \"" +
              Field(ti.manufacturerID, sizeof ti.manufacturerID) + "\", model \"" +
              Field(ti.model, sizeof ti.model) + "\"");
  struct FlagName {
    CK_FLAGS flag;
    const char* name;
  };
  static const FlagName kFlags[] = {
      {CKF_LOGIN_REQUIRED, "login required"},
      {CKF_USER_PIN_INITIALIZED, "PIN initialised"},
      {CKF_PROTECTED_AUTHENTICATION_PATH, "PIN pad"},
      {CKF_USER_PIN_COUNT_LOW, "PIN count low"},
      {CKF_USER_PIN_FINAL_TRY, "final try"},
      {CKF_USER_PIN_LOCKED, "PIN locked"},
      {CKF_USER_PIN_TO_BE_CHANGED, "PIN to be changed"},
  };
  std::string flags;
  for (const FlagName& fl : kFlags) {
    if ((ti.flags & fl.flag) != 0) flags += (flags.empty() ? "" : ", ") + std::string(fl.name);
  }
  std::printf("      flags: %s\n", flags.empty() ? "none" : flags.c_str());
  const std::string who = "the token \"" + label + "\"";
  if ((ti.flags & CKF_USER_PIN_LOCKED) != 0) {
    report.Problem("the PIN of " + who + " is locked (logins fail with " +
                       Format("0x%lX", ZUL_ERR_PIN_LOCKED) + ")",
                   "have the card's administrator unblock the PIN with the SO PIN, or "
                   "re-initialise the token and issue it again");
  } else if ((ti.flags & CKF_USER_PIN_FINAL_TRY) != 0) {
    report.Problem("one wrong PIN will lock " + who, "make sure of the PIN before the next login");
  } else if ((ti.flags & CKF_USER_PIN_COUNT_LOW) != 0) {
    report.Problem("wrong PINs have been entered on " + who,
                   "make sure of the PIN; a few more wrong ones lock it");
  }
  if ((ti.flags & CKF_USER_PIN_INITIALIZED) == 0 && (ti.flags & CKF_LOGIN_REQUIRED) != 0) {
    report.Problem(who + " has no user PIN yet",
                   "initialise the user PIN with the SO PIN before issuing the card");
  }
  if (d->o.objects || doctor) ReportObjects(d, p, slot, ti, doctor);
}

// Prints the provider's slots; returns the number of tokens present.
int Slots(Diagnosis* d, const Provider& p, bool doctor) {
  Report& report = d->report;
  CK_FUNCTION_LIST* f = p.functions;
  const auto slot_list_failed = [&](CK_RV rv) {
    report.Problem("C_GetSlotList of " + p.library + " answers " + Rv(rv),
                   "reconnect the token reader; restart the token's service");
    return 0;
  };
  CK_ULONG count = 0;
  CK_RV rv = f->C_GetSlotList(CK_FALSE, nullptr, &count);
  if (rv != CKR_OK) return slot_list_failed(rv);
  std::vector<CK_SLOT_ID> slots(count + 1);
  rv = f->C_GetSlotList(CK_FALSE, slots.data(), &count);
  if (rv != CKR_OK) return slot_list_failed(rv);
  slots.resize(count);
  if (slots.empty()) std::printf("    no slots\n");
  int tokens = 0;
  bool walked = false;  // the equipment-ID walk has read this provider's first token
  for (CK_SLOT_ID slot : slots) {
    CK_SLOT_INFO si{};
    rv = f->C_GetSlotInfo(slot, &si);
    std::string line = "    slot " + std::to_string(slot);
    if (rv == CKR_OK) {
      line += ": \"" + Field(si.slotDescription, sizeof si.slotDescription) + "\"";
    } else {
      line += ": C_GetSlotInfo answers " + Rv(rv);
    }
    report.Line(line);
    if (rv == CKR_OK && (si.flags & CKF_TOKEN_PRESENT) == 0) {
      std::printf("      no token\n");
      continue;
    }
    CK_TOKEN_INFO ti{};
    rv = f->C_GetTokenInfo(slot, &ti);
    if (rv != CKR_OK) {
      std::printf("      C_GetTokenInfo answers %s\n", Rv(rv).c_str());
      // The library's search passes over a token that went away and leaves
      // the rest of this provider on any other answer.
      if (!zul::TokenInfoPassesOver(rv)) walked = true;
      continue;
    }
    if ((ti.flags & CKF_TOKEN_INITIALIZED) == 0) {
      std::printf("      token not initialised (empty)\n");
      continue;
    }
    ++tokens;
    const std::string who =
        "the token \"" + Field(ti.label, sizeof ti.label) + "\" in slot " + std::to_string(slot);
    if (d->in_use.empty() && (ti.flags & CKF_USER_PIN_INITIALIZED) != 0) {
      d->in_use = who + " of " + p.library;
    }
    if (!walked && !d->equipment.done) {
      walked = true;
      ReadEquipmentId(&d->equipment, p, ti, who);
    }
    Token(d, p, slot, ti, doctor);
  }
  return tokens;
}

// The token the library's search takes for a session, by its rule: the
// first token present, initialised and with a user PIN, in the order of
// the configuration and of the provider's slots.
void TokenInUse(Diagnosis* d) {
  std::printf("\nThe token the library will use:\n");
  if (!d->in_use.empty()) {
    d->report.Line("    " + d->in_use);
    return;
  }
  d->report.Problem(
      "no token present has a user PIN: the token exports answer " + Hex32(ZUL_ERR_NO_CARD),
      "initialise the token's user PIN with the SO PIN");
}

}  // namespace

void ReportTokens(Diagnosis* d, bool doctor) {
  std::printf("\nSlots and tokens:\n");
  int n = 0;
  int tokens = 0;
  for (Provider& p : d->providers) {
    ++n;
    if (p.functions == nullptr) continue;
    Print("[" + std::to_string(n) + "] " + p.library + "\n", d->o.raw, Encoding::kCodePage936);
    tokens += Slots(d, p, doctor);
  }
  if (tokens == 0) {
    d->report.Problem("no token is present in any usable provider's slots",
                      "insert the token (or check that its provider is the one configured)");
  }
  if (doctor && tokens > 0) {
    TokenInUse(d);
    ReportEquipmentId(d);
  }
}

}  // namespace zul_tool
