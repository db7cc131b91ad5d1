#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/cmdline.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "tests/fixture.h"

namespace {

using ProcessTest = TempDirTest;

// Waits up to ten seconds for a file that a child writes.
std::string WaitFor(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    auto data = platform::ReadFile(path);
    if (data) return *data;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "<timeout>";
}

TEST_F(ProcessTest, ResolveProgramTriesTheExtensionsInOrder) {
  Put("prog.exe", "");
  Put("prog.bat", "");
  Put("plain", "");
  ASSERT_FALSE(platform::MkdirAll("folder", 0755));
  Put("folder.cmd", "");
  EXPECT_EQ(platform::ResolveProgram("plain", ""), "plain");
  EXPECT_EQ(platform::ResolveProgram("prog", ""), "prog.exe");
  EXPECT_EQ(platform::ResolveProgram("prog", ".bat;.exe"), "prog.bat");
  EXPECT_EQ(platform::ResolveProgram("prog", ";.none;;.exe;"), "prog.exe");
  EXPECT_EQ(platform::ResolveProgram("folder", ""), "folder.cmd");
  EXPECT_EQ(platform::ResolveProgram("missing", ""), std::nullopt);
  EXPECT_EQ(platform::ResolveProgram("prog", ".com"), std::nullopt);
}

TEST_F(ProcessTest, AChildGetsExactlyTheArgumentsAndTheWorkingDirectory) {
  const std::vector<std::string> tricky = {
      "", "a b", "tab\tx", "q\"uote", "\\\\\"", "trail\\", "sp ace\\", "ünï 日本", "\"\"",
  };
  std::vector<std::string> args = {"./child", platform::Join(dir(), "out.txt")};
  args.insert(args.end(), tricky.begin(), tricky.end());
  ASSERT_FALSE(platform::Start(HelperPath("argdump"), args));

  std::string expected;
  for (const std::string& arg : args) expected += "[" + arg + "]\n";
  expected += "cwd " + dir() + "\n";
  EXPECT_EQ(WaitFor("out.txt"), expected);
}

TEST_F(ProcessTest, StartingAMissingProgramFailsNamingIt) {
  auto err = platform::Start(platform::Join(dir(), "no-such-program"), {"x"});
  ASSERT_TRUE(err);
  EXPECT_NE(err->text.find("no-such-program"), std::string::npos) << err->text;
}

TEST(ExecutablePathTest, IsTheAbsolutePathOfThisProgram) {
  auto path = platform::ExecutablePath();
  ASSERT_TRUE(path) << path.error().text;
  std::string name{platform::Base(*path)};
  EXPECT_TRUE(name == "process_test" || name == "process_test.exe") << *path;
  EXPECT_TRUE(platform::Stat(*path));
  EXPECT_NE(platform::Clean(*path), "process_test");
}

TEST(CommandLineTest, SplitsIntoThisProgramsArguments) {
  auto args = platform::SplitCommandLine(platform::CommandLine().value());
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("process_test"), std::string::npos) << args[0];
}

TEST(ToLowerTest, FoldsUnicode) {
  EXPECT_EQ(platform::ToLower("Updater.EXE"), "updater.exe");
  EXPECT_EQ(platform::ToLower("ÜPDATER-Ä.ÉXE"), "üpdater-ä.éxe");
  EXPECT_EQ(platform::ToLower("ΣΑΣ"), "σασ");
  EXPECT_EQ(platform::ToLower("\xff"
                              "AB"),
            "\xff"
            "ab");
}

}  // namespace
