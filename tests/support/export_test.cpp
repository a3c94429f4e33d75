/*
 * Brackets each test around the library's global state: logging is set up before a configuration
 * loads, and the context is cleaned up before the library is finalised. Init and NewLog share
 * seen_, a count of log lines already consumed, so a test sees just what its own calls wrote.
 */
#include "export_test.h"

#include "ROZEDORIVez.h"
#include "token/context.h"
#include "token/session.h"

namespace zt {

void ExportTest::SetUp() {
  ASSERT_TRUE(sp_.ok());
  ASSERT_EQ(ZUL_InitLogFile(log_.path().c_str()), 1u);
}

void ExportTest::TearDown() {
  zul::Crypt_ErrorFinalize(&zul::g_context);
  ZUL_DllFinalize();
}

void ExportTest::Init(const std::string& config) {
  ASSERT_EQ(ZUL_DllInitialize(config.c_str()), 0u);
  sp_.ClearJournal();
  for (Scripted& copy : copies_) copy.ClearJournal();
  seen_ = Log().size();
}

std::string ExportTest::Entry(const std::string& library, const std::string& id,
                              const std::string& container) {
  return library + "|" + id + "|APP|" + container + "|";
}

Scripted& ExportTest::Copy(const std::string& name) {
  // A deque does not move its elements when it grows at the end, so references returned by earlier
  // calls stay valid.
  copies_.emplace_back(FreshProviderCopy(name));
  EXPECT_TRUE(copies_.back().ok());
  return copies_.back();
}

std::vector<std::string> ExportTest::Log() const { return LogLines(log_.path()); }

std::vector<std::string> ExportTest::NewLog() {
  const std::vector<std::string> all = Log();
  std::vector<std::string> lines;
  for (size_t i = seen_; i < all.size(); ++i) {
    // rfind from position 0 matches only at the start of the line.
    if (all[i].rfind("Crypt_Dll", 0) != 0) lines.push_back(all[i]);
  }
  seen_ = all.size();
  return lines;
}

void ExportTest::ExpectContextReleased() {
  const zul::CryptContext& c = zul::g_context;
  EXPECT_EQ(c.session, 0u);
  EXPECT_EQ(c.pFunctionList, nullptr);
  EXPECT_EQ(c.LoginID, 0u);
  EXPECT_EQ(c.SessionID, 0u);
  for (const zul::SessionPlace& p : zul::SessionTable.place) EXPECT_EQ(p.SessionID, 0u);
}

}  // namespace zt
