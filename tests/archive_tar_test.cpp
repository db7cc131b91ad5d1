// Tar archives inside gzip streams: made by GNU tar and bsdtar, and built
// byte by byte where no tool would make them.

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

class TarTest : public TempDirTest {};

std::string Out(const std::string& rel) { return platform::Join("out", rel); }

Status UnpackTar(const std::string& tar) { return UnpackGzipData(Gzip(tar), "out"); }

TarItem File(const std::string& name, const std::string& content, unsigned mode = 0644) {
  return {.name = name, .content = content, .mode = mode};
}

TarItem Typed(const std::string& name, char type, const std::string& linkname = "") {
  return {.name = name, .type = type, .linkname = linkname};
}

std::string Octal12(std::uint64_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%011llo", static_cast<unsigned long long>(value));
  return std::string(buf, 11) + '\0';
}

class TarToolTest : public TarTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(TarToolTest, UnpacksLikeItsSourceTree) {
  ASSERT_EQ(Text(UnpackGzipFile(FixturePath(GetParam().archive), "out")), "ok");
  EXPECT_EQ(Snapshot("out"), Snapshot(FixturePath(GetParam().tree)));
}

// tree-long adds a hard link and a name too long for ustar.
INSTANTIATE_TEST_SUITE_P(Tools, TarToolTest,
                         ::testing::Values(ToolCase{"gnu.tar.gz", "tree-long"},
                                           ToolCase{"pax.tar.gz", "tree-long"},
                                           ToolCase{"ustar.tar.gz", "tree"},
                                           ToolCase{"bsdtar.tar.gz", "tree-long"},
                                           ToolCase{"members.tar.gz", "tree-long"}),
                         [](const auto& info) {
                           std::string name = info.param.archive;
                           return name.substr(0, name.find('.'));
                         });

TEST_F(TarTest, SymbolicLinksFromGnuTar) {
  SKIP_WITHOUT_SYMLINKS();
  ASSERT_EQ(Text(UnpackGzipFile(FixturePath("links.tar.gz"), "out")), "ok");
  auto unpacked = Snapshot("out");
  EXPECT_EQ(unpacked, Snapshot(FixturePath("tree-links")));
  EXPECT_EQ(unpacked["zembril/to-lib"], "link to dir");
}

struct Good {
  const char* what;
  std::string tar;
  std::map<std::string, std::string> files;  // path below out: content
};

std::vector<Good> GoodArchives() {
  const std::string longName = "zembril/" + std::string(150, 'n') + "/" + std::string(120, 'm');
  TarItem prefixed = File("file.txt", "prefixed");
  prefixed.prefix = "zembril/pre";
  TarItem gnuPrefix = File("zembril/file.txt", "gnu");
  gnuPrefix.prefix = "junk";
  gnuPrefix.gnu = true;
  TarItem paxSized = File("zembril/sized.txt", "hello");
  paxSized.sizeField = Octal12(0);
  TarItem base256 = File("zembril/base256.txt", "hello");
  base256.sizeField = Base256(5);
  TarItem longLink = {.name = "././@LongLink", .type = 'K', .content = longName + '\0'};
  TarItem longEntry = {.name = "././@LongLink", .type = 'L', .content = longName + '\0'};
  return {
      {"ustar prefix field", BuildTar({prefixed}), {{"zembril/pre/file.txt", "prefixed"}}},
      {"GNU magic: no prefix field", BuildTar({gnuPrefix}), {{"zembril/file.txt", "gnu"}}},
      {"GNU long name", BuildTar({longEntry, File("zembril/short", "long")}), {{longName, "long"}}},
      {"GNU long link name",
       BuildTar({longEntry, File("zembril/t", "target"), longLink,
                 Typed("zembril/h", '1', "zembril/x")}),
       {{longName, "target"}, {"zembril/h", "target"}}},
      {"pax path",
       PaxHeader(PaxRecord("path", longName) + PaxRecord("mtime", "1.5")) +
           BuildTar({File("zembril/short", "pax")}),
       {{longName, "pax"}}},
      {"pax empty path keeps the header's",
       PaxHeader(PaxRecord("path", "")) + BuildTar({File("zembril/own", "own")}),
       {{"zembril/own", "own"}}},
      {"pax linkpath",
       BuildTar({File("zembril/target", "t")}).substr(0, 1024) +
           PaxHeader(PaxRecord("linkpath", "zembril/target")) +
           BuildTar({Typed("zembril/h", '1', "ignored")}),
       {{"zembril/target", "t"}, {"zembril/h", "t"}}},
      {"pax size",
       PaxHeader(PaxRecord("size", "5")) + BuildTar({paxSized}),
       {{"zembril/sized.txt", "hello"}}},
      {"base-256 size", BuildTar({base256}), {{"zembril/base256.txt", "hello"}}},
      {"NUL type, plain name",
       BuildTar({{.name = "zembril/old", .type = '\0', .content = "v7"}}),
       {{"zembril/old", "v7"}}},
      {"hard link before its target",
       BuildTar({Typed("zembril/h", '1', "zembril/t"), File("zembril/t", "later")}),
       {{"zembril/h", "later"}, {"zembril/t", "later"}}},
      {"later duplicate replaces a read-only file",
       BuildTar({File("zembril/dup", "first", 0444), File("zembril/dup", "second")}),
       {{"zembril/dup", "second"}}},
      {"a later file replaces a link entry",
       BuildTar({Typed("zembril/x", '2', "/etc/passwd"), File("zembril/x", "file")}),
       {{"zembril/x", "file"}}},
      {"end of data at a header boundary",
       BuildTar({File("zembril/a", "a")}).substr(0, 1024),
       {{"zembril/a", "a"}}},
      {"nothing after a zero block is read",
       TarEntry(File("zembril/a", "a")) + std::string(512, '\0') + TarEntry(File("zembril/b", "b")),
       {{"zembril/a", "a"}}},
      {"global pax header is skipped",
       TarEntry({.name = "g", .type = 'g', .content = PaxRecord("path", "zembril/global")}) +
           BuildTar({File("zembril/a", "a")}),
       {{"zembril/a", "a"}}},
      // Type 7 is no regular file here: only 0 and NUL are.
      {"other types are skipped",
       BuildTar({Typed("zembril/char", '3'),
                 Typed("zembril/block", '4'),
                 Typed("zembril/fifo", '6'),
                 {.name = "zembril/contiguous", .type = '7', .content = "c"},
                 {.name = "zembril/sparse", .type = 'S', .content = "sparse"},
                 File("zembril/a", "a")}),
       {{"zembril/a", "a"}}},
      {"GNU sparse file in pax form is skipped",
       PaxHeader(PaxRecord("GNU.sparse.major", "1")) +
           BuildTar({File("zembril/sparse", "map"), File("zembril/a", "a")}),
       {{"zembril/a", "a"}}},
  };
}

