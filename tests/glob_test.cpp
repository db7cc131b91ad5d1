/*
 * Tests the single-name wildcard matcher, Glob over one folder, and the updater's removeAll, which
 * deletes matching files and empty folders. Matching is case-sensitive, and ? takes one character:
 * é counts as one although it is two UTF-8 bytes. A malformed pattern yields nullopt from Match,
 * nothing from Glob and no removal from removeAll.
 */
#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/path.h"
#include "tests/fixture.h"
#include "updater/updater.h"

namespace {

TEST(MatchTest, Patterns) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.dll", "a.dll", true},      {"*.dll", "A.DLL", false},  {"*.dll", ".dll", true},
      {"*.dll", "a.dll.bak", false}, {"*.dll", "a.dllx", false}, {"*", "", true},
      {"a*b*c", "aXbYbZc", true},    {"a*b*c", "aXbYc!", false}, {"?.dmp", "a.dmp", true},
      {"?.dmp", "ab.dmp", false},    {"?.dmp", "é.dmp", true},   {"[ab].txt", "b.txt", true},
      {"[ab].txt", "c.txt", false},  {"[a-c]x", "bx", true},     {"[a-c]x", "dx", false},
      {"[^a-c]x", "dx", true},       {"[^a-c]x", "ax", false},   {"[é]", "é", true},
      {"exact", "exact", true},      {"exact", "exac", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::Match(c.pattern, c.name), std::optional<bool>(c.match))
        << c.pattern << " vs " << c.name;
  }
  // Each of these is unclosed, empty or a reversed range, so Match reports the pattern as
  // malformed rather than as a non-match.
  for (const char* bad : {"[", "[ab", "a[]", "[z-a]", "*[^"}) {
    EXPECT_EQ(platform::Match(bad, "a"), std::nullopt) << bad;
  }
}

using GlobTest = TempDirTest;

TEST_F(GlobTest, ListsMatchesInTheFolderPart) {
  Put("a.dll", "");
  Put("b.dll", "");
  Put("B.DLL", "");
  Put("sub/c.dll", "");
  // Results are joined to the folder part, with "./" dropped. B.DLL is excluded by case, and
  // sub/c.dll is excluded because only the named folder is searched.
  EXPECT_EQ(platform::Glob("./*.dll"), (std::vector<std::string>{"a.dll", "b.dll"}));
  EXPECT_EQ(platform::Glob("sub/*.dll"),
            (std::vector<std::string>{platform::Join("sub", "c.dll")}));
  EXPECT_TRUE(platform::Glob("./[").empty());
  EXPECT_TRUE(platform::Glob("missing/*").empty());
}

using RemoveAllTest = TempDirTest;

TEST_F(RemoveAllTest, RemovesMatchingFilesAndEmptyFoldersOnly) {
  Put("a.dmp", "x");
  Put("B.DMP", "x");
  Put("old.dmp/inner.txt", "x");
  Put("ro.dmp", "x", 0444);
  ASSERT_FALSE(platform::MkdirAll("empty.dmp", 0755));
  Put("keep.txt", "x");
  // The read-only file and the empty folder are removed. old.dmp stays with its file because it is
  // not empty, and B.DMP survives by case.
  removeAll("./*.dmp");
  EXPECT_FALSE(Exists("a.dmp"));
  EXPECT_FALSE(Exists("ro.dmp"));
  EXPECT_FALSE(Exists("empty.dmp"));
  EXPECT_TRUE(Exists("B.DMP"));
  EXPECT_EQ(Get("old.dmp/inner.txt"), "x");
  EXPECT_TRUE(Exists("keep.txt"));
}

TEST_F(RemoveAllTest, WildcardsAndMalformedPatterns) {
  for (const char* name : {"a1.dll", "a2.dll", "ab.dll", "x.dll"}) Put(name, "");
  removeAll("./a?.dll");
  EXPECT_FALSE(Exists("a1.dll"));
  EXPECT_FALSE(Exists("ab.dll"));
  EXPECT_TRUE(Exists("x.dll"));
  Put("a1.dll", "");
  // The first pass took a1, a2 and ab. Here x falls outside the range a-w, so only the recreated
  // a1.dll goes.
  removeAll("./[a-w]*.dll");
  EXPECT_FALSE(Exists("a1.dll"));
  EXPECT_TRUE(Exists("x.dll"));
  // The unclosed bracket makes the pattern malformed, so nothing is removed.
  removeAll("./[x.dll");
  EXPECT_TRUE(Exists("x.dll"));
}

}  // namespace
