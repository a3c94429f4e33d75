// The daily log: directory set-up, line format, purge of old files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "ROZEDORIVez.h"
#include "log/log.h"
#include "platform/platform.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

std::string Sep() { return std::string(1, zul::platform::kPathSeparator); }

// Today's daily file name, for the tests that must name the file itself
// (POSIX only).
[[maybe_unused]] std::string TodayFile() {
  zul::platform::LocalTime t = zul::platform::Now();
  char name[32];
  std::snprintf(name, sizeof name, "log_%4d%02d%02d.txt", t.year, t.month, t.day);
  return name;
}

// Strips the trailing " Y-M-D hh:mm:ss\r\n" so lines compare without the clock.
std::string WithoutStamp(const std::string& line) {
  size_t end = line.rfind("\r\n");
  EXPECT_NE(end, std::string::npos);
  std::string body = line.substr(0, end);
  size_t space = body.rfind(' ');
  space = body.rfind(' ', space - 1);
  return body.substr(0, space);
}

TEST(Log, NothingIsWrittenBeforeADirectoryIsSet) {
  ASSERT_STREQ(zul::LogDirectory(), "");
  zt::TempDir dir;
  zul::WriteLog("A", "B", "C", 1);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Log, RefusesUnusableDirectories) {
  EXPECT_EQ(ZUL_InitLogFile(nullptr), 0u);
  EXPECT_EQ(ZUL_InitLogFile(""), 0u);
  std::string longest(300, 'x');
  EXPECT_EQ(ZUL_InitLogFile(longest.c_str()), 0u);
  EXPECT_STREQ(zul::LogDirectory(), "");
}

TEST(Log, DirectoryGetsLogSubdirectoryWithOrWithoutTrailingSeparator) {
  zt::TempDir dir;
  std::string expected = dir.path() + Sep() + "LOG" + Sep();
  ASSERT_EQ(ZUL_InitLogFile(dir.path().c_str()), 1u);
  EXPECT_EQ(zul::LogDirectory(), expected);
  ASSERT_EQ(ZUL_InitLogFile((dir.path() + Sep()).c_str()), 1u);
  EXPECT_EQ(zul::LogDirectory(), expected);
  EXPECT_TRUE(fs::is_directory(dir.Join("LOG")));
}

TEST(Log, BothSeparatorsCreateEveryMissingLevel) {
  zt::TempDir dir;
  std::string given = dir.path() + "/a\\b/c";
  ASSERT_EQ(ZUL_InitLogFile(given.c_str()), 1u);
  std::string s = Sep();
  EXPECT_EQ(zul::LogDirectory(), dir.path() + s + "a" + s + "b" + s + "c" + s + "LOG" + s);
  EXPECT_TRUE(fs::is_directory(fs::path(dir.path()) / "a" / "b" / "c" / "LOG"));
}

