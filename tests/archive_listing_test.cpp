// The extractor that lists: it reads the whole archive by the same rules as
// an unpacking, records what would be made and every refused name, and
// writes nothing.

#include <gtest/gtest.h>

#include <algorithm>

#include "archive/archive.h"
#include "archive/extract.h"
#include "archive_builders.h"
#include "fixture.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace {

using namespace testing_archive;

using archive::Listing;
using Kind = Listing::Item::Kind;

class ListingTest : public TempDirTest {};

// The archive data listed into listing; the status of the run.
Status List(bool zip, const std::string& data, Listing& listing) {
  EXPECT_FALSE(platform::WriteFile("archive", data, 0644));
  auto file = platform::OpenRead("archive");
  EXPECT_TRUE(file);
  archive::Extractor ex("out", listing);
  return zip ? archive::UnpackZipInto(*file, ex) : archive::UnpackGzipInto(*file, ex);
}

std::string Archive(bool zip, const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<ZipItem> zipItems;
  std::vector<TarItem> tarItems;
  for (const auto& [name, content] : files) {
    zipItems.push_back({name, content});
    tarItems.push_back({name, '0', content});
  }
  return zip ? BuildZip(zipItems) : Gzip(BuildTar(tarItems));
}

TEST_F(ListingTest, RecordsWhatWouldBeMadeAndWritesNothing) {
  for (bool zip : {true, false}) {
    SCOPED_TRACE(zip ? "zip" : "tar.gz");
    std::string data =
        zip ? BuildZip({{"zembril/", ""}, {"zembril/a.txt", "four"}, ZipLink("zembril/l", "a.txt")})
            : Gzip(BuildTar({{"zembril/", '5'},
                             {"zembril/a.txt", '0', "four", "", 0444},
                             {"zembril/l", '2', "", "a.txt"}}));
    Listing listing;
    ASSERT_EQ(Text(List(zip, data, listing)), "ok");
    EXPECT_FALSE(platform::Lstat("out")) << "something was written";
    ASSERT_EQ(listing.items.size(), 3u);
    EXPECT_EQ(listing.items[0].kind, Kind::directory);
    EXPECT_EQ(listing.items[1].kind, Kind::file);
    EXPECT_EQ(listing.items[1].path, platform::Join("out", "zembril/a.txt"));
    EXPECT_EQ(listing.items[1].size, 4u);
    EXPECT_EQ(listing.items[2].kind, Kind::symlink);
    EXPECT_EQ(listing.items[2].target, "a.txt");
    EXPECT_TRUE(listing.refusals.empty());
  }
}

// Every refused name is found, with the text an unpacking fails with, and
// the entries after it are still read.
TEST_F(ListingTest, EveryRefusedNameIsRecorded) {
  for (bool zip : {true, false}) {
    SCOPED_TRACE(zip ? "zip" : "tar.gz");
    std::vector<std::pair<std::string, std::string>> files;
    for (const UnsafeCase& c : UnsafeNames()) files.push_back({c.name, "x"});
    files.push_back({"zembril/last.txt", "last"});
    std::string data = Archive(zip, files);
    Listing listing;
    ASSERT_EQ(Text(List(zip, data, listing)), "ok");
    EXPECT_FALSE(platform::Lstat("out"));
    ASSERT_EQ(listing.refusals.size(), UnsafeNames().size());
    std::string first = Text(zip ? UnpackZipData(data, "real") : UnpackGzipData(data, "real"));
    EXPECT_EQ(listing.refusals[0].text(), first);
    // Zip files are read on every core, in no fixed order.
    EXPECT_TRUE(std::any_of(listing.items.begin(), listing.items.end(), [](const auto& item) {
      return item.path == platform::Join("out", "zembril/last.txt");
    }));
  }
}

TEST_F(ListingTest, FailsWhereAnUnpackingFails) {
  Listing link;
  // No folder is made for a link: this one has none to go into.
  EXPECT_NE(Text(List(false, Gzip(BuildTar({{"zembril/sub/l", '2', "", "x"}})), link))
                .find("Create link " + platform::Join("out", "zembril/sub/l")),
            std::string::npos);
  Listing method;
  EXPECT_NE(Text(List(true, BuildZip({{"zembril/a", "data", 12}}), method))
                .find("unsupported compression method 12"),
            std::string::npos);
  Listing crc;
  ZipItem bad{"zembril/a", "data"};
  bad.crc = 1;
  EXPECT_NE(Text(List(true, BuildZip({bad}), crc)).find("CRC-32 mismatch"), std::string::npos);
  EXPECT_FALSE(platform::Lstat("out"));
}

TEST_F(ListingTest, ContentThatIsNoTarArchiveIsRecordedWhole) {
  Listing listing;
  ASSERT_EQ(Text(List(false, Gzip("plain text"), listing)), "ok");
  ASSERT_EQ(listing.items.size(), 1u);
  EXPECT_EQ(listing.items[0].kind, Kind::whole);
  EXPECT_EQ(listing.items[0].size, 10u);
  EXPECT_FALSE(platform::Lstat("out"));
}

TEST_F(ListingTest, PassedOverTarEntriesAreNoted) {
  Listing listing;
  ASSERT_EQ(Text(List(false, Gzip(BuildTar({{"zembril/fifo", '6'}})), listing)), "ok");
  ASSERT_EQ(listing.skipped.size(), 1u);
  EXPECT_NE(listing.skipped[0].find("zembril/fifo"), std::string::npos);
}

}  // namespace
