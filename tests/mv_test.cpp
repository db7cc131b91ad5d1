#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "tests/fixture.h"
#include "tests/strict/strict.h"
#include "updater/updater.h"

using platform::FileInfo;

namespace {

using MvTest = TempDirTest;

TEST_F(MvTest, MergesATreeIntoAnExistingFolder) {
  Put("stage/top/app.exe", "new app");
  Put("stage/top/lib/a.dll", "new lib");
  Put("stage/top/lib/deep/er/x.dat", "x");
  ASSERT_FALSE(platform::MkdirAll("stage/top/empty", 0755));
  Put("install/app.exe", "old app");
  Put("install/mine.cfg", "user's");
  std::vector<std::string> emptied;
  ASSERT_FALSE(Mv("./stage/top", "install", emptied));
  EXPECT_EQ(Get("install/app.exe"), "new app");
  EXPECT_EQ(Get("install/lib/a.dll"), "new lib");
  EXPECT_EQ(Get("install/lib/deep/er/x.dat"), "x");
  EXPECT_EQ(Get("install/mine.cfg"), "user's");
  // Folders carry no files of their own: the emptied ones stay, empty ones
  // produce nothing.
  EXPECT_FALSE(Exists("install/empty"));
  EXPECT_EQ(platform::Lstat("stage/top/lib/deep")->kind, FileInfo::Kind::directory);
  EXPECT_FALSE(Exists("stage/top/app.exe"));
  // Each emptied folder comes after those below it: removed in that order,
  // every one goes at the first try, and the whole tree with them.
  EXPECT_EQ(emptied.size(), 5u);
  for (const std::string& folder : emptied) {
    auto removed = platform::RemoveFolder(folder);
    ASSERT_TRUE(removed) << removed.error().text();
    EXPECT_TRUE(*removed) << folder;
  }
  EXPECT_FALSE(Exists("stage/top"));
}

TEST_F(MvTest, IntoTheWorkingDirectory) {
  Put("zembril_update/zembril/sub/f.txt", "f");
  ASSERT_FALSE(Mv("./zembril_update/zembril", "./"));
  EXPECT_EQ(Get("sub/f.txt"), "f");
}

TEST_F(MvTest, ASingleFileGetsItsParentsCreated) {
  Put("one.txt", "1");
  ASSERT_FALSE(Mv("one.txt", "a/b/c/one.txt"));
  EXPECT_EQ(Get("a/b/c/one.txt"), "1");
}

TEST_F(MvTest, AMissingSourceFailsAtOnceAndChangesNothing) {
  auto err = Mv("./zembril_update/zembril", "./");
  ASSERT_TRUE(err);
  EXPECT_NE(err->text().find("./zembril_update/zembril"), std::string::npos) << err->text();
  EXPECT_EQ(*platform::ListDir("."), std::vector<std::string>{});
}

TEST_F(MvTest, VisitsInNameOrderAndStopsAtTheFirstFailure) {
  Put("src/a.exe", "a");
  Put("src/b.dll", "b");
  Put("src/c/d.txt", "d");
  // A folder where a.exe should land: the rename fails.
  Put("dst/a.exe/blocker", "");
  auto err = Mv("src", "dst");
  ASSERT_TRUE(err);
  EXPECT_NE(err->text().find("a.exe"), std::string::npos) << err->text();
  EXPECT_EQ(Get("src/b.dll"), "b");
  EXPECT_EQ(Get("src/c/d.txt"), "d");
  EXPECT_FALSE(Exists("dst/b.dll"));

  // With the obstacle gone, a.exe comes first and the rest follows.
  ASSERT_FALSE(platform::RemoveAll("dst/a.exe"));
  ASSERT_FALSE(Mv("src", "dst"));
  EXPECT_EQ(Get("dst/a.exe"), "a");
  EXPECT_EQ(Get("dst/b.dll"), "b");
  EXPECT_EQ(Get("dst/c/d.txt"), "d");
}

TEST_F(MvTest, ReplacesAReadOnlyFileTwice) {
  // Each update delivers the file read-only again; each must still land.
  for (const char* version : {"v2", "v3"}) {
    Put("stage/ro.txt", version, 0444);
    Put("dst/keep", "");
    if (!Exists("dst/ro.txt")) Put("dst/ro.txt", "v1", 0444);
    ASSERT_TRUE(platform::Stat("dst/ro.txt")->readOnly);
    auto err = Mv("stage", "dst");
    ASSERT_FALSE(err) << err->text();
    EXPECT_EQ(Get("dst/ro.txt"), version);
  }
}

TEST_F(MvTest, MakeWritableClearsTheReadOnlyMark) {
  Put("ro.txt", "x", 0444);
  ASSERT_TRUE(platform::Stat("ro.txt")->readOnly);
  ASSERT_FALSE(platform::MakeWritable("ro.txt"));
  EXPECT_FALSE(platform::Stat("ro.txt")->readOnly);
}

// Polls ready for up to ten seconds.
template <class Ready>
bool WaitUntil(Ready ready) {
  for (int i = 0; i < 1000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Another process opens path without sharing for ms milliseconds; returns
// once it holds the file.
void HoldElsewhere(const std::string& path, int ms) {
  ASSERT_FALSE(platform::Start(HelperPath("hold"), {"hold", path, std::to_string(ms)}));
  ASSERT_TRUE(WaitUntil([&] { return platform::Lstat(path + ".held").has_value(); }))
      << "the holder did not start";
}

TEST_F(MvTest, AFileHeldByAnotherProcessFailsNamingIt) {
  if (platform::OsName() != "windows") GTEST_SKIP() << "POSIX has no mandatory file locks";
  Put("stage/app.exe", "new");
  Put("dst/app.exe", "old");
  // Held well beyond the rename's five seconds of retries.
  ASSERT_NO_FATAL_FAILURE(HoldElsewhere(platform::Join(dir(), "dst/app.exe"), 7500));
  auto err = Mv("stage", "dst");
  ASSERT_TRUE(err);
  EXPECT_NE(err->text().find(platform::Join("dst", "app.exe")), std::string::npos) << err->text();
  ASSERT_TRUE(WaitUntil([] { return platform::OpenRead("dst/app.exe").has_value(); }));
  EXPECT_EQ(Get("dst/app.exe"), "old");
  EXPECT_EQ(Get("stage/app.exe"), "new");
}

TEST_F(MvTest, AFileHeldForAMomentIsWaitedFor) {
  if (platform::OsName() != "windows") GTEST_SKIP() << "POSIX has no mandatory file locks";
  Put("stage/app.exe", "new");
  Put("dst/app.exe", "old");
  // A scanner's glance: released well within the rename's retries.
  ASSERT_NO_FATAL_FAILURE(HoldElsewhere(platform::Join(dir(), "dst/app.exe"), 300));
  auto err = Mv("stage", "dst");
  ASSERT_FALSE(err) << err->text();
  EXPECT_EQ(Get("dst/app.exe"), "new");
}

TEST_F(MvTest, AFileHeldForSecondsIsWaitedFor) {
  if (platform::OsName() != "windows") GTEST_SKIP() << "POSIX has no mandatory file locks";
  Put("stage/app.exe", "new");
  Put("dst/app.exe", "old");
  // A scanner's long look, or the application still ending after it started
  // the updater.
  ASSERT_NO_FATAL_FAILURE(HoldElsewhere(platform::Join(dir(), "dst/app.exe"), 2500));
  auto err = Mv("stage", "dst");
  ASSERT_FALSE(err) << err->text();
  EXPECT_EQ(Get("dst/app.exe"), "new");
}

TEST_F(MvTest, AFileMarkedAsHeldByAScannerIsWaitedFor) {
  if (!strict::Active()) GTEST_SKIP() << "the scanner's hold is emulated on the strict layer";
  Put("stage/app.exe", "new");
  Put("dst/app.exe", "old");
  strict::Hold("dst/app.exe");
  std::thread release([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    strict::Release("dst/app.exe");
  });
  auto err = Mv("stage", "dst");
  release.join();
  ASSERT_FALSE(err) << err->text();
  EXPECT_EQ(Get("dst/app.exe"), "new");
}

TEST_F(MvTest, ReplacesHiddenAndSystemFiles) {
  if (!strict::Active()) GTEST_SKIP() << "no hidden or system files here";
  for (unsigned mark : {0x2u, 0x4u}) {  // FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM
    Put("stage/f.txt", "new");
    Put("dst/f.txt", "old");
    ASSERT_TRUE(strict::SetAttributes("dst/f.txt", mark));
    auto err = Mv("stage", "dst");
    ASSERT_FALSE(err) << err->text();
    EXPECT_EQ(Get("dst/f.txt"), "new");
  }
}

TEST_F(MvTest, ALinkIsMovedAsTheLinkItself) {
  if (UnderWine()) GTEST_SKIP() << "Wine creates no symbolic links";
  Put("target/inside.txt", "in");
  Put("src/real.txt", "r");
  ASSERT_FALSE(platform::Symlink(platform::Join(dir(), "target"), "src/link"));
  ASSERT_FALSE(Mv("src", "dst"));
  EXPECT_EQ(platform::Lstat("dst/link")->kind, FileInfo::Kind::symlink);
  EXPECT_EQ(Get("dst/link/inside.txt"), "in");
  EXPECT_EQ(Get("target/inside.txt"), "in");
  EXPECT_FALSE(Exists("dst/inside.txt"));
}

// Update 2 of an escape: a folder link planted in the installation folder
// leads out of it; nothing may be written through it.
TEST_F(MvTest, AFolderLinkLeadingOutFailsTheMoveNamingIt) {
  if (UnderWine()) GTEST_SKIP() << "Wine creates no symbolic links";
  Put("sentinel/keep.txt", "untouched");
  Put("install/app.txt", "old");
  ASSERT_FALSE(platform::Symlink("../sentinel", "install/sub"));
  Put("stage/top/sub/keep.txt", "overwritten");
  Put("stage/top/sub/new.txt", "created");
  auto err = Mv("stage/top", "install");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->text().starts_with("mv " + platform::Join("install", "sub") + ": it leads to "))
      << err->text();
  EXPECT_EQ(Get("sentinel/keep.txt"), "untouched");
  EXPECT_FALSE(Exists("sentinel/new.txt"));
  EXPECT_EQ(Get("stage/top/sub/keep.txt"), "overwritten");
}

TEST_F(MvTest, AFolderLinkStayingInsideIsWrittenThrough) {
  if (UnderWine()) GTEST_SKIP() << "Wine creates no symbolic links";
  Put("install/lib/v2/old.txt", "old");
  ASSERT_FALSE(platform::Symlink("v2", "install/lib/current"));
  Put("stage/top/lib/current/new.txt", "new");
  ASSERT_FALSE(Mv("stage/top", "install"));
  EXPECT_EQ(Get("install/lib/v2/new.txt"), "new");
  EXPECT_EQ(platform::Lstat("install/lib/current")->kind, FileInfo::Kind::symlink);
}

// A name that the system resolves to another stored one: the staging folder
// itself, by its 8.3 alias, would receive the file and delete it later.
TEST_F(MvTest, AnAliasOfAnotherNameFailsTheMove) {
  Put("install/zembril_update/zembril/old.txt", "staged");
  Put("install/a_long_file_name.txt", "kept");
  std::string folder = ShortName("install/zembril_update");
  std::string file = ShortName("install/a_long_file_name.txt");
  if (folder.empty() || file.empty()) GTEST_SKIP() << "no 8.3 short names here";
  for (const std::string& alias : {folder + "/zembril/x83.txt", file}) {
    SCOPED_TRACE(alias);
    Put("stage/top/" + alias, "new");
    Put("stage/top/ok.txt", "ok");
    auto err = Mv("stage/top", "install");
    ASSERT_TRUE(err);
    EXPECT_TRUE(err->text().starts_with(
        "mv " + platform::Join("install", alias.substr(0, alias.find('/')))))
        << err->text();
    EXPECT_NE(err->text().find("another name of"), std::string::npos) << err->text();
    EXPECT_EQ(Get("stage/top/" + alias), "new");
    ASSERT_FALSE(platform::RemoveAll("stage"));
  }
  EXPECT_EQ(Get("install/a_long_file_name.txt"), "kept");
  EXPECT_FALSE(Exists("install/zembril_update/zembril/x83.txt"));
}

}  // namespace
