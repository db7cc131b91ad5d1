/*
 * Implements the temporary-folder fixture. SetUp records the working directory, creates a uniquely
 * named folder under the system temp directory and changes into it. TearDown changes back before
 * deleting the folder, because until then the folder is the current directory.
 */
#include "tests/fixture.h"

#include <chrono>
#include <random>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"

void TempDirTest::SetUp() {
  auto cwd = platform::CurrentDir();
  ASSERT_TRUE(cwd) << cwd.error().text();
  previous_ = *cwd;
  auto tmp = platform::TempDir();
  ASSERT_TRUE(tmp) << tmp.error().text();
  std::random_device random;
  // The name joins a random number with the steady clock's tick count, so repeated or parallel
  // runs do not collide.
  std::string name = "updater-test-" + std::to_string(random()) + "-" +
                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  dir_ = platform::Join(*tmp, name);
  ASSERT_FALSE(platform::MkdirAll(dir_, 0755));
  ASSERT_FALSE(platform::ChangeDir(dir_));
}

void TempDirTest::TearDown() {
  (void)platform::ChangeDir(previous_);
  // dir_ stays empty when SetUp stopped before assigning it, and then there is nothing to remove.
  if (!dir_.empty()) {
    auto err = platform::RemoveAll(dir_);
    EXPECT_FALSE(err) << err->text();
  }
}

void TempDirTest::Put(const std::string& path, const std::string& content, unsigned mode) {
  ASSERT_FALSE(platform::MkdirAll(platform::Dir(path), 0755));
  auto err = platform::WriteFile(path, content, mode);
  ASSERT_FALSE(err) << err->text();
}

std::string TempDirTest::Get(const std::string& path) {
  auto data = platform::ReadFile(path);
  // Any read failure maps to "<missing>", so a test can check content and absence with one
  // EXPECT_EQ.
  return data ? *data : "<missing>";
}

bool TempDirTest::Exists(const std::string& path) { return platform::Lstat(path).has_value(); }

std::string HelperPath(const std::string& name) {
  std::string path = platform::Join(TEST_HELPER_DIR, name);
  // Helper binaries on Windows carry an .exe suffix.
  return platform::OsName() == "windows" ? path + ".exe" : path;
}
