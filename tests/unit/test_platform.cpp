// The platform layer's code-page converters and process-wide locks.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "sp_control.h"
#include "support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using zul::platform::Utf16beToCodePage;
using zul::platform::Utf8ToCodePage;

std::string FromUtf8(const std::string& in, size_t capacity = 64) {
  std::string out(capacity, '\0');
  long n =
      Utf8ToCodePage(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out.data(), capacity);
  return n < 0 ? "<fail>" : out.substr(0, static_cast<size_t>(n));
}

std::string FromUtf16be(const std::vector<uint8_t>& in, size_t capacity = 64) {
  std::string out(capacity, '\0');
  long n = Utf16beToCodePage(in.data(), in.size(), out.data(), capacity);
  return n < 0 ? "<fail>" : out.substr(0, static_cast<size_t>(n));
}

// Characters code page 936 lacks become "?" on both systems; malformed input
// and an answer that does not fit still fail.
TEST(Platform, Utf8CharactersTheCodePageLacksBecomeQuestionMarks) {
  struct Case {
    const char* name;
    std::string in;
    size_t capacity;
    std::string out;
  } cases[] = {
      {"ascii", "abc", 64, "abc"},
      {"chinese", "\xE4\xB8\xAD", 64, "\xD6\xD0"},  // U+4E2D
      {"hangul",
       "A\xED\x95\x9C"
       "B",
       64, "A?B"},                                                    // U+D55C
      {"thai twice", "\xE0\xB8\x81\xE0\xB8\x81", 64, "??"},           // U+0E01
      {"mixed", "\xE4\xB8\xAD\xED\x95\x9C", 64, "\xD6\xD0?"},         //
      {"lone continuation", "a\x80", 64, "<fail>"},                   //
      {"cut sequence", "a\xE4\xB8", 64, "<fail>"},                    //
      {"overlong", "\xC0\xAF", 64, "<fail>"},                         //
      {"encoded surrogate", "\xED\xA0\x80", 64, "<fail>"},            //
      {"question mark does not fit", "ab\xED\x95\x9C", 2, "<fail>"},  //
      {"text does not fit", "\xE4\xB8\xAD", 1, "<fail>"},
  };
  for (const Case& c : cases) EXPECT_EQ(FromUtf8(c.in, c.capacity), c.out) << c.name;
}

TEST(Platform, Utf16CharactersTheCodePageLacksBecomeQuestionMarks) {
  EXPECT_EQ(FromUtf16be({0x00, 0x41, 0xD5, 0x5C, 0x4E, 0x2D}), "A?\xD6\xD0");
  EXPECT_EQ(FromUtf16be({0x0E, 0x01}, 1), "?");
  EXPECT_EQ(FromUtf16be({0x0E, 0x01}, 0), "<fail>");
}

// The lock serialises: increments made under it are never lost, and the
// holder may take it again.
TEST(Platform, ModuleLockSerialisesAndNests) {
  long counter = 0;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const zul::platform::ModuleGuard outer;
        const zul::platform::ModuleGuard nested;
        if (inside.fetch_add(1) != 0) overlapped = true;
        long seen = counter;
        std::this_thread::yield();
        counter = seen + 1;
        inside.fetch_sub(1);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
  EXPECT_FALSE(overlapped);
}

// A module loaded for life stays mapped once its last reference is given
// back: loaded again, it is the same instance, still initialised. (Without
// that, the second load would find the provider freshly loaded.)
TEST(PlatformLoader, AModuleLoadedForLifeStaysMapped) {
  auto control = [](void* module) {
    auto get = reinterpret_cast<SP_GetControl_t>(
        reinterpret_cast<void (*)()>(zul::platform::FindSymbol(module, "SP_GetControl")));
    return get != nullptr ? get() : nullptr;
  };
  auto functions = [](void* module) {
    auto get = reinterpret_cast<CK_C_GetFunctionList>(
        reinterpret_cast<void (*)()>(zul::platform::FindSymbol(module, "C_GetFunctionList")));
    CK_FUNCTION_LIST* list = nullptr;
    return get != nullptr && get(&list) == CKR_OK ? list : nullptr;
  };
  void* module = zul::platform::LoadModuleForLife(ZUL_TEST_PROVIDER);
  ASSERT_NE(module, nullptr);
  CK_FUNCTION_LIST* f = functions(module);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
  zul::platform::ReleaseModule(module);

  void* again = zul::platform::LoadModule(ZUL_TEST_PROVIDER);
  ASSERT_NE(again, nullptr);
  const SP_Control* sp = control(again);
  ASSERT_NE(sp, nullptr);
  EXPECT_TRUE(sp->IsInitialized());
  if (CK_FUNCTION_LIST* g = functions(again)) g->C_Finalize(nullptr);
  zul::platform::ReleaseModule(again);
}

