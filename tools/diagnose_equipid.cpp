// The equipment-ID section: ZUL_AppGetEquipID's walk over the first token of
// each provider, read with the library's own label decoder, and why each
// token passed over gives no ID.
#include <cstdio>
#include <string>

#include "ROZEDORIVez.h"
#include "diagnosis.h"
#include "log/errors.h"
#include "token/equipid.h"

namespace zul_tool {

void ReadEquipmentId(EquipmentWalk* walk, const Provider& p, const CK_TOKEN_INFO& ti,
                     const std::string& who) {
  const zul::LabelId d = zul::DecodeEquipmentIdLabel(ti.label, ti.serialNumber, p.library.c_str());
  std::string why;
  switch (d.fault) {
    case zul::LabelIdFault::kNone:
      walk->done = true;
      walk->answer = "    " + std::string(reinterpret_cast<const char*>(d.id), d.length) +
                     ", from the label of " + who + " of " + p.library + "\n";
      return;
    case zul::LabelIdFault::kNoKeys:
      walk->done = true;
      walk->answer = "    not read: this build carries no equipment-ID round keys (see below)\n";
      return;
    case zul::LabelIdFault::kBadLength:
    case zul::LabelIdFault::kBadId:
      walk->done = true;
      walk->code = zul::kErrEquipmentId;
      walk->malformed = who + " of " + p.library;
      return;
    case zul::LabelIdFault::kNotBase64:
      why = "its label is no equipment-ID label (32 Base64 characters)";
      break;
    case zul::LabelIdFault::kNotABlock:
      why = "its label does not decode to an ID block";
      break;
    case zul::LabelIdFault::kOtherTag:
      why =
          "its label was made for another provider name or another serial number (the "
          "provider's tag is the first 7 characters of its name as configured)";
      walk->made_for_other = true;
      break;
  }
  walk->passed.push_back(who + " of " + p.library + ": " + why);
}

void ReportEquipmentId(Diagnosis* d) {
  const EquipmentWalk& walk = d->equipment;
  Report& report = d->report;
  std::printf("\nThe equipment ID (ZUL_AppGetEquipID):\n");
  for (const std::string& passed : walk.passed) report.Line("    passed over: " + passed);
  if (!walk.answer.empty()) {
    Print(walk.answer, d->o.raw);
    return;
  }
  if (walk.code != 0) {
    report.Problem("ZUL_AppGetEquipID answers " + Hex32(walk.code) + ": the label of " +
                       walk.malformed + " carries a malformed equipment ID",
                   "write the token's label again (zul label makes it)");
    return;
  }
  const std::string what = "ZUL_AppGetEquipID answers " + Hex32(ZUL_ERR_NO_CARD) +
                           ": no provider's first token carries an equipment ID in its label";
  const std::string advice =
      "write an equipment-ID label to the token (zul label makes it from the token's serial "
      "number, the provider as configured and the ID), or configure the provider whose tokens "
      "carry one";
  // A label made for another provider name or serial number shows that the
  // deployment uses equipment IDs; otherwise it may well not.
  if (walk.made_for_other) {
    report.Problem(what, advice);
  } else {
    report.Note(what, "if the host calls ZUL_AppGetEquipID: " + advice);
  }
}

}  // namespace zul_tool
