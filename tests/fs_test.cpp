/*
 * Exercises the platform file-system layer, each test in a fresh temporary folder that is also the
 * working directory, so relative paths land there. It covers creation modes, sparse writes, error
 * texts, listings and entry kinds, link-aware resolution and removal, renames, positioned reads,
 * long and non-ASCII paths, and the working directory. Windows-only behaviour (hidden and system
 * attributes, placeholders, a scanner's hold) runs only when the strict layer is active.
 * Symbolic-link cases are dropped under Wine.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/path.h"
#include "platform/process.h"
#include "tests/fixture.h"
#include "tests/strict/strict.h"

using platform::FileInfo;

namespace {

using FsTest = TempDirTest;

// A path that cannot be statted maps to Kind::other, so a comparison against a real kind fails
// instead of dereferencing an empty result.
FileInfo::Kind KindOf(const std::string& path) {
  auto info = platform::Lstat(path);
  return info ? info->kind : FileInfo::Kind::other;
}

// Creating with mode 0444 still gives a writable handle, because the read-only mark only affects
// later opens. A later WriteFile must replace that file rather than fail.
TEST_F(FsTest, CreateHonoursOwnerWriteAndReplacesReadOnlyFiles) {
  auto file = platform::Create("ro.txt", 0444);
  ASSERT_TRUE(file) << file.error().text();
  ASSERT_FALSE(file->Write(std::string_view("first")));  // the new handle may write
  ASSERT_FALSE(file->Close());
  auto info = platform::Stat("ro.txt");
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->readOnly);
  EXPECT_EQ(info->size, 5u);

  // A later file of the same name replaces the read-only one.
  ASSERT_FALSE(platform::WriteFile("ro.txt", "second, writable", 0644));
  EXPECT_EQ(Get("ro.txt"), "second, writable");
  // The readOnly flag follows the new mode each time: 0644 clears it and 0400 sets it again.
  EXPECT_FALSE(platform::Stat("ro.txt")->readOnly);
  ASSERT_FALSE(platform::WriteFile("ro.txt", "third", 0400));
  EXPECT_EQ(Get("ro.txt"), "third");
  EXPECT_TRUE(platform::Stat("ro.txt")->readOnly);
}

// Expected layout: ab, 3 zeros, cd, 100000 zeros, e, 4 zeros, which is 2+3+2+100000+1+4 = 100012
// bytes. Holes need not be written to disk, but they must read back as zeros.
TEST_F(FsTest, WriteHoleReadsAsZeros) {
  auto file = platform::Create("holes", 0644);
  ASSERT_TRUE(file) << file.error().text();
  ASSERT_FALSE(file->Write(std::string_view("ab")));
  ASSERT_FALSE(file->WriteHole(3));
  ASSERT_FALSE(file->Write(std::string_view("cd")));
  // Past the size from which Windows marks the file sparse, and at the end.
  ASSERT_FALSE(file->WriteHole(100'000));
  ASSERT_FALSE(file->Write(std::string_view("e")));
  // A zero-length hole must add nothing. The closing 4-byte hole has no write after it, so it
  // alone must extend the file's size.
  ASSERT_FALSE(file->WriteHole(0));
  ASSERT_FALSE(file->WriteHole(4));
  ASSERT_FALSE(file->Close());
  // The explicit length 7 keeps the embedded NUL bytes, which would otherwise end the literal.
  std::string want =
      std::string("ab\0\0\0cd", 7) + std::string(100'000, '\0') + "e" + std::string(4, '\0');
  EXPECT_EQ(Get("holes"), want);
}

// Error texts begin with the operation and its paths, then ": " and the system's message, e.g.
// "rename a b: ...".
TEST_F(FsTest, ErrorsNameTheOperationAndThePath) {
  auto missing = platform::OpenRead("nowhere/file.txt");
  ASSERT_FALSE(missing);
  // Only the "open nowhere" prefix and "file.txt: " are checked, since the separator between
  // folder and name differs by platform.
  EXPECT_TRUE(missing.error().text().starts_with("open nowhere")) << missing.error().text();
  EXPECT_NE(missing.error().text().find("file.txt: "), std::string::npos) << missing.error().text();

  // Rename and MkdirAll return an optional error, so a true value here means the call failed.
  auto renamed = platform::Rename("a", "b");
  ASSERT_TRUE(renamed);
  EXPECT_TRUE(renamed->text().starts_with("rename a b: ")) << renamed->text();

  Put("file", "x");
  // Making a folder beneath a regular file fails, and the message must mention that file.
  auto mkdir = platform::MkdirAll(platform::Join("file", "sub"), 0755);
  ASSERT_TRUE(mkdir);
  EXPECT_NE(mkdir->text().find("file"), std::string::npos) << mkdir->text();
}

// Order is by byte value: "C" (0x43) before "_" (0x5F) before the lowercase names, and é last
// because its UTF-8 form starts with 0xC3. "a" precedes "a.exe" as its prefix, and the folder
// sorts in with the files.
TEST_F(FsTest, ListDirIsSortedByBytes) {
  // No two names differ in case only: Windows takes them for one file.
  for (const char* name : {"b", "a.exe", "C", "_", "é", "a"}) Put(name, "");
  ASSERT_FALSE(platform::MkdirAll("dir", 0755));
  auto names = platform::ListDir(".");
  ASSERT_TRUE(names) << names.error().text();
  EXPECT_EQ(*names, (std::vector<std::string>{"C", "_", "a", "a.exe", "b", "dir", "é"}));
}

// Each entry's kind must be what Lstat says of it, over listings longer
// than one batch of the system's (64 KiB of entries on Windows).
TEST_F(FsTest, ReadDirGivesEachKindAsLstatDoes) {
  std::vector<std::string> expected;
  // 1500 names of 69 characters each, in UTF-16 on Windows, take well over 64 KiB, so the listing
  // must continue across batches.
  for (int i = 0; i < 1500; ++i) {
    // Numbering from 1000 keeps every number at four digits, so byte order equals creation order
    // and expected needs no sorting.
    std::string name = "f" + std::to_string(1000 + i) + std::string(60, 'x') + ".txt";
    Put(platform::Join("many", name), "");
    expected.push_back(name);
  }
  ASSERT_FALSE(platform::MkdirAll("many/sub", 0755));
  expected.push_back("sub");
  if (!UnderWine()) {
    ASSERT_FALSE(platform::Symlink("sub", "many/toSub"));
    // The link target f1000.txt is none of the created names, which carry 60 x's, so toFile
    // dangles; its kind must still be symlink.
    ASSERT_FALSE(platform::Symlink("f1000.txt", "many/toFile"));
    expected.insert(expected.end(), {"toFile", "toSub"});
  }
  auto entries = platform::ReadDir("many");
  ASSERT_TRUE(entries) << entries.error().text();
  std::vector<std::string> names;
  for (const platform::DirEntry& e : *entries) {
    names.push_back(e.name);
    // The kind reported by the listing must agree with a separate Lstat, which does not follow
    // links.
    EXPECT_EQ(e.kind, KindOf(platform::Join("many", e.name))) << e.name;
  }
  EXPECT_EQ(names, expected);

  Put("file", "");
  // Listing a regular file or a missing path fails, and the error names that path.
  for (const char* path : {"file", "missing"}) {
    auto none = platform::ReadDir(path);
    ASSERT_FALSE(none) << path;
    EXPECT_NE(none.error().text().find(path), std::string::npos) << none.error().text();
  }
}

// RealFolder succeeds in every case. It gives the resolved path when the name is a folder, or a
// link to one, and nullopt for a file, a missing name or a link to a file.
TEST_F(FsTest, RealFolderResolvesFoldersAndLinksToThem) {
  Put("top/file", "");
  ASSERT_FALSE(platform::MkdirAll("top/sub", 0755));
  ASSERT_FALSE(platform::MkdirAll("elsewhere", 0755));
  auto top = platform::RealPath("top");
  ASSERT_TRUE(top);
  struct Case {
    std::string path;
    std::optional<std::string> real;
  };
  // Expected paths come from RealPath, so the comparison does not depend on how the temp folder's
  // path is spelled.
  std::vector<Case> cases = {
      {"top/sub", *platform::RealPath("top/sub")},
      {"top/file", std::nullopt},
      {"top/missing", std::nullopt},
  };
  if (!UnderWine()) {
    // The link's target is absolute and lies outside top, yet it must still resolve to elsewhere.
    ASSERT_FALSE(platform::Symlink(platform::Join(dir(), "elsewhere"), "top/out"));
    ASSERT_FALSE(platform::Symlink("file", "top/toFile"));
    cases.push_back({"top/out", *platform::RealPath("elsewhere")});
    cases.push_back({"top/toFile", std::nullopt});
  }
  for (const Case& c : cases) {
    auto real = platform::RealFolder(c.path, *top);
    ASSERT_TRUE(real) << real.error().text();
    EXPECT_EQ(*real, c.real) << c.path;
  }
}

TEST_F(FsTest, StatKinds) {
  Put("f", "abc");
  ASSERT_FALSE(platform::MkdirAll(platform::Join("d", "e"), 0755));
  EXPECT_EQ(KindOf("f"), FileInfo::Kind::file);
  EXPECT_EQ(KindOf("d"), FileInfo::Kind::directory);
  EXPECT_EQ(platform::Stat("f")->size, 3u);
  EXPECT_FALSE(platform::Stat("missing"));
  // A folder that exists already is no failure.
  EXPECT_FALSE(platform::MkdirAll(platform::Join("d", "e"), 0755));
}

// Remove deletes a read-only file and an empty folder, but refuses a non-empty folder and leaves
// its content in place.
TEST_F(FsTest, RemoveTakesFilesReadOnlyFilesAndEmptyFoldersOnly) {
  Put("ro", "x", 0444);
  Put("full/inner", "x");
  ASSERT_FALSE(platform::MkdirAll("empty", 0755));
  EXPECT_FALSE(platform::Remove("ro"));
  EXPECT_FALSE(platform::Remove("empty"));
  EXPECT_TRUE(platform::Remove("full"));
  EXPECT_FALSE(Exists("ro"));
  EXPECT_FALSE(Exists("empty"));
  EXPECT_TRUE(Exists("full/inner"));
}

// A read-only file deep in the tree does not stop RemoveAll.
TEST_F(FsTest, RemoveAllTakesATreeWithReadOnlyFiles) {
  Put("tree/a/b/c.txt", "x", 0444);
  Put("tree/d.txt", "x");
  EXPECT_FALSE(platform::RemoveAll("tree"));
  EXPECT_FALSE(Exists("tree"));
  EXPECT_FALSE(platform::RemoveAll("tree"));  // already gone: still success
}

// Lstat sees the link itself while Stat follows it. RemoveAll must delete the links only, leaving
// the outside folder and its file intact.
TEST_F(FsTest, RemoveAllNeverFollowsLinks) {
  if (UnderWine()) GTEST_SKIP() << "Wine creates no symbolic links";
  Put("outside/keep.txt", "keep");
  Put("tree/file", "x");
  ASSERT_FALSE(platform::Symlink(platform::Join(dir(), "outside"), "tree/dirlink"));
  ASSERT_FALSE(platform::Symlink(platform::Join(dir(), "outside/keep.txt"), "tree/filelink"));
  EXPECT_EQ(KindOf("tree/dirlink"), FileInfo::Kind::symlink);
  EXPECT_EQ(platform::Stat("tree/dirlink")->kind, FileInfo::Kind::directory);
  EXPECT_FALSE(platform::RemoveAll("tree"));
  EXPECT_FALSE(Exists("tree"));
  EXPECT_EQ(Get("outside/keep.txt"), "keep");
}

TEST_F(FsTest, RenameReplacesAFile) {
  Put("from", "new");
  Put("to", "old");
  ASSERT_FALSE(platform::Rename("from", "to"));
  EXPECT_EQ(Get("to"), "new");
  EXPECT_FALSE(Exists("from"));
}

TEST_F(FsTest, HardlinkSharesContent) {
  Put("a", "same");
  ASSERT_FALSE(platform::Hardlink("a", "b"));
  EXPECT_EQ(Get("b"), "same");
}

// ReadAt does not move the file position, so the later Read still starts at byte 0. A read near
// the end returns a short count: 2 from offset 8 of 10 bytes.
TEST_F(FsTest, ReadAtReadsWithoutMoving) {
  Put("f", "0123456789");
  auto file = platform::OpenRead("f");
  ASSERT_TRUE(file);
  char buf[4];
  EXPECT_EQ(*file->ReadAt(buf, 6), 4u);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(*file->ReadAt(buf, 8), 2u);
  EXPECT_EQ(*file->Read(std::span(buf, 3)), 3u);
  EXPECT_EQ(std::string(buf, 3), "012");
  EXPECT_EQ(*file->Size(), 10u);
}

// Six levels of 50 d's plus é give about 312 characters before the file name, past the classic
// 260-character Windows limit. Removing the top level takes the whole chain.
TEST_F(FsTest, LongAndUnicodePaths) {
  std::string deep = ".";
  for (int i = 0; i < 6; ++i) deep = platform::Join(deep, std::string(50, 'd') + "é");
  std::string file = platform::Join(deep, "файл 日本.txt");
  ASSERT_GT(platform::Join(dir(), file).size(), 300u);
  Put(file, "deep");
  EXPECT_EQ(Get(file), "deep");
  auto names = platform::ListDir(deep);
  ASSERT_TRUE(names) << names.error().text();
  EXPECT_EQ(*names, std::vector<std::string>{"файл 日本.txt"});
  ASSERT_FALSE(platform::Rename(file, platform::Join(deep, "moved")));
  EXPECT_FALSE(platform::RemoveAll(platform::Join(".", std::string(50, 'd') + "é")));
  EXPECT_FALSE(Exists(deep));
}

// While in sub, Put's relative path lands in sub. After returning, CurrentDir must equal dir()
// exactly.
TEST_F(FsTest, TheWorkingDirectoryFollowsChangeDir) {
  ASSERT_FALSE(platform::MkdirAll("sub", 0755));
  ASSERT_FALSE(platform::ChangeDir("sub"));
  Put("here", "x");
  ASSERT_FALSE(platform::ChangeDir(".."));
  EXPECT_EQ(Get("sub/here"), "x");
  EXPECT_EQ(*platform::CurrentDir(), dir());
}

// By the text alone: the names need not exist.
TEST_F(FsTest, FullPathResolvesAgainstTheWorkingDirectory) {
  const std::string sep(1, platform::Separator());
  struct Case {
    std::string path, want;
  } cases[] = {
      {"a", dir() + sep + "a"},
      {"./a/../b/", dir() + sep + "b"},
      {"..", platform::Dir(dir())},
      {dir() + sep + "x" + sep + ".." + sep + "y", dir() + sep + "y"},
  };
  // "./a/../b/" loses its dot segments and trailing separator and becomes dir()/b. ".." yields the
  // parent of dir().
  for (const Case& c : cases) {
    auto full = platform::FullPath(c.path);
    ASSERT_TRUE(full) << c.path;
    EXPECT_EQ(*full, c.want) << c.path;
  }
  if (platform::NativeStyle() == platform::PathStyle::windows) {
    // Rooted on the working directory's drive.
    std::string drive = dir().substr(0, 2);
    // A path starting with a backslash takes the working directory's drive. A drive-relative path
    // like "C:z" resolves against the working directory on that drive.
    EXPECT_EQ(*platform::FullPath("\\x\\y"), drive + "\\x\\y");
    EXPECT_EQ(*platform::FullPath(drive + "z"), dir() + "\\z");
  }
}

TEST_F(FsTest, CreateReplacesHiddenAndSystemFilesWithOrdinaryOnes) {
  if (!strict::Active()) GTEST_SKIP() << "no hidden or system files here";
  // Each combination of the two attribute bits must be dropped when WriteFile replaces the file.
  const unsigned hidden = 0x2, system = 0x4;  // FILE_ATTRIBUTE_HIDDEN, _SYSTEM
  for (unsigned mark : {hidden, system, hidden | system}) {
    Put("f", "old");
    ASSERT_TRUE(strict::SetAttributes("f", mark));
    auto err = platform::WriteFile("f", "new", 0644);
    ASSERT_FALSE(err) << err->text();
    EXPECT_EQ(Get("f"), "new");
    // Only the hidden and system bits are checked; other attributes may remain.
    EXPECT_EQ(strict::Attributes("f") & (hidden | system), 0u);
  }
}

// A placeholder is a reparse point that is not a link. Lstat and ReadDir must report it as a
// directory, and RemoveAll must descend into it and delete its content.
TEST_F(FsTest, RemoveAllDescendsIntoReparsePointsThatAreNoLinks) {
  if (!strict::Active()) GTEST_SKIP() << "placeholders are emulated on the strict layer";
  Put("tree/cloud/inner/file.txt", "x");
  strict::MarkPlaceholder("tree/cloud");
  EXPECT_EQ(platform::Lstat("tree/cloud")->kind, FileInfo::Kind::directory);
  auto listed = platform::ReadDir("tree");
  ASSERT_TRUE(listed && listed->size() == 1);
  EXPECT_EQ(listed->front().kind, FileInfo::Kind::directory);
  EXPECT_FALSE(platform::RemoveAll("tree"));
  EXPECT_FALSE(Exists("tree"));
}

// Another thread releases the hold after 200 ms, and Remove must still succeed, so it has to wait
// at least that long rather than fail at once.
TEST_F(FsTest, RemoveWaitsBrieflyForAScanner) {
  if (!strict::Active()) GTEST_SKIP() << "the scanner's hold is emulated on the strict layer";
  Put("f.dll", "x");
  strict::Hold("f.dll");
  std::thread release([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    strict::Release("f.dll");
  });
  auto err = platform::Remove("f.dll");
  // Joining before the checks ensures the thread has finished whatever Remove returned.
  release.join();
  EXPECT_FALSE(err) << err->text();
  EXPECT_FALSE(Exists("f.dll"));
}

// Longer than any current directory Windows takes (MAX_PATH - 2): the
// working directory is kept by the process itself, and everything relative
// resolves against it.
TEST_F(FsTest, AWorkingDirectoryOfThreeHundredCharacters) {
  std::string deep = dir();
  while (deep.size() < 300) deep = platform::Join(deep, std::string(40, 'w'));
  ASSERT_FALSE(platform::MkdirAll(deep, 0755));
  ASSERT_FALSE(platform::ChangeDir(deep));
  EXPECT_EQ(*platform::CurrentDir(), deep);
  // Relative names, dot segments included, resolve against the long working directory.
  EXPECT_EQ(*platform::FullPath("x/../f.txt"), platform::Join(deep, "f.txt"));
  Put("sub/f.txt", "deep");
  EXPECT_EQ(Get(platform::Join(deep, "sub/f.txt")), "deep");
  ASSERT_FALSE(platform::Rename("sub/f.txt", "g.txt"));
  // Only g.txt and sub remain, because the rename moved f.txt up out of sub.
  EXPECT_EQ(*platform::ListDir("."), (std::vector<std::string>{"g.txt", "sub"}));
  ASSERT_FALSE(platform::ChangeDir(".."));
  EXPECT_EQ(*platform::CurrentDir(), platform::Dir(deep));
  ASSERT_FALSE(platform::ChangeDir(dir()));
  EXPECT_EQ(*platform::CurrentDir(), dir());
  // Back in dir(), an absolute path into the deep chain still reaches the renamed file.
  EXPECT_EQ(Get(platform::Join(deep, "g.txt")), "deep");
}

}  // namespace
