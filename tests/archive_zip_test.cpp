// Zip archives: made by real tools, and built byte by byte where no tool
// would make them.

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

// Adds nothing to TempDirTest; results land below the relative folder "out".
class ZipTest : public TempDirTest {};

// Gives the destination path in the form the expected error messages quote, e.g.
// Out("zembril/a.txt").
std::string Out(const std::string& rel) { return platform::Join("out", rel); }

// Sets only name and content; every other ZipItem field keeps its default until a test changes it.
ZipItem File(const std::string& name, const std::string& content) { return {name, content}; }

// True when out does not exist, as ListDir then returns no value, or when it exists but is empty;
// either way no entry was written.
bool NothingWritten() {
  auto names = platform::ListDir("out");
  return !names || names->empty();
}

class ZipToolTest : public ZipTest, public ::testing::WithParamInterface<ToolCase> {};

// Each tool archive must unpack and match its source tree fixture, snapshot for snapshot.
TEST_P(ZipToolTest, UnpacksLikeItsSourceTree) {
  ASSERT_EQ(Text(UnpackZipFile(FixturePath(GetParam().archive), "out")), "ok");
  EXPECT_EQ(Snapshot("out"), Snapshot(FixturePath(GetParam().tree)));
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ZipToolTest,
    ::testing::Values(ToolCase{"infozip.zip", "tree"}, ToolCase{"infozip-stored.zip", "tree"},
                      ToolCase{"7z.zip", "tree"}, ToolCase{"bsdtar.zip", "tree"},
                      ToolCase{"comment.zip", "tree"}, ToolCase{"stub.zip", "tree"},
                      ToolCase{"stub-adjusted.zip", "tree"}),
    [](const auto& info) {
      // Every character that is not a letter or digit becomes an underscore, so
      // "stub-adjusted.zip" names its test "stub_adjusted_zip"; the cast keeps bytes above 127
      // from reaching isalnum as negative values.
      std::string name = info.param.archive;
      for (char& c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// The MS-DOS attributes stored in dos.zip decide which files come out read-only.
TEST_F(ZipTest, MsDosAttributesGiveTheBits) {
  ASSERT_EQ(Text(UnpackZipFile(FixturePath("dos.zip"), "out")), "ok");
  const std::map<std::string, std::string> expected = {
      {"zembril", "dir"},
      {"zembril/dosdir", "dir"},
      {"zembril/plain.txt", "file of 6 bytes"},
      {"zembril/readonly.txt", "read-only file of 10 bytes"},
      {"zembril/sub", "dir"},
      {"zembril/sub/deeper.txt", "file of 7 bytes"},
  };
  std::map<std::string, std::string> kinds;
  for (const auto& [path, description] : Snapshot("out")) {
    // Only the part of each description before its first comma is kept, so whatever Snapshot
    // reports after a comma is left out of the comparison.
    kinds[path] = description.substr(0, description.find(','));
  }
  EXPECT_EQ(kinds, expected);
  EXPECT_EQ(Get(Out("zembril/sub/deeper.txt")), "deeper\n");
}

TEST_F(ZipTest, DataDescriptors) {
  ASSERT_EQ(Text(UnpackZipFile(FixturePath("descriptors.zip"), "out")), "ok");
  // 1000 lines of "first\n", 6000 bytes.
  std::string first;
  for (int i = 0; i < 1000; ++i) first += "first\n";
  EXPECT_EQ(Get(Out("zembril/a.txt")), first);
  EXPECT_EQ(Get(Out("zembril/b.txt")), "second\n");
}

TEST_F(ZipTest, Zip64WithMoreThan65535Files) {
  // Skipped under Wine for its running time; the next test keeps the entry count above 65535 with
  // far fewer files.
  if (UnderWine()) GTEST_SKIP() << "70,000 files take minutes under Wine; see the next test";
  ASSERT_EQ(Text(UnpackZipFile(FixturePath("many.zip"), "out")), "ok");
  auto folders = platform::ListDir(Out("zembril/many"));
  ASSERT_TRUE(folders);
  // 70 folders of 1000 files each make the 70000 files counted below.
  ASSERT_EQ(folders->size(), 70u);
  std::size_t files = 0;
  for (const std::string& folder : *folders) {
    auto names = platform::ListDir(platform::Join(Out("zembril/many"), folder));
    ASSERT_TRUE(names);
    files += names->size();
  }
  EXPECT_EQ(files, 70'000u);
  // Indices on both sides of 65535, the largest count a 16-bit field holds, show that entries past
  // it unpack too; 65536 lands at zembril/many/65/65536 and holds "65536".
  for (int i : {0, 1, 65'535, 65'536, 69'999}) {
    char name[32];
    std::snprintf(name, sizeof name, "zembril/many/%02d/%05d", i / 1000, i);
    EXPECT_EQ(Get(Out(name)), std::to_string(i));
  }
}

TEST_F(ZipTest, Zip64WithMoreThan65535EntriesOverFewNames) {
  // 600 names written 110 times each make 66000 entries.
  ASSERT_EQ(Text(UnpackZipFile(FixturePath("many-names.zip"), "out")), "ok");
  auto names = platform::ListDir(Out("zembril/names"));
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 600u);
  // The last of the 110 entries of each name wins.
  for (int name : {0, 1, 599}) {
    char path[32];
    std::snprintf(path, sizeof path, "zembril/names/%03d", name);
    // The entries run in 110 rounds of 600, so the last round starts at entry 109 * 600 = 65400
    // and name 599's last copy holds "65999".
    EXPECT_EQ(Get(Out(path)), std::to_string(65'400 + name)) << path;
  }
}

TEST_F(ZipTest, SymbolicLinksFromInfoZip) {
  SKIP_WITHOUT_SYMLINKS();
  ASSERT_EQ(Text(UnpackZipFile(FixturePath("infozip-links.zip"), "out")), "ok");
  auto unpacked = Snapshot("out");
  EXPECT_EQ(unpacked, Snapshot(FixturePath("tree-links")));
  EXPECT_EQ(unpacked["zembril/to-lib"], "link to dir");
}

TEST_F(ZipTest, LongestExtraFieldsInTheCentralDirectory) {
  // Records of 64 KiB and more, among short ones.
  std::string unknown = Le(0xCAFE, 2) + Le(0xFFFF - 4, 2) + std::string(0xFFFF - 4, 'x');
  std::vector<ZipItem> items;
  for (int i = 0; i < 5; ++i) {
    items.push_back(File("zembril/" + std::to_string(i), std::to_string(i)));
    // Only items 1 and 3 carry the long record, so short and long records alternate in the
    // directory.
    if (i % 2 == 1) items.back().extra = unknown;
  }
  ASSERT_EQ(Text(UnpackZipData(BuildZip(items), "out")), "ok");
  for (const ZipItem& item : items) EXPECT_EQ(Get(Out(item.name)), item.content) << item.name;
}

TEST_F(ZipTest, Zip64ExtraFieldInTheCentralDirectory) {
  ZipItem item = File("zembril/a.txt", "sixty-four\n");
  // The zip64 entry is the second one, so its record follows a plain one in the directory.
  item.zip64 = true;
  ASSERT_EQ(Text(UnpackZipData(BuildZip({File("zembril/first.txt", "1"), item}), "out")), "ok");
  EXPECT_EQ(Get(Out("zembril/a.txt")), "sixty-four\n");
}

// Archives whose central directory or local headers are wrong: refused
// before anything is written.
struct Malformed {
  const char* what;
  // data is the whole zip file; error is the exact message expected.
  std::string data;
  std::string error;
};

std::vector<Malformed> MalformedArchives() {
  const ZipItem good = File("zembril/good.txt", "good\n");
  const std::string a = "zembril/a.txt";
  // A sound two-entry archive that the cut and patched cases start from.
  std::string valid = BuildZip({good, File(a, "aaaa")});

  ZipItem otherLocal = File(a, "aaaa");
  // The central record says zembril/a.txt while the local header says zembril/b.txt.
  otherLocal.localName = "zembril/b.txt";

  // The known bomb: b's local header lies inside a's stored data.
  ZipItem b = File("zembril/b.txt", "bbbb");
  b.method = 0;
  // The first 30 + 13 + 4 bytes of b's one-entry archive: the 30-byte fixed local header, the
  // 13-byte name and the 4 stored bytes.
  std::string bLocal = BuildZip({b}).substr(0, 30 + b.name.size() + 4);
  ZipItem outer = File(a, bLocal);
  outer.method = 0;
  ZipItem inner = b;
  // a's local header takes 30 bytes plus its 13-byte name, so offset 43 is where a's stored data,
  // the copy of b's header, begins.
  inner.offset = 30 + static_cast<std::uint32_t>(a.size());

  ZipItem twice = File(a, "aaaa");
  // Offset 0 is where the first entry's local header starts, so two records share one header.
  twice.offset = 0;

  ZipItem intoDirectory = File(a, "aaaa");
  // A compressed size of 1000 reaches past the 4 bytes of data into the central directory.
  intoDirectory.compressedSize = 1000;
  ZipItem outside = File(a, "aaaa");
  // An offset near 4 GiB, far past the end of this small file.
  outside.offset = 0xFFFFFF00;
  ZipItem misplaced = File(a, "aaaa");
  // Offset 1 points one byte into the first local header, where no signature starts.
  misplaced.offset = 1;
  ZipItem noZip64 = File(a, "aaaa");
  // 0xFFFFFFFF in a 32-bit size field means the real size is in a zip64 extra field, which this
  // record does not carry.
  noZip64.size = 0xFFFFFFFF;
  ZipItem badUtf8 = File("zembril/\xFF.txt", "x");
  // Flag 0x800 declares the name UTF-8, but the byte 0xFF never occurs in UTF-8.
  badUtf8.flags = 0x800;

  // The last record declares a comment that the directory does not hold.
  std::string longComment = valid;
  // Byte 32 of a central directory record is the low byte of its comment length; setting it to 100
  // on the last record makes that record claim 100 bytes beyond the directory.
  longComment[longComment.rfind("PK\x01\x02") + 32] = 100;

  const std::string noEnd =
      "Read the zip file: no end of central directory record: not a zip archive";
  // Per-entry messages quote the name; bytes that are not valid UTF-8 appear escaped, as \xFF in
  // the last case.
  auto entry = [](const std::string& name, const std::string& why) {
    return "Read the zip file: entry \"" + name + "\": " + why;
  };
  return {
      {"empty file", "", noEnd},
      {"no zip at all", "hello, world, this is text", noEnd},
      {"end record cut off", valid.substr(0, valid.size() - 10), noEnd},
      {"front cut off", valid.substr(40),
       "Read the zip file: the central directory lies outside the file"},
      {"local header names another entry", BuildZip({good, otherLocal}),
       entry(a, "its local header names another entry")},
      {"local header inside another entry's data", BuildZip({outer, inner, good}),
       "Read the zip file: entries \"zembril/a.txt\" and \"zembril/b.txt\" overlap"},
      {"two records, one local header", BuildZip({File(a, "aaaa"), twice, good}),
       "Read the zip file: entries \"zembril/a.txt\" and \"zembril/a.txt\" overlap"},
      {"data runs into the central directory", BuildZip({good, intoDirectory}),
       entry(a, "its data overlaps the central directory")},
      {"local header past the end", BuildZip({good, outside}),
       entry(a, "local header lies outside the archive")},
      {"no local header where it points", BuildZip({good, misplaced}),
       entry(a, "bad local header")},
      {"record runs past the directory", longComment,
       "Read the zip file: truncated central directory"},
      {"count disagrees", BuildZip({good}, {.count = 5}),
       "Read the zip file: the central directory holds 1 entries, its end record says 5"},
      {"zip64 field missing", BuildZip({good, noZip64}), entry(a, "bad zip64 extra field")},
      {"UTF-8 flag on another encoding", BuildZip({good, badUtf8}),
       entry("zembril/\\xFF.txt", "name is not valid UTF-8")},
  };
}

// Every case must fail with its exact message and leave out without any entry.
TEST_F(ZipTest, MalformedArchivesAreRefusedWhole) {
  for (const Malformed& c : MalformedArchives()) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(platform::RemoveAll("out"));
    EXPECT_EQ(Text(UnpackZipData(c.data, "out")), c.error);
    EXPECT_TRUE(NothingWritten());
  }
}

// Entries that are well placed but cannot be read: the failure names the
// entry's destination.
struct BadEntry {
  const char* what;
  ZipItem item;
  std::string error;
  bool checkedFirst;  // found before anything is written
};

std::vector<BadEntry> BadEntries() {
  // Destination paths of the two items, as the messages quote them.
  const std::string file = Out("zembril/a.txt"), link = Out("zembril/l");
  // Returns a changed copy, so each case starts from the same a or l.
  auto with = [](ZipItem item, auto change) {
    change(item);
    return item;
  };
  // 19 bytes of content, the figure the "stored sizes differ" message quotes.
  ZipItem a = File("zembril/a.txt", "some content for a\n");
  ZipItem l = ZipLink("zembril/l", "a.txt");
  // Flag bit 0 marks encryption, methods 12 and 99 are bzip2 and AES; the first five cases are
  // caught from the records alone, the rest only while the data is read.
  return {
      {"encrypted", with(a, [](ZipItem& i) { i.flags = 1; }),
       "Open file " + file + ": encrypted entries are not supported", true},
      {"bzip2", with(a, [](ZipItem& i) { i.method = 12; }),
       "Open file " + file + ": unsupported compression method 12", true},
      {"AES", with(a, [](ZipItem& i) { i.method = 99; }),
       "Open file " + file + ": unsupported compression method 99", true},
      {"stored sizes differ", with(a, [](ZipItem& i) { i.method = 0, i.size = 100; }),
       "Open file " + file + ": stored content of 19 bytes declared as 100 bytes", true},
      {"encrypted link", with(l, [](ZipItem& i) { i.flags = 1; }),
       "Open link " + link + ": encrypted entries are not supported", true},
      {"bad CRC", with(a, [](ZipItem& i) { i.crc = 12345; }),
       "Read contents of file " + file + ": CRC-32 mismatch", false},
      {"bad CRC, stored", with(a, [](ZipItem& i) { i.method = 0, i.crc = 12345; }),
       "Read contents of file " + file + ": CRC-32 mismatch", false},
      {"declared larger", with(a, [](ZipItem& i) { i.size = 1000; }),
       "Read contents of file " + file + ": content is shorter than its declared 1000 bytes",
       false},
      {"declared smaller", with(a, [](ZipItem& i) { i.size = 3; }),
       "Read contents of file " + file + ": content is longer than its declared 3 bytes", false},
      {"corrupt deflate data", with(a, [](ZipItem& i) { i.data = "\x07rubbish"; }),
       "Read contents of file " + file + ": invalid block type", false},
      {"deflate data cut short",
       with(a, [](ZipItem& i) { i.data = Deflate(i.content + i.content).substr(0, 8); }),
       "Read contents of file " + file + ": unexpected end of the compressed data", false},
      {"link target too long", with(l, [](ZipItem& i) { i.content = std::string(70'000, 'x'); }),
       "Read address of link " + link + ": the link's target is too long", false},
      {"link with bad CRC", with(l, [](ZipItem& i) { i.crc = 1; }),
       "Read address of link " + link + ": CRC-32 mismatch", false},
  };
}

// first.txt comes before the bad entry, so a failure found while reading may follow a written
// file; only the cases marked checkedFirst must leave out empty.
TEST_F(ZipTest, BadEntriesFailNamingTheDestination) {
  for (const BadEntry& c : BadEntries()) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(platform::RemoveAll("out"));
    EXPECT_EQ(Text(UnpackZipData(BuildZip({File("zembril/first.txt", "1\n"), c.item}), "out")),
              c.error);
    if (c.checkedFirst) {
      EXPECT_TRUE(NothingWritten());
    }
  }
}

// A leading backslash does not root the path and a trailing one makes a folder: the names land as
// zembril/win/back.txt and the folder zembril/folder.
TEST_F(ZipTest, BackslashesSeparateFolders) {
  ASSERT_EQ(Text(UnpackZipData(
                BuildZip({File("\\zembril\\win\\back.txt", "back"), File("zembril\\folder\\", "")}),
                "out")),
            "ok");
  EXPECT_EQ(Get(Out("zembril/win/back.txt")), "back");
  auto folder = platform::Lstat(Out("zembril/folder"));
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->kind, platform::FileInfo::Kind::directory);
}

// The unnamed entry is skipped without failing the unpack; the two paths left are the folder
// zembril and its file a.
TEST_F(ZipTest, EmptyNamesAreSkipped) {
  ASSERT_EQ(Text(UnpackZipData(BuildZip({File("", "nothing"), File("zembril/a", "a")}), "out")),
            "ok");
  EXPECT_EQ(Snapshot("out").size(), 2u);
}

struct NameCase {
  const char* what;
  // The raw name bytes as written in the archive.
  std::string stored;
  std::uint16_t flags;
  std::string extra;
  // Where the file must appear below out.
  std::string lands;
};

// An Info-ZIP Unicode path extra field, id 0x7075: a version byte, the CRC-32 of the stored name
// it belongs to and the UTF-8 name, behind a 2-byte id and 2-byte length. The cases expect it used
// only for version 1, a matching CRC and no 0x800 flag.
std::string UnicodePath(const std::string& forName, const std::string& utf8, int version = 1) {
  std::string data = std::string(1, static_cast<char>(version)) + Le(Crc(forName), 4) + utf8;
  return Le(0x7075, 2) + Le(data.size(), 2) + data;
}

TEST_F(ZipTest, NamesAreDecoded) {
  const std::string cp437 =
      "zembril/\x81"
      "ber-\xE1.txt";  // "über-ß" in code page 437
  // A name that is valid UTF-8 is taken as UTF-8 even without the flag, any other as code page
  // 437.
  const std::vector<NameCase> cases = {
      {"UTF-8 flag", "zembril/名前.txt", 0x800, "", "zembril/名前.txt"},
      {"valid UTF-8 without the flag", "zembril/ünï.txt", 0, "", "zembril/ünï.txt"},
      {"code page 437", cp437, 0, "", "zembril/über-ß.txt"},
      {"Unicode path field", cp437, 0, UnicodePath(cp437, "zembril/unicode-ü.txt"),
       "zembril/unicode-ü.txt"},
      {"Unicode path field for another name", cp437, 0,
       UnicodePath("zembril/other", "zembril/unicode-ü.txt"), "zembril/über-ß.txt"},
      {"Unicode path field of an unknown version", cp437, 0,
       UnicodePath(cp437, "zembril/unicode-ü.txt", 2), "zembril/über-ß.txt"},
      {"Unicode path field ignored under the UTF-8 flag", "zembril/flagged.txt", 0x800,
       UnicodePath("zembril/flagged.txt", "zembril/unicode.txt"), "zembril/flagged.txt"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(platform::RemoveAll("out"));
    ZipItem item = File(c.stored, "named");
    item.flags = c.flags;
    item.extra = c.extra;
    ASSERT_EQ(Text(UnpackZipData(BuildZip({item}), "out")), "ok");
    EXPECT_EQ(Get(Out(c.lands)), "named");
  }
}

struct ModeCase {
  const char* what;
  // The making system, the upper byte of the "version made by" field.
  std::uint16_t host;
  // The external attributes, read according to host.
  std::uint32_t attributes;
  std::string name;
  std::string kind;  // as Snapshot tells it, up to " of"
};

TEST_F(ZipTest, StoredModeFollowsTheMakingSystem) {
  // Unix (3) and OS X (19) keep the mode in the upper 16 bits, e.g. 0100444 << 16 for a read-only
  // file; MS-DOS (0), NTFS (11) and VFAT (14) use the low attribute bits, 0x01 read-only and 0x10
  // folder; the attributes of system 5 are not used.
  const std::vector<ModeCase> cases = {
      {"Unix rw", 3, 0100644u << 16, "zembril/x", "file"},
      {"Unix read-only", 3, 0100444u << 16, "zembril/x", "read-only file"},
      {"Unix folder without a slash", 3, 040755u << 16, "zembril/x", "dir"},
      {"OS X read-only", 19, 0100400u << 16, "zembril/x", "read-only file"},
      {"MS-DOS archive bit", 0, 0x20, "zembril/x", "file"},
      {"MS-DOS read-only", 0, 0x21, "zembril/x", "read-only file"},
      {"MS-DOS folder without a slash", 0, 0x10, "zembril/x", "dir"},
      {"NTFS read-only", 11, 0x01, "zembril/x", "read-only file"},
      {"VFAT plain", 14, 0x00, "zembril/x", "file"},
      // No bits at all, so no owner write either.
      {"another system", 5, 0xFFFFFFFF, "zembril/x", "read-only file"},
      {"a trailing slash makes a folder anywhere", 5, 0, "zembril/x/", "dir"},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(platform::RemoveAll("out"));
    ZipItem item = File(c.name, "");
    // The host goes into the upper byte and 20 into the lower, e.g. Unix gives 3 << 8 | 20 = 788.
    item.made = static_cast<std::uint16_t>(c.host << 8 | 20);
    item.attributes = c.attributes;
    ASSERT_EQ(Text(UnpackZipData(BuildZip({item}), "out")), "ok");
    std::string kind = Snapshot("out")["zembril/x"];
    // Only the kind before " of" is compared, so the size Snapshot adds is left out.
    EXPECT_EQ(kind.substr(0, kind.find(" of")), c.kind);
  }
}

// A read-only first copy must not block the second; the file left must be writable.
TEST_F(ZipTest, LaterDuplicateWinsOverAReadOnlyOne) {
  ZipItem first = File("zembril/dup.txt", "first");
  first.attributes = 0100444u << 16;
  ASSERT_EQ(Text(UnpackZipData(BuildZip({first, File("zembril/dup.txt", "second")}), "out")), "ok");
  EXPECT_EQ(Get(Out("zembril/dup.txt")), "second");
  auto info = platform::Lstat(Out("zembril/dup.txt"));
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->readOnly);
}

TEST_F(ZipTest, LaterDuplicateWinsAgainstCaseVariants) {
  // One file on Windows, two elsewhere: either way the later content is at
  // the later name.
  ASSERT_EQ(Text(UnpackZipData(
                BuildZip({File("zembril/Same.txt", "first"), File("zembril/same.txt", "second")}),
                "out")),
            "ok");
  EXPECT_EQ(Get(Out("zembril/same.txt")), "second");
}

// The folder entry replaces the earlier file of the same name; its Snapshot kind must be "dir".
TEST_F(ZipTest, LaterFolderWinsOverAFileOfItsName) {
  ASSERT_EQ(
      Text(UnpackZipData(BuildZip({File("zembril/x", "file"), File("zembril/x/", "")}), "out")),
      "ok");
  EXPECT_EQ(Snapshot("out")["zembril/x"], "dir");
}

// The first copy, though the second replaces it, is still read, and its bad CRC fails the unpack.
TEST_F(ZipTest, EarlierDuplicateIsStillChecked) {
  ZipItem broken = File("zembril/dup.txt", "first");
  broken.crc = 1;
  EXPECT_EQ(Text(UnpackZipData(BuildZip({broken, File("zembril/dup.txt", "second")}), "out")),
            "Read contents of file " + Out("zembril/dup.txt") + ": CRC-32 mismatch");
}

TEST_F(ZipTest, ManyFilesOnAllCores) {
  std::vector<ZipItem> items;
  for (int i = 0; i < 300; ++i) {
    // Sizes of i * 997 % 200000 bytes vary from 0 up to just under 200000 (i = 201 gives 397),
    // spread over the seven folders f0 to f6.
    std::string content(static_cast<std::size_t>(i * 997 % 200'000),
                        static_cast<char>('a' + i % 26));
    items.push_back(File("zembril/f" + std::to_string(i % 7) + "/" + std::to_string(i), content));
  }
  ASSERT_EQ(Text(UnpackZipData(BuildZip(items), "out")), "ok");
  for (const ZipItem& item : items) EXPECT_EQ(Get(Out(item.name)), item.content) << item.name;
}

// Entries 40 and 70 both have bad CRCs; the report must name 40, the earlier one, in each of five
// runs over the same data.
TEST_F(ZipTest, TheEarliestFailureIsReported) {
  std::vector<ZipItem> items;
  for (int i = 0; i < 100; ++i) items.push_back(File("zembril/" + std::to_string(i), "content"));
  items[40].crc = 1;
  items[70].crc = 1;
  std::string data = BuildZip(items);
  for (int round = 0; round < 5; ++round) {
    ASSERT_FALSE(platform::RemoveAll("out"));
    EXPECT_EQ(Text(UnpackZipData(data, "out")),
              "Read contents of file " + Out("zembril/40") + ": CRC-32 mismatch");
  }
}

TEST_F(ZipTest, EntryBelowALaterLinkEntryIsRefused) {
  // The whole directory is judged before any link is made: the link may come
  // after the entry below it.
  EXPECT_EQ(Text(UnpackZipData(
                BuildZip({File("zembril/l/x", "escaped"), ZipLink("zembril/l", "..")}), "out")),
            "Refuse entry \"zembril/l/x\": a link entry of the archive lies among its folders");
  // The refusal comes before any entry is written, not just before the link.
  EXPECT_TRUE(NothingWritten());
  EXPECT_FALSE(Exists("x"));
}

// a ends as a link and b as a file: each later entry replaces what an earlier one made at its
// name, link or file.
TEST_F(ZipTest, LaterEntryReplacesALink) {
  SKIP_WITHOUT_SYMLINKS();
  ASSERT_EQ(Text(UnpackZipData(BuildZip({File("zembril/a", "file"), ZipLink("zembril/b", "a"),
                                         ZipLink("zembril/a", "b"), File("zembril/b", "b")}),
                               "out")),
            "ok");
  auto snapshot = Snapshot("out");
  // Only the "link to " start is compared, leaving out what Snapshot says of the target.
  EXPECT_EQ(snapshot["zembril/a"].substr(0, 8), "link to ");
  EXPECT_EQ(snapshot["zembril/b"].substr(0, 4), "file");
}

}  // namespace