TEST_F(TarTest, ArchivesBuiltByHand) {
  for (const Good& c : GoodArchives()) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(platform::RemoveAll("out"));
    ASSERT_EQ(Text(UnpackTar(c.tar)), "ok");
    std::size_t files = 0;
    for (const auto& [path, description] : Snapshot("out")) {
      if (description.starts_with("dir")) continue;
      ++files;
      ASSERT_TRUE(c.files.contains(path)) << "unexpected " << path;
      EXPECT_EQ(Get(Out(path)), c.files.at(path)) << path;
      EXPECT_FALSE(description.starts_with("read-only")) << path;
    }
    EXPECT_EQ(files, c.files.size());
  }
}

TEST_F(TarTest, DirectoriesByTypeOrTrailingSlash) {
  ASSERT_EQ(Text(UnpackTar(BuildTar({Typed("zembril/five", '5'), Typed("zembril/plain/", '\0')}))),
            "ok");
  auto snapshot = Snapshot("out");
  EXPECT_EQ(snapshot["zembril/five"], "dir");
  EXPECT_EQ(snapshot["zembril/plain"], "dir");
}

TEST_F(TarTest, ReadOnlyBits) {
  ASSERT_EQ(Text(UnpackTar(BuildTar({File("zembril/ro", "r", 0444), File("zembril/rw", "w")}))),
            "ok");
  auto snapshot = Snapshot("out");
  EXPECT_TRUE(snapshot["zembril/ro"].starts_with("read-only file"));
  EXPECT_TRUE(snapshot["zembril/rw"].starts_with("file"));
}

struct Bad {
  const char* what;
  std::string tar;
  std::string error;
};

