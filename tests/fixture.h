#pragma once
// Shared test fixture: each test runs in a fresh temporary folder of its own,
// which is its working directory and is removed afterwards.

#include <gtest/gtest.h>

#include <string>

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The folder, as an absolute path.
  const std::string& dir() const { return dir_; }

  // Writes content to path (relative to the folder), creating its parents.
  static void Put(const std::string& path, const std::string& content, unsigned mode = 0644);
  // The content of path, or "<missing>" when it cannot be read.
  static std::string Get(const std::string& path);
  static bool Exists(const std::string& path);

 private:
  std::string dir_;
  std::string previous_;
};

// The path of a helper program built beside the tests ("argdump", ...).
std::string HelperPath(const std::string& name);

// Whether this Windows build runs under Wine (never true natively).
bool UnderWine();

// The last element of path's 8.3 short name as the system makes it, or ""
// where there are none (or it is the name itself).
std::string ShortName(const std::string& path);
