/*
 * Checks the command-line splitter and quoter against tables of expected results, then checks that
 * quoting an argument list and splitting the result gives back the same list. The split cases
 * follow one rule for backslashes: they are literal unless they come before a quote. Before a
 * quote, each pair of backslashes gives one backslash, and an odd last backslash escapes the
 * quote.
 */
#include "platform/cmdline.h"

#include <gtest/gtest.h>

using platform::QuoteCommandLine;
using platform::SplitCommandLine;
using Args = std::vector<std::string>;

namespace {

TEST(CmdlineTest, Split) {
  struct Case {
    const char* line;
    Args args;
  };
  // Example: a\\\\"b" has four backslashes before a quote, which give two backslashes and open a
  // quoted part, so the result is a\\b. In "a""b c", the doubled quote inside quotes gives one
  // literal quote and also ends the quoted part, so c becomes a separate argument.
  const Case cases[] = {
      {"", {}},
      {" \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  a   b  ", {"a", "b"}},
      {R"("a b" c)", {"a b", "c"}},
      {R"(a"b c"d)", {"ab cd"}},
      {R"("")", {""}},
      {R"(a "" b)", {"a", "", "b"}},
      {R"(a\b)", {R"(a\b)"}},
      {R"(a\\b)", {R"(a\\b)"}},
      {R"(a\"b)", {R"(a"b)"}},
      {R"(a\\"b c")", {R"(a\b c)"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"(a\\\\"b")", {R"(a\\b)"}},
      {R"("a\\" b)", {R"(a\)", "b"}},
      {R"(trailing\)", {R"(trailing\)"}},
      {R"("a""b")", {R"(a"b)"}},
      {R"("a""b c")", {R"(a"b)", "c"}},
      {R"("unterminated b)", {"unterminated b"}},
      {R"(C:\Program Files\x.exe)", {R"(C:\Program)", R"(Files\x.exe)"}},
      {"\"ünï cødé\" ∑", {"ünï cødé", "∑"}},
  };
  // Streaming c.line names the failing input in the test output.
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST(CmdlineTest, Quote) {
  struct Case {
    Args args;
    const char* line;
  };
  const Case cases[] = {
      {{"./updater.old"}, "./updater.old"},
      {{"a", ""}, R"(a "")"},
      {{"a b"}, R"("a b")"},
      {{"tab\there"}, "\"tab\there\""},
      {{R"(a\b)"}, R"(a\b)"},
      {{R"(a"b)"}, R"(a\"b)"},
      {{R"(a\"b)"}, R"(a\\\"b)"},
      {{R"(a b\)"}, R"("a b\\")"},
      {{R"(C:\dir with space\)"}, R"("C:\dir with space\\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteCommandLine(c.args), c.line) << c.line;
}

TEST(CmdlineTest, RoundTrip) {
  const Args lists[] = {
      {"./updater.old"},
      {"./updater.old", "zembril.zip"},
      {"x", "", "", ""},
      {"x", " ", "\t", "a b\tc"},
      {"x", "\"", "\"\"", "\"a\"", "a\"\"b"},
      {"x", "\\", "\\\\", "\\\"", "a\\", "a b\\", "a b\\\\", "\\\\\"\\\\"},
      {"x", "C:\\Program Files\\App\\", "\\\\server\\share\\", "end\\\" \\"},
      {"x", "ünïcødé", "日本語 パス", "emoji 🙂\\"},
      {"x", "a\"b c\"d", "\" \"", "-flag=\"v a l\""},
  };
  // Each list mixes empty strings, whitespace, quotes and runs of backslashes next to quotes,
  // which are the inputs where quoting and splitting must agree exactly.
  for (const Args& args : lists) {
    std::string line = QuoteCommandLine(args);
    EXPECT_EQ(SplitCommandLine(line), args) << line;
  }
}

}  // namespace