std::vector<Bad> BadArchives() {
  const TarItem good = File("zembril/good.txt", "good");
  const std::string stream = "Read tar stream: ";
  TarItem badSum = File("zembril/a", "a");
  badSum.badChecksum = true;
  TarItem lying = File("zembril/a", "0123456789");
  lying.sizeField = Octal12(1000);
  TarItem notANumber = File("zembril/a", "a");
  notANumber.sizeField = "12345678901x";
  TarItem negative = File("zembril/a", "a");
  negative.sizeField = std::string(12, '\xFF');
  TarItem hugePax = {.name = "PaxHeaders/huge", .type = 'x', .sizeField = Base256(1ull << 40)};
  TarItem hugeLong = {.name = "././@LongLink", .type = 'L', .sizeField = Octal12(2 << 20)};
  auto pax = [&](const std::string& records) {
    return TarEntry(good) + PaxHeader(records) + BuildTar({File("zembril/a", "a")});
  };
  return {
      {"header checksum", BuildTar({good, badSum}), stream + "header checksum mismatch"},
      {"size larger than the data", TarEntry(good) + TarEntry(lying),
       "Read contents of file " + Out("zembril/a") + ": unexpected end of data"},
      {"size not a number", BuildTar({good, notANumber}), stream + "invalid size in header"},
      {"negative base-256 size", BuildTar({good, negative}), stream + "invalid size in header"},
      {"header cut short", TarEntry(good) + TarEntry(good).substr(0, 100),
       stream + "unexpected end of data"},
      {"pax length not a number", pax("x path=x\n"), stream + "malformed pax record: bad length"},
      {"pax length past the data", pax("99 path=x\n"), stream + "malformed pax record: bad length"},
      {"pax length zero", pax("0 path=x\n"), stream + "malformed pax record: bad length"},
      {"pax length too short", pax("9 path=xy\n"),
       stream + "malformed pax record: no line feed at its end"},
      {"pax record without =", pax("7 path\n"), stream + "malformed pax record: no key"},
      {"pax record without key", pax("9 =value\n"), stream + "malformed pax record: no key"},
      {"pax size not a number", pax("12 size=12x\n"), stream + "malformed pax record: bad size"},
      {"huge pax header", TarEntry(good) + TarEntry(hugePax),
       stream + "extended header of 1099511627776 bytes exceeds 1 MiB"},
      {"huge GNU long name", TarEntry(good) + TarEntry(hugeLong),
       stream + "extended header of 2097152 bytes exceeds 1 MiB"},
      {"extended header without an entry", TarEntry(good) + PaxHeader(PaxRecord("path", "x")),
       stream + "extended header without an entry"},
      {"hard link leaving the folder", BuildTar({good, Typed("zembril/h", '1', "../outside.txt")}),
       "Refuse entry \"zembril/h\": its target \"../outside.txt\" is unsafe: it leaves the "
       "destination folder"},
      {"hard link to a device name", BuildTar({good, Typed("zembril/h", '1', "zembril/CON")}),
       "Refuse entry \"zembril/h\": its target \"zembril/CON\" is unsafe: element \"CON\" is a "
       "reserved device name"},
      {"entry below a link entry",
       BuildTar({Typed("zembril/l", '2', ".."), File("zembril/l/outside.txt", "x")}),
       "Refuse entry \"zembril/l/outside.txt\": a link entry of the archive lies among its "
       "folders"},
  };
}

TEST_F(TarTest, BadArchivesFail) {
  for (const Bad& c : BadArchives()) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(platform::RemoveAll("out"));
    EXPECT_EQ(Text(UnpackTar(c.tar)), c.error);
    EXPECT_FALSE(Exists("outside.txt"));
  }
}

TEST_F(TarTest, UnsafeNamesAreRefused) {
  for (const UnsafeCase& c : UnsafeNames()) {
    SCOPED_TRACE(c.name);
    const std::string error = "Refuse entry " + Quoted(c.name) + ": " + c.reason;
    // A header's name field ends at a NUL byte; a pax record can hold one.
    if (!c.name.contains('\0')) {
      ASSERT_FALSE(platform::RemoveAll("out"));
      EXPECT_EQ(Text(UnpackTar(BuildTar({File("zembril/good", "g"), File(c.name, "x")}))), error);
    }
    ASSERT_FALSE(platform::RemoveAll("out"));
    EXPECT_EQ(
        Text(UnpackTar(TarEntry(File("zembril/good", "g")) + PaxHeader(PaxRecord("path", c.name)) +
                       BuildTar({File("zembril/harmless", "x")}))),
        error);
    EXPECT_FALSE(Exists("outside.txt"));
  }
}

TEST_F(TarTest, SafeNamesLandInside) {
  for (const SafeCase& c : SafeNames()) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(platform::RemoveAll("out"));
    ASSERT_EQ(Text(UnpackTar(BuildTar({File(c.name, "here")}))), "ok");
    EXPECT_EQ(Get(Out(c.lands)), "here");
  }
}

TEST_F(TarTest, HardLinkToAMissingFileFails) {
  std::string error = Text(UnpackTar(BuildTar({Typed("zembril/h", '1', "zembril/none")})));
  EXPECT_TRUE(error.starts_with("Create link " + Out("zembril/h") + ": ")) << error;
}

TEST_F(TarTest, SymbolicLinkIntoAMissingFolderFails) {
  SKIP_WITHOUT_SYMLINKS();
  std::string error = Text(UnpackTar(BuildTar({Typed("zembril/sub/l", '2', "x")})));
  EXPECT_TRUE(error.starts_with("Create link " + Out("zembril/sub/l") + ": ")) << error;
}

