// The entry rules, the same whatever archive an entry comes from: every case
// runs over a zip archive and over a tar.gz.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "tests/archive_builders.h"
#include "tests/fixture.h"

namespace {

using namespace testing_archive;

enum class Format { zip, targz };

// One entry, whatever the format.
struct Entry {
  enum class Kind { file, directory, symlink };
  std::string name;
  std::string content{};  // a link's target
  Kind kind = Kind::file;
};

Entry Dir(const std::string& name) { return {name, "", Entry::Kind::directory}; }
Entry Link(const std::string& name, const std::string& target) {
  return {name, target, Entry::Kind::symlink};
}

// A link goes through ZipLink with its target as the content; files and folders both become a
// plain name-and-content item, so a folder is only a folder by the trailing slash its name
// carries.
ZipItem ToZip(const Entry& e) {
  if (e.kind == Entry::Kind::symlink) return ZipLink(e.name, e.content);
  return {e.name, e.content};
}

// A name that no header field holds goes into a pax record.
std::string ToTar(const Entry& e) {
  // The ustar type flags: '5' for a folder, '2' for a symbolic link, '0' for a regular file.
  char type = e.kind == Entry::Kind::directory ? '5' : e.kind == Entry::Kind::symlink ? '2' : '0';
  TarItem item{.name = e.name, .type = type};
  if (e.kind == Entry::Kind::symlink) {
    item.linkname = e.content;
  } else {
    item.content = e.content;
  }
  if (e.name.size() < 100 && !e.name.contains('\0')) return TarEntry(item);
  item.name = "x";
  return PaxHeader(PaxRecord("path", e.name)) + TarEntry(item);
}

class RulesTest : public TempDirTest, public ::testing::WithParamInterface<Format> {
 protected:
  bool zip() const { return GetParam() == Format::zip; }

  // Both formats unpack into "out". A zip gets every entry in one built archive; a tar.gz joins
  // the entries, ends them with kTarEnd, and only then gzips the whole.
  Status Unpack(const std::vector<Entry>& entries) {
    if (zip()) {
      std::vector<ZipItem> items;
      for (const Entry& e : entries) items.push_back(ToZip(e));
      return UnpackZipData(BuildZip(items), "out");
    }
    std::string tar;
    for (const Entry& e : entries) tar += ToTar(e);
    return UnpackGzipData(Gzip(tar + kTarEnd), "out");
  }
};

std::string Out(const std::string& rel) { return platform::Join("out", rel); }

// A missing "out" counts as nothing written, just as an empty one does.
bool NothingWritten() {
  auto names = platform::ListDir("out");
  return !names || names->empty();
}

TEST_P(RulesTest, UnsafeNamesAreRefused) {
  for (const UnsafeCase& c : UnsafeNames()) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(platform::RemoveAll("out"));
    EXPECT_EQ(Text(Unpack({{"zembril/good.txt", "good"}, {c.name, "x"}})),
              "Refuse entry " + Quoted(c.name) + ": " + c.reason);
    // The zip's directory is judged whole before anything is written.
    EXPECT_TRUE(!zip() || NothingWritten());
    // A refused name must not have reached beside "out" either.
    EXPECT_FALSE(Exists("outside.txt"));
  }
}

TEST_P(RulesTest, SafeNamesLandInside) {
  for (const SafeCase& c : SafeNames()) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(platform::RemoveAll("out"));
    ASSERT_EQ(Text(Unpack({{c.name, "here"}})), "ok");
    EXPECT_EQ(Get(Out(c.lands)), "here");
  }
}

// leaf below zembril and folders - 1 more folders.
std::string Deep(int folders, const std::string& leaf) {
  // Deep(3, "f") is "zembril/d/d/f": the file lies below three folders, zembril and two "d".
  std::string name = "zembril";
  for (int i = 1; i < folders; ++i) name += "/d";
  return name + "/" + leaf;
}

TEST_P(RulesTest, DepthIsBounded) {
  // 256 folders is the most allowed; one more is refused.
  ASSERT_EQ(Text(Unpack({{Deep(256, "f.txt"), "deep"}})), "ok");
  EXPECT_EQ(Get(Out(Deep(256, "f.txt"))), "deep");
  ASSERT_FALSE(platform::RemoveAll("out"));
  EXPECT_EQ(Text(Unpack({{Deep(257, "f.txt"), "deep"}})),
            "Refuse entry " + Quoted(Deep(257, "f.txt")) + ": it lies below more than 256 folders");
  // A folder entry at each of 2,000 levels: refused at the first too deep.
  std::vector<Entry> entries;
  // Each entry is a folder "d/" below level folders. Levels up to 256 pass, and the entry at level
  // 257 is the first refused.
  for (int level = 1; level <= 2000; ++level) entries.push_back(Dir(Deep(level, "d/")));
  ASSERT_FALSE(platform::RemoveAll("out"));
  EXPECT_EQ(Text(Unpack(entries)),
            "Refuse entry " + Quoted(Deep(257, "d/")) + ": it lies below more than 256 folders");
  // A tar.gz may already have made the shallower folders before the refusal; only a zip is sure to
  // leave "out" empty.
  EXPECT_TRUE(!zip() || NothingWritten());
}

