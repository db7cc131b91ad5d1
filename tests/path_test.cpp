/*
 * Tests the path functions in both path styles. Each table row gives one input with the result
 * expected under POSIX rules and under Windows rules, so one row shows where the two styles
 * differ. Backslashes separate elements only in the Windows style, and drive letters and UNC
 * prefixes are roots only there. Cleaning drops "." and empty elements and resolves ".." by text
 * alone, without asking the file system.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

using platform::PathStyle;

namespace {

// One input with the result expected under each style.
struct Case {
  const char* in;
  const char* posix;
  const char* windows;
};

TEST(PathTest, Clean) {
  // ".." directly under a root stays at the root ("/.." gives "/"), while a relative path keeps
  // its leading ".."; "a\..\b" is a single name in POSIX but three elements in Windows, and
  // "//host/share/x" is a UNC root only in Windows.
  const Case cases[] = {
      {"", ".", "."},
      {".", ".", "."},
      {"./", ".", "."},
      {"a/b", "a/b", "a\\b"},
      {"a//b/", "a/b", "a\\b"},
      {"./a/./b/.", "a/b", "a\\b"},
      {"a/../b", "b", "b"},
      {"a/..", ".", "."},
      {"..", "..", ".."},
      {"../../a/..", "../..", "..\\.."},
      {"a/../../b", "../b", "..\\b"},
      {"/..", "/", "\\"},
      {"/../a", "/a", "\\a"},
      {"/a/b/../..", "/", "\\"},
      {"./zembril_update/zembril", "zembril_update/zembril", "zembril_update\\zembril"},
      {"a\\b", "a\\b", "a\\b"},
      {"a\\..\\b", "a\\..\\b", "b"},
      {"C:/x/../y", "C:/y", "C:\\y"},
      {"C:../x", "C:../x", "C:..\\x"},
      {"c:\\", "c:\\", "c:\\"},
      {"\\\\host\\share\\a\\..", "\\\\host\\share\\a\\..", "\\\\host\\share\\"},
      {"//host/share/x", "/host/share/x", "\\\\host\\share\\x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::Clean(c.in, PathStyle::posix), c.posix) << c.in;
    EXPECT_EQ(platform::Clean(c.in, PathStyle::windows), c.windows) << c.in;
  }
}

TEST(PathTest, Join) {
  struct JoinCase {
    const char* a;
    const char* b;
    const char* posix;
    const char* windows;
  };
  // The second part is always appended, never taken as a new root, so "/etc/passwd" lands under
  // stage. The result is cleaned, so stage plus "../x" gives "x", outside stage: containment needs
  // its own check, as IsWithin provides.
  const JoinCase cases[] = {
      {"./", "fornalt.exe", "fornalt.exe", "fornalt.exe"},
      {"./zembril_update/zembril", "lib", "zembril_update/zembril/lib",
       "zembril_update\\zembril\\lib"},
      {"stage", "/etc/passwd", "stage/etc/passwd", "stage\\etc\\passwd"},
      {"stage", "\\x", "stage/\\x", "stage\\x"},
      {"stage", "../x", "x", "x"},
      {"stage", "a/../../..", "..", ".."},
      {"", "a/b", "a/b", "a\\b"},
      {"a", "", "a", "a"},
      {"/", "a", "/a", "\\a"},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(platform::Join(c.a, c.b, PathStyle::posix), c.posix) << c.a << " + " << c.b;
    EXPECT_EQ(platform::Join(c.a, c.b, PathStyle::windows), c.windows) << c.a << " + " << c.b;
  }
}

TEST(PathTest, DirAndBase) {
  struct DirCase {
    const char* in;
    const char* dir;
    const char* base;
  };
  // A trailing slash leaves an empty base, and an empty path's folder is ".".
  const DirCase posix[] = {
      {"a/b/c", "a/b", "c"}, {"c", ".", "c"}, {"/c", "/", "c"}, {"a/b/", "a/b", ""}, {"", ".", ""},
  };
  for (const DirCase& c : posix) {
    EXPECT_EQ(platform::Dir(c.in, PathStyle::posix), c.dir) << c.in;
    EXPECT_EQ(platform::Base(c.in, PathStyle::posix), c.base) << c.in;
  }
  // The Windows folder keeps the root's separator ("C:\"), a drive-relative "C:x" gets "C:.", and
  // "\\host\share\" counts as a root.
  const DirCase windows[] = {
      {"a\\b/c", "a\\b", "c"},
      {"C:\\x", "C:\\", "x"},
      {"C:x", "C:.", "x"},
      {"\\\\host\\share\\x", "\\\\host\\share\\", "x"},
  };
  for (const DirCase& c : windows) {
    EXPECT_EQ(platform::Dir(c.in, PathStyle::windows), c.dir) << c.in;
    EXPECT_EQ(platform::Base(c.in, PathStyle::windows), c.base) << c.in;
  }
}

TEST(PathTest, IsWithin) {
  struct WithinCase {
    const char* path;
    const char* base;
    bool within;
  };
  // Containment goes by whole elements, not by text prefix: "stagex/a" is not in stage, and "..a"
  // is a name, not a step up. The paths are cleaned first, so "stage/../x" comes out as "x", which
  // is not within stage.
  const WithinCase cases[] = {
      {"stage", "stage", true},     {"stage/a", "stage", true}, {"stagex/a", "stage", false},
      {"x", "stage", false},        {"..", ".", false},         {"../a", ".", false},
      {"..a", ".", true},           {"a", ".", true},           {"/abs", ".", false},
      {"/stage/a", "/stage", true}, {"/a", "/", true},          {"stage/../x", "stage", false},
  };
  for (const WithinCase& c : cases) {
    EXPECT_EQ(
        platform::IsWithin(platform::Clean(c.path, PathStyle::posix), c.base, PathStyle::posix),
        c.within)
        << c.path << " in " << c.base;
  }
  // A drive-relative path is not within a relative base, even though it has no leading separator.
  EXPECT_FALSE(platform::IsWithin("C:x", ".", PathStyle::windows));
  EXPECT_FALSE(platform::IsWithin("..\\x", ".", PathStyle::windows));
  EXPECT_TRUE(platform::IsWithin("stage\\x", "stage", PathStyle::windows));
}

TEST(PathTest, IsAbsolute) {
  struct AbsoluteCase {
    const char* path;
    PathStyle style;
    bool absolute;
  };
  // In the Windows style a leading separator of either kind, or a single letter before a colon
  // ("C:", "C:a"), makes a path absolute; "ab:c" has two letters before its colon, so it does not
  // count.
  const AbsoluteCase cases[] = {
      {"/a", PathStyle::posix, true},      {"a/b", PathStyle::posix, false},
      {"\\a", PathStyle::posix, false},    {"C:a", PathStyle::posix, false},
      {"", PathStyle::posix, false},       {"\\a", PathStyle::windows, true},
      {"/a", PathStyle::windows, true},    {"C:", PathStyle::windows, true},
      {"C:a", PathStyle::windows, true},   {"C:\\a", PathStyle::windows, true},
      {"ab:c", PathStyle::windows, false}, {"..\\a", PathStyle::windows, false},
  };
  for (const AbsoluteCase& c : cases) {
    EXPECT_EQ(platform::IsAbsolute(c.path, c.style), c.absolute) << c.path;
  }
}

// Every name an 8.3 alias the system made can have must count, or a file
// reached through one would be taken for a new file; a name without "~" is
// no other file's alias.
TEST(PathTest, MayBeShortName) {
  struct ShortCase {
    const char* name;
    bool windows;
  };
  // A base of more than eight characters ("abcdefghi~1"), an extension of more than three
  // ("a~.html"), a "~" that appears only in the extension, a leading dot, an empty extension, or a
  // character such as "+" or "[" rules a name out. Non-ASCII letters and a blank do not rule it
  // out. The POSIX style never reports a name.
  const ShortCase cases[] = {
      {"PROGRA~1", true},      {"a_long~1.txt", true}, {"ZEMBRI~1", true},
      {"ZE9A3F~1.EXE", true},  {"ZEMB~4K2", true},     {"é~1.txt", true},
      {"a ~.txt", true},       {"日本~1", true},       {"app.exe", false},
      {"12345678.123", false}, {"123456789", false},   {"a~.html", false},
      {"a.b~c", false},        {"a+~.txt", false},     {"[~].txt", false},
      {".pro~1", false},       {"a~.", false},         {"", false},
      {"abcdefghi~1", false},
  };
  for (const ShortCase& c : cases) {
    EXPECT_EQ(platform::MayBeShortName(c.name, PathStyle::windows), c.windows) << c.name;
    EXPECT_FALSE(platform::MayBeShortName(c.name, PathStyle::posix)) << c.name;
  }
}

// Only the Windows style rewrites slashes; in POSIX a backslash stays part of a name.
TEST(PathTest, FromSlash) {
  EXPECT_EQ(platform::FromSlash("a/b/c", PathStyle::windows), "a\\b\\c");
  EXPECT_EQ(platform::FromSlash("a/b\\c", PathStyle::posix), "a/b\\c");
}

}  // namespace