TEST_F(TarTest, LinksAfterFilesHardOnesFirst) {
  SKIP_WITHOUT_SYMLINKS();
  // The symbolic link comes first and points at a hard link to a later file.
  ASSERT_EQ(
      Text(UnpackTar(BuildTar({Typed("zembril/s", '2', "h"), Typed("zembril/h", '1', "zembril/f"),
                               File("zembril/f", "content")}))),
      "ok");
  EXPECT_EQ(Get(Out("zembril/s")), "content");
  EXPECT_TRUE(Snapshot("out")["zembril/s"].starts_with("link to file"));
}

TEST_F(TarTest, LaterLinkReplacesAFile) {
  SKIP_WITHOUT_SYMLINKS();
  ASSERT_EQ(Text(UnpackTar(BuildTar({File("zembril/t", "t"), File("zembril/x", "file"),
                                     Typed("zembril/x", '2', "t")}))),
            "ok");
  EXPECT_TRUE(Snapshot("out")["zembril/x"].starts_with("link to file"));
  EXPECT_EQ(Get(Out("zembril/x")), "t");
}

TEST_F(TarTest, ExistingLinkAmongTheFoldersIsRefused) {
  SKIP_WITHOUT_SYMLINKS();
  ASSERT_FALSE(platform::MkdirAll("elsewhere", 0755));
  ASSERT_FALSE(platform::MkdirAll("out", 0755));
  ASSERT_FALSE(platform::Symlink("../elsewhere", Out("zembril")));
  EXPECT_EQ(Text(UnpackTar(BuildTar({File("zembril/x", "escaped")}))),
            "Refuse entry \"zembril/x\": its folder " + Out("zembril") + " is a link");
  EXPECT_FALSE(Exists("elsewhere/x"));
}

// The folders a link needs, made by directory entries.
std::string LinkFolders() {
  return BuildTar({Typed("zembril/a/b/", '5'), Typed("zembril/lib/v2/", '5')}).substr(0, 2 * 512);
}

TEST_F(TarTest, SymbolicLinksLeadingOutAreRefused) {
  for (const LinkCase& c : LinkTargets()) {
    if (c.reason.empty()) continue;
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(platform::RemoveAll("out"));
    EXPECT_EQ(Text(UnpackTar(LinkFolders() + BuildTar({Typed(c.name, '2', c.target)}))),
              LinkRefusal(c));
    EXPECT_FALSE(platform::Lstat(Out(c.name)));
  }
}

TEST_F(TarTest, SymbolicLinksStayingInsideAreMade) {
  SKIP_WITHOUT_SYMLINKS();
  for (const LinkCase& c : LinkTargets()) {
    if (!c.reason.empty()) continue;
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(platform::RemoveAll("out"));
    ASSERT_EQ(Text(UnpackTar(LinkFolders() + BuildTar({Typed(c.name, '2', c.target)}))), "ok");
    EXPECT_EQ(platform::Lstat(Out(c.name))->kind, platform::FileInfo::Kind::symlink);
  }
}

// leaf below zembril and folders - 1 more folders.
std::string Deep(int folders, const std::string& leaf) {
  std::string name = "zembril";
  for (int i = 1; i < folders; ++i) name += "/d";
  return name + "/" + leaf;
}

std::string PaxNamed(const std::string& name, const TarItem& item) {
  return PaxHeader(PaxRecord("path", name)) + TarEntry(item);
}

TEST_F(TarTest, DepthIsBounded) {
  ASSERT_EQ(Text(UnpackTar(PaxNamed(Deep(256, "f.txt"), File("x", "deep")) + kTarEnd)), "ok");
  EXPECT_EQ(Get(Out(Deep(256, "f.txt"))), "deep");
  ASSERT_FALSE(platform::RemoveAll("out"));
  EXPECT_EQ(Text(UnpackTar(PaxNamed(Deep(257, "f.txt"), File("x", "deep")) + kTarEnd)),
            "Refuse entry " + Quoted(Deep(257, "f.txt")) + ": it lies below more than 256 folders");
  // A folder entry at each of 2,000 levels: refused at the first too deep.
  std::string tar;
  for (int level = 1; level <= 2000; ++level) {
    tar += PaxNamed(Deep(level, "d/"), Typed("x/", '5'));
  }
  ASSERT_FALSE(platform::RemoveAll("out"));
  EXPECT_EQ(Text(UnpackTar(tar + kTarEnd)),
            "Refuse entry " + Quoted(Deep(257, "d/")) + ": it lies below more than 256 folders");
}

}  // namespace
