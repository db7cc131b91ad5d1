// The closer once closes are slow: every file handed to its threads is
// closed by Wait, and Settle waits for the one at a path before the path is
// written again. A closer for which every close is slow hands over from the
// second file on, as a scanner's milliseconds make it do.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "archive/closer.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "tests/fixture.h"

namespace {

class CloserTest : public TempDirTest {
 protected:
  archive::Closer closer_{std::chrono::nanoseconds{0}};

  // Writes content to path and hands the file to the closer.
  void Write(const std::string& path, const std::string& content) {
    auto file = platform::Create(path, 0644);
    ASSERT_TRUE(file) << file.error().text();
    ASSERT_FALSE(file->Write(content));
    ASSERT_FALSE(closer_.Close(std::move(*file)));
  }

  // On Windows the file cannot be opened so while a writer holds it.
  static void ExpectClosed(const std::string& path, const std::string& content) {
    auto file = platform::OpenReadDenyWrite(path);
    EXPECT_TRUE(file) << path << ": " << file.error().text();
    EXPECT_EQ(Get(path), content) << path;
  }
};

TEST_F(CloserTest, WaitClosesEveryFileHandedOver) {
  // The first round starts the threads; the later ones find them idle,
  // where one file or three wake none by themselves and the last files of
  // five or 203 make no whole batch.
  auto name = [](int i) { return platform::Join("out", std::to_string(i)); };
  for (int files : {16, 1, 3, 5, 203}) {
    ASSERT_FALSE(platform::MkdirAll("out", 0755));
    for (int i = 0; i < files; ++i) Write(name(i), "file " + std::to_string(i));
    ASSERT_FALSE(closer_.Wait()) << files;
    for (int i = 0; i < files; ++i) ExpectClosed(name(i), "file " + std::to_string(i));
    ASSERT_FALSE(platform::RemoveAll("out"));
  }
}

TEST_F(CloserTest, SettleWaitsForTheFileAtThePath) {
  // Threads that are there and idle, as after the first files of an update.
  for (int i = 0; i < 16; ++i) Write(std::to_string(i), "earlier");
  ASSERT_FALSE(closer_.Wait());
  // The second file at the path comes before any batch is whole: Settle must
  // see the first one closed all the same.
  Write("a", "first");
  Write("b", "other");
  closer_.Settle("a");
  ExpectClosed("a", "first");
  Write("a", "second");
  ASSERT_FALSE(closer_.Wait());
  ExpectClosed("a", "second");
  ExpectClosed("b", "other");
}

}  // namespace
