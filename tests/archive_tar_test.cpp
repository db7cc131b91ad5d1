// Tar archives inside gzip streams: made by GNU tar and bsdtar, and built
// byte by byte where no tool would make them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "tests/archive_builders.h"
#include "tests/fixture.h"

namespace {

using namespace testing_archive;

// Adds nothing to TempDirTest; every test below unpacks into the relative folder "out" and reads
// its results from there.
class TarTest : public TempDirTest {};

// Joins "out" with a path below it, giving the destination path in the form the expected error
// messages quote, e.g. Out("zembril/a").
std::string Out(const std::string& rel) { return platform::Join("out", rel); }

// Hand-built tar bytes are gzipped first because the tests reach the tar reader through
// UnpackGzipData; the returned Status is compared as text, "ok" on success.
Status UnpackTar(const std::string& tar) { return UnpackGzipData(Gzip(tar), "out"); }

// The default mode 0644 leaves the owner write bit set, so the file unpacks writable; tests pass
// 0444 where they want a read-only file.
TarItem File(const std::string& name, const std::string& content, unsigned mode = 0644) {
  return {.name = name, .content = content, .mode = mode};
}

// An entry without content whose kind comes from the standard tar type flag: '1' hard link, '2'
// symbolic link, '5' folder, '3' and '4' devices, '6' FIFO; linkname is the target of the two link
// kinds.
TarItem Typed(const std::string& name, char type, const std::string& linkname = "") {
  return {.name = name, .type = type, .linkname = linkname};
}

// The 12-byte numeric field of a tar header: eleven zero-padded octal digits and a NUL. For 1000
// the digits are 00000001750, for 5 they are 00000000005.
std::string Octal12(std::uint64_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%011llo", static_cast<unsigned long long>(value));
  return std::string(buf, 11) + '\0';
}

// A file whose sparse map the records give, with the data that follows.
std::string PaxSparse(const std::string& records, const std::string& name,
                      const std::string& data) {
  // The records go into a pax extended header placed before a plain file entry, so they apply to
  // that entry, whose content is only the packed data of the sparse regions.
  return PaxHeader(records) + BuildTar({File(name, data)});
}

// One region of version 0.0.
std::string Pair(std::uint64_t offset, std::uint64_t size) {
  // The offset record comes before its numbytes record; the lie cases below expect a numbytes with
  // no offset before it, or an offset left without numbytes, to be refused. Pair(2, 3) is the
  // region of bytes 2 to 4.
  return PaxRecord("GNU.sparse.offset", std::to_string(offset)) +
         PaxRecord("GNU.sparse.numbytes", std::to_string(size));
}

// The records of version 1.0, whose map lies in the data.
std::string Sparse10(const std::string& name, std::uint64_t realSize) {
  // Major 1 and minor 0 select version 1.0; the name record gives the path the file unpacks to,
  // replacing the header's own name (the good case stores "zembril/GNUSparseFile.1/s" yet expects
  // "zembril/s"), and realsize gives the length once the holes are filled.
  return PaxRecord("GNU.sparse.major", "1") + PaxRecord("GNU.sparse.minor", "0") +
         PaxRecord("GNU.sparse.name", name) +
         PaxRecord("GNU.sparse.realsize", std::to_string(realSize));
}

// A version 1.0 map of count regions of one byte each, step bytes apart,
// padded to whole blocks.
std::string TextMap(int count, std::uint64_t step) {
  // The map is text: the region count on its own line, then for each region an offset line and a
  // size line of 1. TextMap(2, 10) gives "2\n0\n1\n10\n1\n", 11 bytes, followed by 501 NULs.
  std::string map = std::to_string(count) + "\n";
  for (int i = 0; i < count; ++i) map += std::to_string(i * step) + "\n1\n";
  // The outer modulo keeps a map that already fills whole blocks from gaining an extra block of
  // 512 NULs.
  return map + std::string((512 - map.size() % 512) % 512, '\0');
}

// What such a map makes of data.
std::string SparseContent(int count, std::uint64_t step, const std::string& data,
                          std::uint64_t realSize) {
  // Holes read back as NUL bytes, so the expected file starts as realSize zeros and the i-th data
  // byte goes to offset i * step; with count 2, step 10 and data "ab", bytes 0 and 10 hold 'a' and
  // 'b'.
  std::string out(realSize, '\0');
  for (int i = 0; i < count; ++i) out[i * step] = data[i];
  return out;
}

// An old GNU sparse header: regions in the header (up to 4) and in
// extension blocks (21 each), the data after them.
std::string OldGnuSparse(const std::string& name,
                         const std::vector<std::pair<std::uint64_t, std::uint64_t>>& regions,
                         std::uint64_t realSize, const std::string& data) {
  // Each map entry is two octal fields, offset then size, 24 bytes in all.
  auto entry = [](std::pair<std::uint64_t, std::uint64_t> r) {
    return Octal12(r.first) + Octal12(r.second);
  };
  // The 155 bytes are written through the prefix field, which covers this part of the header;
  // inside them a region entry sits at 41 + 24 * i, the flag saying extension blocks follow at 137
  // and the real size at 138.
  std::string fields(155, '\0');  // from offset 345 of the header
  std::size_t inHeader = std::min<std::size_t>(regions.size(), 4);
  for (std::size_t i = 0; i < inHeader; ++i) fields.replace(41 + 24 * i, 24, entry(regions[i]));
  fields[137] = regions.size() > 4 ? '\1' : '\0';
  fields.replace(138, 12, Octal12(realSize));
  std::string extensions;
  // Regions past the first four go into 512-byte extension blocks of 21 entries (504 bytes) each.
  // With 30 regions, blocks start at regions 4 and 25; the first holds 21 entries, the second 5.
  for (std::size_t i = 4; i < regions.size(); i += 21) {
    std::string block(512, '\0');
    for (std::size_t k = i; k < std::min(i + 21, regions.size()); ++k) {
      block.replace(24 * (k - i), 24, entry(regions[k]));
    }
    // Byte 504 tells the reader whether another block follows: for 30 regions it is 1 in the first
    // block (4 + 21 = 25 < 30) and 0 in the second (46 >= 30).
    block[504] = i + 21 < regions.size() ? '\1' : '\0';
    extensions += block;
  }
  // The size field counts only the packed data, while the content written after the header holds
  // the extension blocks in front of that data.
  TarItem item{.name = name,
               .type = 'S',
               .content = extensions + data,
               .prefix = fields,
               .sizeField = Octal12(data.size()),
               .gnu = true};
  return TarEntry(item);
}

// Each parameter pairs an archive fixture with the fixture folder it was made from.
class TarToolTest : public TarTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(TarToolTest, UnpacksLikeItsSourceTree) {
  // The assertion ends the case on a failed unpack, so the snapshots are compared only after a
  // successful one.
  ASSERT_EQ(Text(UnpackGzipFile(FixturePath(GetParam().archive), "out")), "ok");
  // Comparing the Snapshot of both folders checks the whole unpacked tree against its source in
  // one step.
  EXPECT_EQ(Snapshot("out"), Snapshot(FixturePath(GetParam().tree)));
}

// tree-long adds a hard link and a name too long for ustar. The sparse
// archives are GNU tar's, in each of its sparse formats: old GNU headers with
// extension blocks (gnu, oldgnu), pax versions 1.0 (posix), 0.0 and 0.1.
INSTANTIATE_TEST_SUITE_P(Tools, TarToolTest,
                         ::testing::Values(ToolCase{"gnu.tar.gz", "tree-long"},
                                           ToolCase{"pax.tar.gz", "tree-long"},
                                           ToolCase{"ustar.tar.gz", "tree"},
                                           ToolCase{"bsdtar.tar.gz", "tree-long"},
                                           ToolCase{"members.tar.gz", "tree-long"},
                                           ToolCase{"sparse-gnu.tar.gz", "tree-sparse"},
                                           ToolCase{"sparse-oldgnu.tar.gz", "tree-sparse"},
                                           ToolCase{"sparse-posix.tar.gz", "tree-sparse"},
                                           ToolCase{"sparse-pax00.tar.gz", "tree-sparse"},
                                           ToolCase{"sparse-pax01.tar.gz", "tree-sparse"},
                                           ToolCase{"contiguous.tar.gz", "tree-contiguous"}),
                         [](const auto& info) {
                           // The test name is the archive name up to its first dot with dashes
                           // turned to underscores, as test names may hold only letters, digits
                           // and underscores: "sparse-pax00.tar.gz" gives "sparse_pax00".
                           std::string name = info.param.archive;
                           name = name.substr(0, name.find('.'));
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST_F(TarTest, SymbolicLinksFromGnuTar) {
  SKIP_WITHOUT_SYMLINKS();
  ASSERT_EQ(Text(UnpackGzipFile(FixturePath("links.tar.gz"), "out")), "ok");
  auto unpacked = Snapshot("out");
  EXPECT_EQ(unpacked, Snapshot(FixturePath("tree-links")));
  // Beyond matching the tree, to-lib has to be a link to a folder as Snapshot describes it.
  EXPECT_EQ(unpacked["zembril/to-lib"], "link to dir");
}

// One archive that must unpack with "ok": tar holds the raw tar bytes before gzip, and files lists
// every regular file expected below out with its content; folders are not listed.
struct Good {
  const char* what;
  std::string tar;
  std::map<std::string, std::string> files;  // path below out: content
};

std::vector<Good> GoodArchives() {
  // Eight, 150 and 120 characters plus two slashes make a 279-character path, more than a ustar
  // name and prefix can hold together.
  const std::string longName = "zembril/" + std::string(150, 'n') + "/" + std::string(120, 'm');
  TarItem prefixed = File("file.txt", "prefixed");
  // In a ustar header the prefix and the name join with a slash, so this file lands at
  // zembril/pre/file.txt.
  prefixed.prefix = "zembril/pre";
  TarItem gnuPrefix = File("zembril/file.txt", "gnu");
  // With GNU magic the bytes where ustar keeps its prefix are not a prefix, so "junk" must be
  // ignored and the name stand alone.
  gnuPrefix.prefix = "junk";
  gnuPrefix.gnu = true;
  TarItem paxSized = File("zembril/sized.txt", "hello");
  // The header's size field says 0 while a pax size record says 5 and the content is 5 bytes; the
  // record has to win for "hello" to come out.
  paxSized.sizeField = Octal12(0);
  TarItem base256 = File("zembril/base256.txt", "hello");
  base256.sizeField = Base256(5);
  // Type 'K' carries a long link target and 'L' a long name, each NUL-terminated, for the entry
  // that follows it; in "GNU long link name" the hard link h therefore points at longName, not at
  // zembril/x.
  TarItem longLink = {.name = "././@LongLink", .type = 'K', .content = longName + '\0'};
  TarItem longEntry = {.name = "././@LongLink", .type = 'L', .content = longName + '\0'};
  // In "pax linkpath" and "end of data at a header boundary" only the first 1024 bytes of a
  // one-file archive are kept, its header and one data block, so the end-of-archive blocks are
  // gone; in "sparse 0.0" regions (0, 2), (2, 3) and (8, 1) take "ab", "cde" and "Z" from "abcdeZ"
  // and leave bytes 5 to 7 as NULs in a 9-byte file.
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
      {"a later folder replaces a file",
       BuildTar({File("zembril/x", "file"), Typed("zembril/x", '5'), File("zembril/x/in", "in")}),
       {{"zembril/x/in", "in"}}},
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
      {"devices and FIFOs are skipped",
       BuildTar({Typed("zembril/char", '3'), Typed("zembril/block", '4'),
                 Typed("zembril/fifo", '6'), File("zembril/a", "a")}),
       {{"zembril/a", "a"}}},
      {"GNU sparse records on a folder are no map",
       PaxHeader(PaxRecord("GNU.sparse.major", "1")) + BuildTar({Typed("zembril/d", '5')}),
       {}},
      {"sparse 0.0 without a count, adjacent regions",
       PaxSparse(PaxRecord("GNU.sparse.size", "9") + Pair(0, 2) + Pair(2, 3) + Pair(8, 1),
                 "zembril/s", "abcdeZ"),
       {{"zembril/s", std::string("abcde\0\0\0Z", 9)}}},
      {"sparse 1.0 map of two blocks",
       PaxSparse(Sparse10("zembril/s", 200'000), "zembril/GNUSparseFile.1/s",
                 TextMap(60, 3000) + "abc" + std::string(57, 'x')),
       {{"zembril/s", SparseContent(60, 3000, "abc" + std::string(57, 'x'), 200'000)}}},
  };
}

// Each case unpacks into an emptied out and the snapshot is checked both ways: every file found
// must be expected, with the right content and writable, and the count must equal the number
// expected, so none of the expected files is absent.
TEST_F(TarTest, ArchivesBuiltByHand) {
  for (const Good& c : GoodArchives()) {
    SCOPED_TRACE(c.what);
    // RemoveAll has to report no error, or results of the case before would mix into this one.
    ASSERT_FALSE(platform::RemoveAll("out"));
    ASSERT_EQ(Text(UnpackTar(c.tar)), "ok");
    std::size_t files = 0;
    for (const auto& [path, description] : Snapshot("out")) {
      // Folders are skipped; only files are counted and compared.
      if (description.starts_with("dir")) continue;
      ++files;
      ASSERT_TRUE(c.files.contains(path)) << "unexpected " << path;
      EXPECT_EQ(Get(Out(path)), c.files.at(path)) << path;
      // Even where the archive marks a file 0444, as the duplicate case does for its first copy,
      // the file left behind must not be read-only.
      EXPECT_FALSE(description.starts_with("read-only")) << path;
    }
    EXPECT_EQ(files, c.files.size());
  }
}

// A type '5' entry and a NUL-type entry whose name ends in a slash must both unpack as folders,
// the second without its slash in the path.
TEST_F(TarTest, DirectoriesByTypeOrTrailingSlash) {
  ASSERT_EQ(Text(UnpackTar(BuildTar({Typed("zembril/five", '5'), Typed("zembril/plain/", '\0')}))),
            "ok");
  auto snapshot = Snapshot("out");
  EXPECT_EQ(snapshot["zembril/five"], "dir");
  EXPECT_EQ(snapshot["zembril/plain"], "dir");
}

// Mode 0444 lacks every write bit and must give a read-only file, the default 0644 a writable one.
TEST_F(TarTest, ReadOnlyBits) {
  ASSERT_EQ(Text(UnpackTar(BuildTar({File("zembril/ro", "r", 0444), File("zembril/rw", "w")}))),
            "ok");
  auto snapshot = Snapshot("out");
  EXPECT_TRUE(snapshot["zembril/ro"].starts_with("read-only file"));
  EXPECT_TRUE(snapshot["zembril/rw"].starts_with("file"));
}

// An archive that must fail; error is the exact text of the returned Status.
struct Bad {
  const char* what;
  std::string tar;
  std::string error;
};

std::vector<Bad> BadArchives() {
  // Most cases put this entry first, so their failure comes after an entry has already been read.
  const TarItem good = File("zembril/good.txt", "good");
  const std::string stream = "Read tar stream: ";
  TarItem badSum = File("zembril/a", "a");
  badSum.badChecksum = true;
  TarItem lying = File("zembril/a", "0123456789");
  // The header claims 1000 bytes but only 10 follow and no end blocks come after them, so the
  // reader runs out while copying the file and the error names the destination file.
  lying.sizeField = Octal12(1000);
  TarItem notANumber = File("zembril/a", "a");
  // The twelfth character, x, is not an octal digit.
  notANumber.sizeField = "12345678901x";
  TarItem negative = File("zembril/a", "a");
  // Twelve 0xFF bytes form a base-256 field with the sign bit set, a negative size.
  negative.sizeField = std::string(12, '\xFF');
  // 1 << 40 is 1099511627776, the number the error quotes; the header is refused on its size
  // alone, so it needs no content.
  TarItem hugePax = {.name = "PaxHeaders/huge", .type = 'x', .sizeField = Base256(1ull << 40)};
  // 2 << 20 is 2097152, twice the 1 MiB limit.
  TarItem hugeLong = {.name = "././@LongLink", .type = 'L', .sizeField = Octal12(2 << 20)};
  // A pax record is "length key=value\n" with the length counting the whole record: "9 path=xy\n"
  // is 10 bytes, so its ninth byte is y, not the line feed; "7 path\n" has the right length but no
  // "="; "12 size=12x\n" is well formed but its size is no number.
  auto pax = [&](const std::string& records) {
    return TarEntry(good) + PaxHeader(records) + BuildTar({File("zembril/a", "a")});
  };
  // The last three cases pass the stream checks and are refused on paths: a hard link target
  // climbing out of out, a target element that is a reserved device name, and a file whose folders
  // run through a symbolic link entry.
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

// Messages are compared whole, and outside.txt, where the hard link to "../outside.txt" would
// lead, must not appear in the working folder.
TEST_F(TarTest, BadArchivesFail) {
  for (const Bad& c : BadArchives()) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(platform::RemoveAll("out"));
    EXPECT_EQ(Text(UnpackTar(c.tar)), c.error);
    EXPECT_FALSE(Exists("outside.txt"));
  }
}

// The good entry before is unpacked normally; the pax path record must then pass the same name
// checks, with the same messages, as a header name.
TEST_F(TarTest, UnsafeNamesInPaxRecordsAreRefused) {
  // The header's own name is harmless; the pax record's replaces it.
  for (const UnsafeCase& c : UnsafeNames()) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(platform::RemoveAll("out"));
    EXPECT_EQ(
        Text(UnpackTar(TarEntry(File("zembril/good", "g")) + PaxHeader(PaxRecord("path", c.name)) +
                       BuildTar({File("zembril/harmless", "x")}))),
        "Refuse entry " + Quoted(c.name) + ": " + c.reason);
    EXPECT_FALSE(Exists("outside.txt"));
  }
}

// One sparse map that contradicts itself or its data; every case names its entry zembril/s.
struct Lie {
  const char* what;
  std::string tar;
  std::string reason;  // after "its sparse map "
};

std::vector<Lie> SparseLies() {
  // Version 0.1 records: the real size and a map of offset and size pairs separated by commas, as
  // in "0,4,10,5".
  auto v01 = [](const std::string& size, const std::string& map) {
    return PaxRecord("GNU.sparse.size", size) + PaxRecord("GNU.sparse.map", map);
  };
  const std::string s = "zembril/s";
  std::vector<std::pair<std::uint64_t, std::uint64_t>> many;
  // Thirty regions of 2 bytes at offsets 0, 10, ... 290 account for 60 bytes of data and need both
  // of OldGnuSparse's extension blocks.
  for (std::uint64_t i = 0; i < 30; ++i) many.push_back({i * 10, 2});
  auto late = many;
  // Region 27 lies in the second extension block (regions 25 to 29); at offset 1000 it is past the
  // real size of 500, so the reader has to check regions read from extension blocks too.
  late[27] = {1000, 2};
  // In "0,4,10,5" the second region ends at 15, past 12; in "0,10,5,10" it starts at 5, before the
  // first ends at 10; "3\n0\n1\n" plus 506 NULs is one block whose count promises three regions
  // but whose padding follows the first; "1048577\n" plus 504 NULs counts past 1048576; 21 digits,
  // a line feed and 490 NULs make a line too long for a number.
  return {
      {"0.1 region past the real size", PaxSparse(v01("12", "0,4,10,5"), s, "123456789"),
       "has a region (offset 10, size 5) past the file's real size of 12 bytes"},
      {"0.1 region starting past the real size", PaxSparse(v01("12", "20,0"), s, ""),
       "has a region (offset 20, size 0) past the file's real size of 12 bytes"},
      {"0.1 overlapping regions", PaxSparse(v01("100", "0,10,5,10"), s, std::string(20, 'o')),
       "has a region (offset 5, size 10) that starts before the end of the one before it (10): "
       "regions overlap or are out of order"},
      {"0.1 regions out of order", PaxSparse(v01("100", "50,5,0,5"), s, std::string(10, 'o')),
       "has a region (offset 0, size 5) that starts before the end of the one before it (55): "
       "regions overlap or are out of order"},
      {"0.1 more data than the map accounts for", PaxSparse(v01("100", "0,5"), s, "0123456789"),
       "accounts for 5 bytes of data, but the archive holds 10"},
      {"0.1 less data than the map accounts for", PaxSparse(v01("100", "0,20"), s, "0123456789"),
       "accounts for 20 bytes of data, but the archive holds 10"},
      {"0.1 odd list", PaxSparse(v01("100", "0,5,9"), s, "01234"),
       "GNU.sparse.map is no list of offsets and sizes"},
      {"0.1 count that disagrees",
       PaxSparse(v01("100", "0,5") + PaxRecord("GNU.sparse.numblocks", "2"), s, "01234"),
       "counts 2 regions but lists 1"},
      {"0.1 without a real size", PaxSparse(PaxRecord("GNU.sparse.map", "0,5"), s, "01234"),
       "gives no real size"},
      {"0.0 numbytes without an offset",
       PaxSparse(PaxRecord("GNU.sparse.size", "9") + PaxRecord("GNU.sparse.numbytes", "2"), s,
                 "ab"),
       "has a GNU.sparse.numbytes without its offset"},
      {"0.0 offset without numbytes",
       PaxSparse(PaxRecord("GNU.sparse.size", "9") + PaxRecord("GNU.sparse.offset", "2"), s, ""),
       "has a GNU.sparse.offset without its numbytes"},
      {"0.0 value that is no number",
       PaxSparse(PaxRecord("GNU.sparse.size", "9x") + Pair(0, 2), s, "ab"),
       "has a value that is no number: GNU.sparse.size"},
      {"0.0 overlapping pairs",
       PaxSparse(PaxRecord("GNU.sparse.size", "9") + Pair(0, 4) + Pair(3, 2), s, "abcdef"),
       "has a region (offset 3, size 2) that starts before the end of the one before it (4): "
       "regions overlap or are out of order"},
      {"0.0 and 0.1 at once", PaxSparse(v01("9", "0,2") + Pair(0, 2), s, "ab"),
       "is given twice, as a list and as pairs"},
      {"1.0 of an unknown minor version",
       PaxSparse(PaxRecord("GNU.sparse.major", "1") + PaxRecord("GNU.sparse.minor", "1") +
                     PaxRecord("GNU.sparse.realsize", "5"),
                 s, TextMap(1, 1) + "a"),
       "is of version 1.1, which is not known"},
      {"1.0 region past the real size", PaxSparse(Sparse10(s, 100), s, TextMap(2, 100) + "ab"),
       "has a region (offset 100, size 1) past the file's real size of 100 bytes"},
      {"1.0 more data than the map accounts for",
       PaxSparse(Sparse10(s, 100), s, TextMap(2, 10) + "abc"),
       "accounts for 2 bytes of data, but the archive holds 3"},
      {"1.0 map cut short by its padding",
       PaxSparse(Sparse10(s, 100), s, "3\n0\n1\n" + std::string(506, '\0') + "abc"),
       "holds a line that is no number"},
      {"1.0 map that runs past the data", PaxSparse(Sparse10(s, 100), s, "3\n0\n1\n"),
       "runs past the data of the entry"},
      {"1.0 map of too many regions",
       PaxSparse(Sparse10(s, 100), s, "1048577\n" + std::string(504, '\0')),
       "holds more than 1048576 regions"},
      {"1.0 number too long",
       PaxSparse(Sparse10(s, 100), s, std::string(21, '1') + "\n" + std::string(490, '\0')),
       "holds a line that is no number"},
      {"old GNU overlapping regions in the header",
       OldGnuSparse(s, {{0, 4}, {2, 4}}, 10, "abcdefgh"),
       "has a region (offset 2, size 4) that starts before the end of the one before it (4): "
       "regions overlap or are out of order"},
      {"old GNU region past the real size in an extension block",
       OldGnuSparse(s, late, 500, std::string(60, 'x')),
       "has a region (offset 1000, size 2) past the file's real size of 500 bytes"},
      {"old GNU more data than the map accounts for",
       OldGnuSparse(s, many, 500, std::string(61, 'x')),
       "accounts for 60 bytes of data, but the archive holds 61"},
      {"old GNU header without a map", BuildTar({{.name = s, .type = 'S', .content = "sparse"}}),
       "accounts for 0 bytes of data, but the archive holds 6"},
  };
}

// kTarEnd closes each archive properly, so every failure comes from the map check rather than from
// a cut stream; the refused entry must leave no file at its destination.
TEST_F(TarTest, SparseMapsThatLieAreRefused) {
  for (const Lie& c : SparseLies()) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(platform::RemoveAll("out"));
    EXPECT_EQ(Text(UnpackTar(c.tar + kTarEnd)),
              "Refuse entry \"zembril/s\": its sparse map " + c.reason);
    EXPECT_FALSE(Exists(Out("zembril/s")));
  }
}

// The 30-region archive is cut 100 bytes past its 512-byte header, inside the first extension
// block, so reading that block meets the end of data.
TEST_F(TarTest, SparseExtensionBlockCutShort) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> many;
  for (std::uint64_t i = 0; i < 30; ++i) many.push_back({i * 10, 2});
  std::string tar = OldGnuSparse("zembril/s", many, 500, std::string(60, 'x'));
  EXPECT_EQ(Text(UnpackTar(tar.substr(0, 512 + 100))), "Read tar stream: unexpected end of data");
}

// No entry provides zembril/none, so making the link fails; only the start of the message is
// compared.
TEST_F(TarTest, HardLinkToAMissingFileFails) {
  std::string error = Text(UnpackTar(BuildTar({Typed("zembril/h", '1', "zembril/none")})));
  EXPECT_TRUE(error.starts_with("Create link " + Out("zembril/h") + ": ")) << error;
}

// The symbolic link is listed first yet must resolve: reading s goes through h to the content of
// f, so links are made after files and the hard link before the symbolic one.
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

// The third entry turns x from a regular file into a symbolic link to t, so reading x gives t's
// content "t".
TEST_F(TarTest, LaterLinkReplacesAFile) {
  SKIP_WITHOUT_SYMLINKS();
  ASSERT_EQ(Text(UnpackTar(BuildTar({File("zembril/t", "t"), File("zembril/x", "file"),
                                     Typed("zembril/x", '2', "t")}))),
            "ok");
  EXPECT_TRUE(Snapshot("out")["zembril/x"].starts_with("link to file"));
  EXPECT_EQ(Get(Out("zembril/x")), "t");
}

}  // namespace
