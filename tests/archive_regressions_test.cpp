// Inputs the fuzzers found harmful, kept in fuzz/regressions/: each must
// still fail cleanly with its message, in every build, and leave nothing
// outside the destination.

#include <gtest/gtest.h>

#include <string>

#include "platform/fs.h"
#include "platform/path.h"
#include "tests/archive_builders.h"
#include "tests/fixture.h"

namespace {

using namespace testing_archive;

class RegressionTest : public TempDirTest {};

TEST_F(RegressionTest, KeptInputsFailCleanly) {
  struct Case {
    const char* file;
    bool zip;
    const char* message;  // how the failure begins
  };
  const Case cases[] = {
      // The central directory ended 3 bytes into a record: read past its end.
      {"zip_reader/directory-ends-in-a-short-record.zip", true,
       "Read the zip file: bad central directory record"},
      // A pax path of 500,000 folders: the bookkeeping of parent folders grew
      // with the square of the depth, to all the memory there was.
      {"gzip_stream/deep-pax-path.tar.gz", false, "Refuse entry \"zembril/x/x/x/"},
  };
  for (const Case& c : cases) {
    std::string path = platform::Join(FUZZ_REGRESSION_DIR, c.file);
    Status err = c.zip ? UnpackZipFile(path, "out/dest") : UnpackGzipFile(path, "out/dest");
    EXPECT_TRUE(Text(err).starts_with(c.message)) << c.file << ": " << Text(err).substr(0, 200);
    auto listing = platform::ListDir("out");
    // Either nothing was made or only the destination.
    if (listing) {
      EXPECT_TRUE(listing->empty() || *listing == std::vector<std::string>{"dest"}) << c.file;
    }
    ASSERT_FALSE(platform::RemoveAll("out"));
  }
}

}  // namespace
