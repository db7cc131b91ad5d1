/*
 * Checks how log lines look: a fixed time is printed as zero-padded year/month/day
 * hour:minute:second, parts are joined by single spaces, and Fatal ends the process with status
 * one.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

namespace {

TEST(LogTest, LineFormat) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 3;
  t.tm_sec = 9;
  EXPECT_EQ(LogLine(t, "exe: updater.exe exe dir: C:\\App"),
            "2026/01/05 07:03:09 exe: updater.exe exe dir: C:\\App\n");
}

TEST(LogTest, PartsAreJoinedBySingleSpaces) {
  testing::internal::CaptureStderr();
  Log({"exe:", "", "exe dir:", "/x"});
  std::string line = testing::internal::GetCapturedStderr();
  // The 19-character time stamp plus the 19 characters of " exe:  exe dir: /x\n" make 38; the
  // empty part leaves two spaces in a row.
  ASSERT_EQ(line.size(), 38u) << line;
  EXPECT_EQ(line.substr(19), " exe:  exe dir: /x\n");
  EXPECT_EQ(line[4], '/');
  EXPECT_EQ(line[13], ':');
}

TEST(LogDeathTest, FatalEndsWithStatusOne) {
  // "." only: GoogleTest's simple regular expressions on Windows have no sets.
  EXPECT_EXIT(Fatal({"no", "update"}), testing::ExitedWithCode(1), "..../../.. ..:..:.. no update");
}

}  // namespace
