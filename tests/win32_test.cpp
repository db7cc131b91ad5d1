// The Win32 helpers themselves. Wine accepts over-long plain paths, so the
// "\\?\" form is checked here rather than through the file tests.

#include "platform/win32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/fs.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/fixture.h"
#include "tests/strict/strict.h"

namespace {

using platform::win32::Narrow;
using platform::win32::SysPath;
using platform::win32::Widen;

std::wstring CurrentDirW() { return Widen(*platform::CurrentDir()); }

TEST(Win32Test, TextRoundTrips) {
  for (const char* text : {"", "plain", "ünïcødé", "日本語 パス", "emoji 🙂"}) {
    EXPECT_EQ(Narrow(Widen(text)), text) << text;
  }
  EXPECT_EQ(Widen("🙂"), L"\U0001F642");
}

TEST(Win32Test, SysPathPrefixesOnlyLongPaths) {
  const std::string long1(150, 'a');
  const std::string long2(150, 'b');
  const std::wstring wide1 = Widen(long1);
  const std::wstring wide2 = Widen(long2);
  const std::wstring cwd = CurrentDirW();
  struct Case {
    std::string path;
    std::wstring sys;
  };
  const Case cases[] = {
      {"a/./b/../c.txt", L"a\\c.txt"},
      {"C:/x/../y", L"C:\\y"},
      {"", L"."},
      // "." and ".." resolved before the prefix, which would take them literally.
      {long1 + "/./x/../" + long2, LR"(\\?\)" + cwd + L"\\" + wide1 + L"\\" + wide2},
      {"C:/" + long1 + "/" + long2, LR"(\\?\C:\)" + wide1 + L"\\" + wide2},
      {"//host/share/" + long1 + "/" + long2, LR"(\\?\UNC\host\share\)" + wide1 + L"\\" + wide2},
      {R"(\\?\C:\as\it\is)", LR"(\\?\C:\as\it\is)"},
  };
  for (const Case& c : cases) EXPECT_EQ(SysPath(c.path), c.sys) << c.path;
}

TEST(Win32Test, SysPathStaysPlainBelowCreateDirectorysLimit) {
  // CreateDirectoryW takes 247 characters at most without the prefix.
  const std::string below = "C:\\" + std::string(244, 'x');
  EXPECT_EQ(SysPath(below), Widen(below));
  EXPECT_EQ(SysPath(below + "y"), LR"(\\?\)" + Widen(below + "y"));
}

TEST(Win32Test, ErrorsCarryTheSystemsTextWithoutTheLineBreak) {
  auto err = platform::win32::SysError("open", "x.txt", ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(err.text().starts_with("open x.txt: ")) << err.text();
  EXPECT_GT(err.text().size(), std::string("open x.txt: ").size());
  EXPECT_NE(err.text().back(), '\n');
  EXPECT_NE(err.text().back(), '\r');
  EXPECT_NE(err.text().back(), ' ');
}

TEST(Win32Test, LogLinesOnAConsoleShowAsWritten) {
  // "exe dir:" with a folder that is not ASCII, as a console shows it.
  strict::StderrToConsole();
  Log({"exe:", "updater.exe", "exe dir:", "C:\\Users\\Zoë\\Vostrel 日本"});
  std::string shown = strict::TakeConsoleText();
  EXPECT_TRUE(shown.ends_with(" exe: updater.exe exe dir: C:\\Users\\Zoë\\Vostrel 日本\n"))
      << shown;
}

TEST(Win32Test, LowerCaseWithoutTheSystemsMappingStillFoldsTheRoleNames) {
  strict::FailCaseMapping(true);
  std::string lower = platform::ToLower("Updater.EXE");
  strict::FailCaseMapping(false);
  EXPECT_EQ(lower, "updater.exe");
}

// The log clock is the system's local time: a TZ variable, which the C
// runtime's localtime follows, moves nothing.
TEST(Win32Test, TheLogClockIgnoresTZ) {
  TIME_ZONE_INFORMATION zone;
  GetTimeZoneInformation(&zone);
  // Two hours away from the system's zone, whatever it is.
  long bias = zone.Bias / 60 + 2;
  std::string tz = "TZ=XYZ" + std::to_string(bias);
  ASSERT_EQ(_putenv(tz.c_str()), 0);
  _tzset();
  for (int attempt = 0; attempt < 3; ++attempt) {
    SYSTEMTIME before;
    GetLocalTime(&before);
    testing::internal::CaptureStderr();
    Log({"tick"});
    std::string line = testing::internal::GetCapturedStderr();
    SYSTEMTIME after;
    GetLocalTime(&after);
    if (before.wMinute != after.wMinute) continue;  // the minute turned meanwhile
    char want[32];
    std::snprintf(want, sizeof want, "%04d/%02d/%02d %02d:%02d:", before.wYear, before.wMonth,
                  before.wDay, before.wHour, before.wMinute);
    EXPECT_TRUE(line.starts_with(want)) << line << " want " << want;
    break;
  }
  ASSERT_EQ(_putenv("TZ="), 0);
  _tzset();
}

class Win32FileTest : public TempDirTest {};

// Another handle locks the end of the file, so a read there fails: the
// bytes before it are kept.
TEST_F(Win32FileTest, ReadIntoKeepsWhatWasReadBeforeAFailure) {
  std::string content(200'000, 'a');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  Put("f", content);
  platform::win32::Handle lock(CreateFileW(SysPath("f").c_str(), GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(lock);
  OVERLAPPED at{};
  at.Offset = 100'000;
  ASSERT_TRUE(LockFileEx(lock.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                         100'000, 0, &at));
  std::string data;
  auto err = platform::ReadInto("f", data);
  EXPECT_TRUE(err);
  ASSERT_GT(data.size(), 0u);
  ASSERT_LE(data.size(), 100'000u);
  EXPECT_EQ(data, content.substr(0, data.size()));
  UnlockFileEx(lock.get(), 0, 100'000, 0, &at);
}

}  // namespace