TEST(Log, LinesAreByteExactWithCrLf) {
  zt::TempDir dir;
  ASSERT_EQ(ZUL_InitLogFile(dir.path().c_str()), 1u);
  const zul::platform::LocalTime before = zul::platform::Now();
  zul::WriteLog("ZUL_AppSignData", "Crypt_RsaSign", "签名失败", 0x730005);
  zul::WriteLog("ZUL_AppSignData", "Crypt_RsaSign", nullptr, 0);
  zul::WriteLog("X", "Y", nullptr, 0xFFFFFFFF);
  std::string text = zt::LogText(dir.path());
  // Split into lines, keeping CR LF.
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(text.substr(at, end + 2 - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 3u);
  // The full-width colon is A3 BA in code page 936.
  EXPECT_EQ(
      WithoutStamp(lines[0]),
      "ZUL_AppSignData\xA3\xBA  Crypt_RsaSign   \xC7\xA9\xC3\xFB\xCA\xA7\xB0\xDC   -00730005- ");
  EXPECT_EQ(WithoutStamp(lines[1]), "ZUL_AppSignData\xA3\xBA  Crypt_RsaSign  ");
  EXPECT_EQ(WithoutStamp(lines[2]), "X\xA3\xBA  Y   -ffffffff- ");
  // Time stamp: year-month-day without leading zeros, two-digit clock.
  // The day of the line is the day before or after it was written.
  auto has_day = [&](const zul::platform::LocalTime& t) {
    char date[32];
    std::snprintf(date, sizeof date, " %d-%d-%d ", t.year, t.month, t.day);
    return lines[1].find(date) != std::string::npos;
  };
  EXPECT_TRUE(has_day(before) || has_day(zul::platform::Now())) << lines[1];
  std::string clock = lines[1].substr(lines[1].size() - 10, 8);
  EXPECT_EQ(clock[2], ':');
  EXPECT_EQ(clock[5], ':');
}

TEST(Log, CutoffIsThreeMonthsBackWithoutFittingTheDay) {
  struct Case {
    int y, m, d;
    const char* name;
  } cases[] = {
      {2024, 4, 10, "log_20240110.txt"}, {2024, 2, 15, "log_20231115.txt"},
      {2024, 5, 31, "log_20240231.txt"}, {2024, 1, 1, "log_20231001.txt"},
      {2024, 12, 9, "log_20240909.txt"}, {2024, 3, 30, "log_20231230.txt"},
  };
  for (const Case& c : cases) {
    char out[32];
    zul::LogCutoffName(c.y, c.m, c.d, out);
    EXPECT_STREQ(out, c.name) << c.y << "-" << c.m << "-" << c.d;
  }
}

TEST(Log, PurgeDeletesDailyFilesUpToTheCutoffOnly) {
  zt::TempDir dir;
  fs::path log = fs::path(dir.path()) / "LOG";
  fs::create_directories(log);
  zul::platform::LocalTime t = zul::platform::Now();
  char cutoff[32];
  zul::LogCutoffName(t.year, t.month, t.day, cutoff);
  std::string after = std::string(cutoff) + "x";  // sorts just after the cut-off
  const char* kept[] = {"readme.txt", "ABC.txt", "log_99991231.txt"};
  const char* gone[] = {"log_19990101.txt", "log_"};
  auto touch = [&](const std::string& name) { zt::WriteFile((log / name).string(), "x"); };
  touch(cutoff);
  touch(after);
  for (const char* n : kept) touch(n);
  for (const char* n : gone) touch(n);
  fs::create_directories(log / "log_00000000.dir");
  ASSERT_EQ(ZUL_InitLogFile(dir.path().c_str()), 1u);
  EXPECT_FALSE(fs::exists(log / cutoff));
  EXPECT_TRUE(fs::exists(log / after));
  for (const char* n : kept) EXPECT_TRUE(fs::exists(log / n)) << n;
  for (const char* n : gone) EXPECT_FALSE(fs::exists(log / n)) << n;
  EXPECT_TRUE(fs::is_directory(log / "log_00000000.dir"));
}

TEST(Log, FailedSetUpKeepsThePreviousDirectory) {
  zt::TempDir dir;
  ASSERT_EQ(ZUL_InitLogFile(dir.path().c_str()), 1u);
  std::string before = zul::LogDirectory();
  // A plain file where a directory level is needed cannot be made a directory.
  zt::WriteFile(dir.Join("file"), "x");
  EXPECT_EQ(ZUL_InitLogFile((dir.Join("file") + Sep() + "sub").c_str()), 0u);
  EXPECT_EQ(zul::LogDirectory(), before);
}

TEST(Log, AFileNamedLogInTheWayIsRefused) {
  zt::TempDir dir;
  ASSERT_EQ(ZUL_InitLogFile(dir.path().c_str()), 1u);
  const std::string kept = zul::LogDirectory();
  const std::string other = dir.Join("other");
  fs::create_directory(other);
  zt::WriteFile(other + Sep() + "LOG", "not a directory");
  EXPECT_EQ(ZUL_InitLogFile(other.c_str()), 0u);
  EXPECT_EQ(zul::LogDirectory(), kept);
}

// Lines of the day's file as written (each with its CR LF); a trailing piece
// without a line end comes last.
std::vector<std::string> RawLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    end = end == std::string::npos ? text.size() : end + 2;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

// Threads appending at once (as lock-free exports do) never mix pieces of
// their lines.
TEST(Log, LinesOfSeveralThreadsStayWhole) {
  zt::TempDir dir;
  ASSERT_EQ(ZUL_InitLogFile(dir.path().c_str()), 1u);
  constexpr int kThreads = 4, kLines = 100;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([i] {
      const std::string who = "Thread" + std::to_string(i);
      const std::string message(200, static_cast<char>('a' + i));
      for (int n = 0; n < kLines; ++n) zul::WriteLog(who.c_str(), "Step", message.c_str(), 1);
    });
  for (std::thread& t : threads) t.join();
  const std::vector<std::string> lines = RawLines(zt::LogText(dir.path()));
  ASSERT_EQ(lines.size(), size_t{kThreads * kLines});
  for (const std::string& line : lines) {
    ASSERT_EQ(line.rfind("Thread", 0), 0u) << line;
    const int i = line[6] - '0';
    EXPECT_EQ(WithoutStamp(line),
              zt::LogLine("Thread" + std::to_string(i), "Step",
                          std::string(200, static_cast<char>('a' + i)).c_str(), 1));
  }
}

// Only a regular (disk) file takes lines: the null device, and on Windows a
// named pipe, are refused instead of swallowing them.
TEST(Log, OnlyARegularFileIsAppendedTo) {
  const char line[] = "x\r\n";
#ifdef _WIN32
  const char* null_device = "NUL";
  const char* pipe_name = "\\\\.\\pipe\\zul-log-test";
  HANDLE pipe = CreateNamedPipeA(pipe_name, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_NOWAIT, 1,
                                 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(zul::platform::AppendToFile(pipe_name, line, sizeof line - 1));
  char got[16];
  DWORD n = 0;
  EXPECT_FALSE(ReadFile(pipe, got, sizeof got, &n, nullptr) && n > 0);
  CloseHandle(pipe);
#else
  const char* null_device = "/dev/null";
#endif
  EXPECT_FALSE(zul::platform::AppendToFile(null_device, line, sizeof line - 1));
  zt::TempDir dir;
  EXPECT_TRUE(zul::platform::AppendToFile(dir.Join("plain.txt").c_str(), line, sizeof line - 1));
  EXPECT_EQ(zt::ReadText(dir.Join("plain.txt")), "x\r\n");
}

#ifndef _WIN32
// A full disk, made with a file size limit in a child process: the line
// that does not fit is cut off whole, and the next line, once there is room
// again, starts on a line of its own.
TEST(Log, AFullDiskLosesWholeLinesOnly) {
  zt::TempDir dir;
  ASSERT_EQ(ZUL_InitLogFile(dir.path().c_str()), 1u);
  const std::string file = dir.Join("LOG") + Sep() + TodayFile();
  constexpr rlim_t kLimit = 300;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {kLimit, kLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    for (int i = 0; i < 20; ++i) zul::WriteLog("ZUL_AppSignData", "Crypt_RsaSign", "签名失败", 1);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string full = zt::ReadText(file);
  ASSERT_GT(full.size(), 0u);
  EXPECT_LE(full.size(), size_t{kLimit});

  zul::WriteLog("ZUL_AppGetSignCert", "Crypt_GetCertificate", nullptr, 2);
  const std::vector<std::string> lines = RawLines(zt::ReadText(file));
  ASSERT_GE(lines.size(), 2u);
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    EXPECT_EQ(WithoutStamp(lines[i]),
              zt::LogLine("ZUL_AppSignData", "Crypt_RsaSign", "签名失败", 1));
  EXPECT_EQ(WithoutStamp(lines.back()),
            zt::LogLine("ZUL_AppGetSignCert", "Crypt_GetCertificate", nullptr, 2));
}
// A FIFO named like the day's file neither blocks the export that logs
// (the writer would wait for a reader with the process-wide lock held) nor
// hands the line to a reader: the line is lost like any other that cannot be
// written, and the next call goes on at once.
TEST(Log, AFifoNamedLikeTheDaysFileIsNotWritten) {
  zt::TempDir dir;
  ASSERT_EQ(ZUL_InitLogFile(dir.path().c_str()), 1u);
  const std::string fifo = (fs::path(dir.Join("LOG")) / TodayFile()).string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (bool reader_present : {false, true}) {
    SCOPED_TRACE(reader_present ? "with a reader" : "without a reader");
    const int reader = reader_present ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    std::atomic<bool> done{false};
    std::thread writer([&] {
      zul::WriteLog("ZUL_AppSignData", "Crypt_RsaSign", "签名失败", 1);
      done = true;
    });
    for (int i = 0; i < 500 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool returned = done;
    // A writer that blocked is let go, so that the test ends either way.
    const int release = returned ? -1 : open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    EXPECT_TRUE(returned) << "the log line blocked on the FIFO";
    if (reader >= 0) {
      char got[64];
      EXPECT_LE(read(reader, got, sizeof got), 0) << "the line went into the FIFO";
      close(reader);
    }
    if (release >= 0) close(release);
  }
}

// A symbolic link named like the day's file is not followed: the file it
// points to stays untouched, and the link stays a link.
TEST(Log, TheDaysFileIsNotOpenedThroughASymbolicLink) {
  zt::TempDir dir;
  ASSERT_EQ(ZUL_InitLogFile(dir.path().c_str()), 1u);
  const std::string target = dir.Join("elsewhere.txt");
  zt::WriteFile(target, "kept\n");
  const fs::path link = fs::path(dir.Join("LOG")) / TodayFile();
  fs::create_symlink(target, link);
  zul::WriteLog("ZUL_AppSignData", "Crypt_RsaSign", "签名失败", 1);
  EXPECT_EQ(zt::ReadText(target), "kept\n");
  EXPECT_TRUE(fs::is_symlink(link));
  // A dangling link is not followed either: nothing is created at its end.
  fs::remove(target);
  zul::WriteLog("ZUL_AppSignData", "Crypt_RsaSign", "签名失败", 1);
  EXPECT_FALSE(fs::exists(target));
}

// Folders the library makes and the day's file are not open to other
// users, whatever the umask leaves.
TEST(Log, FoldersAndFileAreTheHostsAndItsGroupsOnly) {
  zt::TempDir dir;
  const mode_t old_mask = umask(0);
  const uint32_t result = ZUL_InitLogFile((dir.path() + "/a/b").c_str());
  zul::WriteLog("ZUL_AppSignData", "Crypt_RsaSign", "签名失败", 1);
  umask(old_mask);
  ASSERT_EQ(result, 1u);
  auto mode = [](const fs::path& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777u;
  };
  const fs::path root(dir.path());
  for (const fs::path& made : {root / "a", root / "a" / "b", root / "a" / "b" / "LOG"})
    EXPECT_EQ(mode(made), 0750u) << made;
  EXPECT_EQ(mode(root / "a" / "b" / "LOG" / TodayFile()), 0640u);
}
#endif

}  // namespace
