/*
 * Tests how programs are started. It covers how a bare name is resolved to a file through lists of
 * extensions, that a child receives exactly its arguments and its working directory, and when a
 * batch file is refused because cmd.exe would reinterpret an argument. The children are helper
 * programs that write what they received to a file, and WaitFor polls that file while the child
 * may still be running. Tests that need Windows or the strict layer skip themselves elsewhere.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/cmdline.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tests/fixture.h"
#include "tests/strict/strict.h"

namespace {

using ProcessTest = TempDirTest;

// Waits up to ten seconds for a file that a child writes.
std::string WaitFor(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    auto data = platform::ReadFile(path);
    if (data) return *data;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // No expected text equals "<timeout>", so a child that never writes makes the comparison fail
  // instead of making the test hang.
  return "<timeout>";
}

TEST_F(ProcessTest, ResolveProgramTriesTheExtensionsInOrder) {
  Put("prog.exe", "");
  Put("prog.bat", "");
  Put("plain", "");
  ASSERT_FALSE(platform::MkdirAll("folder", 0755));
  Put("folder.cmd", "");
  EXPECT_EQ(platform::ResolveProgram("plain", ""), "plain");
  // With an empty list, a default list applies, and in it .exe comes before .bat.
  EXPECT_EQ(platform::ResolveProgram("prog", ""), "prog.exe");
  EXPECT_EQ(platform::ResolveProgram("prog", ".bat;.exe"), "prog.bat");
  // Empty entries in the list are skipped, and an extension with no matching file just moves the
  // search on to the next one.
  EXPECT_EQ(platform::ResolveProgram("prog", ";.none;;.exe;"), "prog.exe");
  // A folder with that name is not a program, so the search goes on and finds folder.cmd.
  EXPECT_EQ(platform::ResolveProgram("folder", ""), "folder.cmd");
  EXPECT_EQ(platform::ResolveProgram("missing", ""), std::nullopt);
  // A list that is given replaces the default one: with only .com in it, prog.exe is not found.
  EXPECT_EQ(platform::ResolveProgram("prog", ".com"), std::nullopt);
}

TEST_F(ProcessTest, AChildGetsExactlyTheArgumentsAndTheWorkingDirectory) {
  // Each argument tests quoting: empty, blanks, a tab, embedded quotes, backslashes before a quote
  // or at the end, and non-ASCII text.
  const std::vector<std::string> tricky = {
      "", "a b", "tab\tx", "q\"uote", "\\\\\"", "trail\\", "sp ace\\", "ünï 日本", "\"\"",
  };
  // args[0] is "./child", not the helper's own path, so the test also checks that the child
  // receives the first argument exactly as it was given.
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
  EXPECT_NE(err->text().find("no-such-program"), std::string::npos) << err->text();
}

TEST(ExecutablePathTest, IsTheAbsolutePathOfThisProgram) {
  auto path = platform::ExecutablePath();
  ASSERT_TRUE(path) << path.error().text();
  std::string name{platform::Base(*path)};
  EXPECT_TRUE(name == "process_test" || name == "process_test.exe") << *path;
  EXPECT_TRUE(platform::Stat(*path));
  // The result differs from the bare name, so it holds the folder as well.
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
  // Each capital sigma becomes σ, the last one included.
  EXPECT_EQ(platform::ToLower("ΣΑΣ"), "σασ");
  // A byte that is not valid UTF-8 passes through unchanged, and the ASCII after it is still
  // folded.
  EXPECT_EQ(platform::ToLower("\xff"
                              "AB"),
            "\xff"
            "ab");
}

TEST_F(ProcessTest, ResolveProgramSkipsWhatCreateProcessCannotStart) {
  Put("prog.vbs", "");
  Put("prog.js", "");
  Put("prog.EXE", "");
  // .VBS and .JS files are passed over even though they are listed first; with only those two in
  // the list, nothing is found.
  EXPECT_EQ(platform::ResolveProgram("prog", ".VBS;.JS;.EXE"), "prog.EXE");
  EXPECT_EQ(platform::ResolveProgram("prog", ".VBS;.JS"), std::nullopt);
}

TEST(BatchTest, ArgumentsThatCmdWouldReinterpretAreRefused) {
  struct Case {
    std::string arg;
    bool refused;
  } cases[] = {
      {"update.zip", false},
      {"C:\\Users\\Jo Doe\\Downloads\\update.zip", false},
      {"x_1-2.3+4@5#6$7~8:9/z", false},
      {"ünï 日本", false},
      {"", false},
      {"a b & c (d) ^e <f> |g", false},  // between the quotes it gets
      {"a&calc", true},
      {"a|b", true},
      {"(x)", true},
      {"a,b", true},
      {"a;b", true},
      {"a=b", true},
      {"100%", true},
      {"%PATH%", true},
      {"hi!", true},
      {"say \"x\"", true},
      {"two\nlines", true},
      {"trail\\", false},
      {"sp ace\\", true},
  };
  // An argument with a blank gets quoted, so & ( ) ^ < > | pass inside it. Without a blank, those
  // same characters are refused, and so are the , ; = % ! a quote or a line break in these rows.
  // "sp ace\" is refused where "trail\" is not, because only a quoted argument's trailing
  // backslash would meet the closing quote.
  for (const Case& c : cases) {
    // c.arg sits at index 2, so the reason must name argument 2.
    auto why = platform::BatchRefusal({"./updater.old", "ok", c.arg});
    EXPECT_EQ(why.has_value(), c.refused) << c.arg << ": " << why.value_or("");
    if (why) {
      EXPECT_NE(why->find("argument 2"), std::string::npos) << *why;
    }
  }
  EXPECT_FALSE(platform::BatchRefusal({"prog & 0 is never looked at"}));
  EXPECT_TRUE(platform::IsBatchFile("updater.old.BAT"));
  EXPECT_TRUE(platform::IsBatchFile("x.Cmd"));
  EXPECT_FALSE(platform::IsBatchFile("x.exe"));
}

TEST_F(ProcessTest, ABatchFileIsNotStartedWithArgumentsCmdWouldChange) {
  if (platform::OsName() != "windows") GTEST_SKIP() << "cmd.exe runs batch files on Windows";
  Put("prog.bat", "@echo ran > ran.txt\r\n");
  auto err = platform::Start("prog", {"prog", "x&echo>injected.txt"});
  ASSERT_TRUE(err);
  EXPECT_NE(err->text().find("prog.bat"), std::string::npos) << err->text();
  // The half second gives a batch file that was wrongly started time to write ran.txt or
  // injected.txt before the test checks that they are absent.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(Exists("ran.txt"));
  EXPECT_FALSE(Exists("injected.txt"));
}

TEST_F(ProcessTest, AProgramHeldByAScannerIsStartedOnceLetGo) {
  if (!strict::Active()) GTEST_SKIP() << "the scanner's hold is emulated on the strict layer";
  // A copy of its own: the helper itself stays free for the other tests.
  auto program = platform::ReadFile(HelperPath("argdump"));
  ASSERT_TRUE(program);
  Put("held.exe", *program, 0755);
  strict::Hold("held.exe");
  // Start has to keep retrying while the file is held; the release after 1.5 seconds lets it
  // through. The join comes before the asserts, so the thread never outlives the test.
  std::thread release([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    strict::Release("held.exe");
  });
  auto err = platform::Start("./held.exe", {"argdump", platform::Join(dir(), "out.txt")});
  release.join();
  ASSERT_FALSE(err) << err->text();
  EXPECT_TRUE(WaitFor("out.txt").starts_with("[argdump]\n"));
}

// Windows takes no current directory that long, and CreateProcessW none
// longer than MAX_PATH: the program is started by its absolute name.
TEST_F(ProcessTest, StartsAProgramInAFolderOfThreeHundredCharacters) {
  std::string deep = dir();
  while (deep.size() < 300) deep = platform::Join(deep, std::string(40, 'p'));
  ASSERT_FALSE(platform::MkdirAll(deep, 0755));
  std::string exe = platform::OsName() == "windows" ? "child.exe" : "child";
  auto program = platform::ReadFile(HelperPath("argdump"));
  ASSERT_TRUE(program);
  ASSERT_FALSE(platform::WriteFile(platform::Join(deep, exe), *program, 0755));
  // From here on, "./child" is relative to a current directory that is too deep for Windows.
  ASSERT_FALSE(platform::ChangeDir(deep));
  std::string out = platform::Join(deep, "out.txt");
  auto err = platform::Start("./" + exe, {"./" + exe, out});
  ASSERT_FALSE(err) << err->text();
  // The child still sees "./" + exe as its first argument, exactly as given, even though it was
  // started by its absolute name.
  EXPECT_TRUE(WaitFor(out).starts_with("[./" + exe + "]\n[" + out + "]\n")) << WaitFor(out);
}

}  // namespace