TEST_P(RulesTest, DirectoriesAreMadeEvenWhenEmpty) {
  ASSERT_EQ(Text(Unpack({Dir("zembril/empty/")})), "ok");
  EXPECT_EQ(Snapshot("out")["zembril/empty"], "dir");
}

TEST_P(RulesTest, EntryBelowAnEarlierLinkEntryIsRefused) {
  // The refusal rests on the archive's own earlier link entry, so nothing is followed and ".."
  // never matters.
  EXPECT_EQ(Text(Unpack({Link("zembril/l", ".."), {"zembril/l/x", "escaped"}})),
            "Refuse entry \"zembril/l/x\": a link entry of the archive lies among its folders");
  EXPECT_TRUE(!zip() || NothingWritten());
  EXPECT_FALSE(Exists("x"));
}

TEST_P(RulesTest, ExistingLinkAmongTheFoldersIsRefused) {
  SKIP_WITHOUT_SYMLINKS();
  ASSERT_FALSE(platform::MkdirAll("elsewhere", 0755));
  ASSERT_FALSE(platform::MkdirAll("out", 0755));
  // The link is already on disk before unpacking, at the place where the entry's folder zembril
  // would go, and it points outside "out".
  ASSERT_FALSE(platform::Symlink("../elsewhere", Out("zembril")));
  EXPECT_EQ(Text(Unpack({{"zembril/x", "escaped"}})),
            "Refuse entry \"zembril/x\": its folder " + Out("zembril") + " is a link");
  EXPECT_FALSE(Exists("elsewhere/x"));
}

TEST_P(RulesTest, ExistingLinkAtAFileIsReplacedNotFollowed) {
  SKIP_WITHOUT_SYMLINKS();
  Put("victim.txt", "untouched");
  ASSERT_FALSE(platform::MkdirAll(Out("zembril"), 0755));
  // From out/zembril, "../../victim.txt" names the victim beside "out". The entry must take the
  // link's place rather than write through it.
  ASSERT_FALSE(platform::Symlink("../../victim.txt", Out("zembril/x")));
  ASSERT_EQ(Text(Unpack({{"zembril/x", "new"}})), "ok");
  EXPECT_EQ(Get("victim.txt"), "untouched");
  EXPECT_EQ(Snapshot("out")["zembril/x"].substr(0, 4), "file");
  EXPECT_EQ(Get(Out("zembril/x")), "new");
}

TEST_P(RulesTest, LinksAreMadeAfterAllFiles) {
  SKIP_WITHOUT_SYMLINKS();
  // The link comes first, its target later: made last, it finds the folder.
  ASSERT_EQ(Text(Unpack({Link("zembril/to-sub", "sub"), {"zembril/sub/x.txt", "x"}})), "ok");
  EXPECT_EQ(Snapshot("out")["zembril/to-sub"], "link to dir");
}

TEST_P(RulesTest, LinkIntoAMissingFolderFails) {
  SKIP_WITHOUT_SYMLINKS();
  // No folder is made for a link's own path, so zembril/sub is missing and the creation fails.
  std::string error = Text(Unpack({Link("zembril/sub/l", "x")}));
  EXPECT_TRUE(error.starts_with("Create link " + Out("zembril/sub/l") + ": ")) << error;
}

// The folders the link cases need, made by directory entries.
std::vector<Entry> WithLinkFolders(Entry link) {
  // These folders exist before the link is made, so targets relative to them can resolve.
  return {Dir("zembril/a/b/"), Dir("zembril/lib/v2/"), std::move(link)};
}

TEST_P(RulesTest, SymbolicLinksLeadingOutAreRefused) {
  for (const LinkCase& c : LinkTargets()) {
    // Cases with a reason are refused before any link would be made, so this test does not skip
    // where links are unsupported.
    if (c.reason.empty()) continue;
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(platform::RemoveAll("out"));
    EXPECT_EQ(Text(Unpack(WithLinkFolders(Link(c.name, c.target)))), LinkRefusal(c));
    EXPECT_FALSE(platform::Lstat(Out(c.name)));
  }
}

TEST_P(RulesTest, SymbolicLinksStayingInsideAreMade) {
  SKIP_WITHOUT_SYMLINKS();
  for (const LinkCase& c : LinkTargets()) {
    if (!c.reason.empty()) continue;
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(platform::RemoveAll("out"));
    ASSERT_EQ(Text(Unpack(WithLinkFolders(Link(c.name, c.target)))), "ok");
    // Lstat looks at the link itself, not at what it points to.
    EXPECT_EQ(platform::Lstat(Out(c.name))->kind, platform::FileInfo::Kind::symlink);
  }
}

// The zip and targz names label each instance of every rules test.
INSTANTIATE_TEST_SUITE_P(Formats, RulesTest, ::testing::Values(Format::zip, Format::targz),
                         [](const auto& info) {
                           return info.param == Format::zip ? "zip" : "targz";
                         });

}  // namespace
