// The frame of the tests that drive the library on the scripted provider: a
// fresh log directory set with ZUL_InitLogFile, the shared provider loaded
// and reset, separate copies on demand, and after each test the context
// cleaned up and the library finalised.
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "scripted.h"
#include "support.h"

namespace zt {

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // ZUL_DllInitialize(config) must succeed; the journal of every loaded
  // provider is then cleared and NewLog starts after the loading lines.
  void Init(const std::string& config);
  // One configuration entry: "library|id|APP|container|".
  static std::string Entry(const std::string& library, const std::string& id = "10001",
                           const std::string& container = "OPER");

  // A separate instance of the provider, loaded and reset, kept until the
  // test ends (its name is made unique for the run).
  Scripted& Copy(const std::string& name = "p.mod");

  // Every line of the log.
  std::vector<std::string> Log() const;
  // The lines written since the last call (or Init), without the lines of
  // loading and unloading providers.
  std::vector<std::string> NewLog();

  // Nothing of a session is left on the library's side: the context is
  // empty and no session place is taken.
  static void ExpectContextReleased();

  TempDir log_;
  Scripted sp_;  // the shared test provider, ZUL_TEST_PROVIDER
  std::deque<Scripted> copies_;

 private:
  size_t seen_ = 0;
};

}  // namespace zt
