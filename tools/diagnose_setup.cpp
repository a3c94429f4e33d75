// The host's set-up in doctor's report: the log directory the host gives
// ZUL_InitLogFile, and which secret build settings this build carries.
#include <cstdio>
#include <string>

#include "ROZEDORIVez.h"
#include "diagnosis.h"
#include "issuing.h"
#include "platform/platform.h"

namespace zul_tool {

void ReportLogDirectory(Diagnosis* d) {
  Report& report = d->report;
  std::printf("\nLog directory:\n");
  if (d->o.log_dir == nullptr) {
    std::printf(
        "    not checked: pass --log-dir DIR, the directory the host gives ZUL_InitLogFile\n");
    return;
  }
  const std::string& dir = *d->o.log_dir;
  std::string log = dir;
  const char sep = zul::platform::kPathSeparator;
  if (!log.empty() && log.back() != '/' && log.back() != '\\') log += sep;
  log += "LOG";
  if (d->o.log_prepared == 0) {
    report.Problem("ZUL_InitLogFile cannot prepare " + log,
                   "create " + dir +
                       " and give the host's user write access to it (or choose another "
                       "directory, with a path of fewer than 240 characters)");
    return;
  }
  // The library appends to a file in DIR/LOG; a file written and removed
  // there shows that it can.
  const std::string probe = log + sep + "zul-doctor.tmp";
  FILE* f = std::fopen(probe.c_str(), "ab");
  if (f == nullptr) {
    report.Problem("the log directory " + log + " is not writable",
                   "give the host's user write access to it, or choose another directory");
    return;
  }
  std::fclose(f);
  std::remove(probe.c_str());
  std::printf("    %s is writable\n", log.c_str());
  if (d->o.log_prepared == 0xFFFFFFFFu) {
    std::printf("    (its old log files could not be listed for purging)\n");
  }
}

// The functions that need a secret build setting: a build without one
// answers 0x3b0000 for them, whatever the token. A deployment need not use
// them, so their absence is a note.
void ReportBuild(Diagnosis* d) {
  Report& report = d->report;
  std::printf("\nThis build:\n");
  const BuildFeatures b = ThisBuild();
  for (const std::string& line : DescribeBuild(b)) std::printf("    %s\n", line.c_str());
  const std::string answers = " (ZUL_AppPackData answers " + Hex32(ZUL_ERR_NOT_SUPPORTED) + ")";
  if (!b.packing) {
    report.Note("this build carries no packing key" + answers,
                "if the host packs data, deploy the library built with the deployment's "
                "ZUL_PACK_KEY");
  }
  if (!b.equipment_id) {
    report.Note("this build carries no equipment-ID round keys: ZUL_AppGetEquipID answers " +
                    Hex32(ZUL_ERR_NOT_SUPPORTED) + " for a token label",
                "if the host reads equipment IDs, deploy the library built with the "
                "deployment's ZUL_EQUIPID_ROUND_KEYS");
  }
}

}  // namespace zul_tool
