// Test helper: writes the arguments it was started with, split from its own
// command line, one per line (each quoted), to the file named by argument 1.

#include <string>

#include "platform/cmdline.h"
#include "platform/fs.h"
#include "platform/process.h"

int main() {
  auto args = platform::SplitCommandLine(platform::CommandLine().value());
  if (args.size() < 2) return 2;
  std::string out;
  for (const std::string& arg : args) out += "[" + arg + "]\n";
  auto cwd = platform::CurrentDir();
  out += "cwd " + (cwd ? *cwd : cwd.error().text()) + "\n";
  // Written aside and renamed, so a test that polls never reads half of it.
  if (platform::WriteFile(args[1] + ".part", out, 0644)) return 1;
  return platform::Rename(args[1] + ".part", args[1]) ? 1 : 0;
}
