// Symbolic link entries where the system makes no link for this user
// (Windows without the privilege or Developer Mode: the strict layer): a copy
// of the target stands in for each link whose target the archive holds. In
// the native build the links themselves are made, and read the same.

#include <gtest/gtest.h>

#include <string>

#include "platform/fs.h"
#include "platform/path.h"
#include "tests/archive_builders.h"
#include "tests/fixture.h"
#include "tests/strict/strict.h"

namespace {

using namespace testing_archive;
using platform::FileInfo;

using LinkCopyTest = TempDirTest;

TarItem Typed(const std::string& name, char type, const std::string& linkname) {
  return {.name = name, .type = type, .linkname = linkname};
}

FileInfo::Kind KindOf(const std::string& path) {
  auto info = platform::Lstat(path);
  return info ? info->kind : FileInfo::Kind::other;
}

TEST_F(LinkCopyTest, LinksToFilesAndFoldersOfTheArchiveReadAsTheirTargets) {
  for (const char* archive : {"inside-links.zip", "inside-links.tar.gz"}) {
    SCOPED_TRACE(archive);
    std::string name = archive;
    auto err = name.ends_with(".zip") ? UnpackZipFile(FixturePath(name), "out")
                                      : UnpackGzipFile(FixturePath(name), "out");
    ASSERT_EQ(Text(err), "ok");
    EXPECT_EQ(Get("out/zembril/to-hello"), "hello\n");
    EXPECT_EQ(Get("out/zembril/lib/up"), "hello\n");
    EXPECT_EQ(Get("out/zembril/to-lib/x.dll"), "x\n");
    EXPECT_EQ(Get("out/zembril/to-lib/sub/y.dat"), "y\n");
    // The link to a file inside the linked folder: copied as well.
    EXPECT_EQ(Get("out/zembril/to-lib/up"), "hello\n");
    if (strict::Active()) {
      EXPECT_EQ(KindOf("out/zembril/to-hello"), FileInfo::Kind::file);
      EXPECT_EQ(KindOf("out/zembril/to-lib"), FileInfo::Kind::directory);
    }
    ASSERT_FALSE(platform::RemoveAll("out"));
  }
}

TEST_F(LinkCopyTest, NoCopyWhereTheTargetIsNotTheArchivesOwn) {
  if (!strict::Active()) GTEST_SKIP() << "links are made here: nothing stands in for them";
  Put("outside/secret.txt", "secret");
  struct Case {
    const char* what;
    std::vector<TarItem> items;
    const char* error = "Create link";
  } cases[] = {
      {"missing", {Typed("zembril/l", '2', "nothing-here")}},
      // Refused before any link is tried.
      {"outside",
       {Typed("zembril/l", '2', "../../outside/secret.txt")},
       "leads out of its top folder"},
      {"an ancestor",
       {TarItem{.name = "zembril/d/f", .content = "f"}, Typed("zembril/d/loop", '2', "..")}},
      {"a folder holding a link to a folder",
       {TarItem{.name = "zembril/a/f", .content = "f"}, Typed("zembril/b/to-a", '2', "../a"),
        Typed("zembril/c", '2', "b")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto err = UnpackGzipData(Gzip(BuildTar(c.items)), "out");
    ASSERT_TRUE(err);
    EXPECT_NE(err->text().find(c.error), std::string::npos) << err->text();
    ASSERT_FALSE(platform::RemoveAll("out"));
  }
  EXPECT_EQ(Get("outside/secret.txt"), "secret");
}

}  // namespace