#ifdef _WIN32
namespace fs = std::filesystem;

// A provider DLL planted in the working directory under the name of the
// real one (the planted copy is the provider without C_GetFunctionList):
// a bare name never reaches it, a relative PATH entry neither; the real
// copy in an absolute PATH folder loads, and so does a bare name in the
// host's own folder.
TEST(PlatformLoader, ABareNameNeverLoadsFromTheWorkingDirectory) {
  zt::TempDir dir;
  const fs::path real = fs::absolute(ZUL_TEST_PROVIDER);
  const fs::path planted = fs::absolute(ZUL_TEST_NOLIST_PROVIDER);
  const fs::path work = fs::path(dir.path()) / "work";
  const fs::path trusted = fs::path(dir.path()) / "trusted";
  fs::create_directories(work / "rel");
  fs::create_directories(trusted);
  fs::copy_file(planted, work / "zulplant.dll");
  fs::copy_file(planted, work / "rel" / "zulplant.dll");
  fs::copy_file(real, trusted / "zulplant.dll");
  char old_path[32767];
  const DWORD n = GetEnvironmentVariableA("PATH", old_path, sizeof old_path);
  ASSERT_TRUE(n > 0 && n < sizeof old_path);
  const fs::path old_dir = fs::current_path();
  fs::current_path(work);
  auto load = [](const std::string& path, const char* name) {
    SetEnvironmentVariableA("PATH", path.c_str());
    return zul::platform::LoadModule(name);
  };

  EXPECT_EQ(load(std::string("rel;.;") + old_path, "zulplant.dll"), nullptr);
  void* module = load("rel;" + trusted.string() + ";" + old_path, "zulplant.dll");
  EXPECT_NE(module, nullptr);
  EXPECT_NE(zul::platform::FindSymbol(module, "C_GetFunctionList"), nullptr);
  zul::platform::ReleaseModule(module);
  // The host's folder (bin, where the test program and the providers are).
  module = load(old_path, real.filename().string().c_str());
  EXPECT_NE(zul::platform::FindSymbol(module, "C_GetFunctionList"), nullptr);
  zul::platform::ReleaseModule(module);
  // A name with a folder loads the file it names, relative ones as given.
  module = load(old_path, "rel\\zulplant.dll");
  EXPECT_NE(module, nullptr);
  EXPECT_EQ(zul::platform::FindSymbol(module, "C_GetFunctionList"), nullptr);
  zul::platform::ReleaseModule(module);
  module = load(old_path, (trusted / "zulplant.dll").string().c_str());
  EXPECT_NE(zul::platform::FindSymbol(module, "C_GetFunctionList"), nullptr);
  zul::platform::ReleaseModule(module);

  SetEnvironmentVariableA("PATH", old_path);
  fs::current_path(old_dir);
}

// A provider named by its full path gets its own DLLs from its folder (and
// the system's places), never from the working directory.
TEST(PlatformLoader, AProvidersOwnDllsNeverComeFromTheWorkingDirectory) {
  zt::TempDir dir;
  const fs::path user = fs::absolute(ZUL_TEST_DEP_USER);
  const fs::path dependency = fs::absolute(ZUL_TEST_DEP);
  const fs::path work = fs::path(dir.path()) / "work";
  const fs::path trusted = fs::path(dir.path()) / "trusted";
  fs::create_directories(work);
  fs::create_directories(trusted);
  fs::copy_file(user, trusted / user.filename());
  fs::copy_file(dependency, work / dependency.filename());
  const fs::path old_dir = fs::current_path();
  fs::current_path(work);
  const std::string provider = (trusted / user.filename()).string();

  EXPECT_EQ(zul::platform::LoadModule(provider.c_str()), nullptr)
      << "the dependency was taken from the working directory";
  fs::copy_file(dependency, trusted / dependency.filename());
  void* module = zul::platform::LoadModule(provider.c_str());
  EXPECT_NE(module, nullptr) << "the dependency beside the provider was not found";
  EXPECT_NE(zul::platform::FindSymbol(module, "ZulTestDependencyUser"), nullptr);
  zul::platform::ReleaseModule(module);
  fs::current_path(old_dir);
}
#endif

}  // namespace
