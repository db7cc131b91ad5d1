// The Win32 helpers themselves. Wine accepts over-long plain paths, so the
// "\\?\" form is checked here rather than through the file tests.

#include "platform/win32.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/path.h"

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
  ASSERT_TRUE(err.text.starts_with("open x.txt: ")) << err.text;
  EXPECT_GT(err.text.size(), std::string("open x.txt: ").size());
  EXPECT_NE(err.text.back(), '\n');
  EXPECT_NE(err.text.back(), '\r');
  EXPECT_NE(err.text.back(), ' ');
}

}  // namespace
