// Test helper standing in for the application: records how it was started
// (its arguments, its working directory) and the version it finds beside it,
// in the file "standin.record" of its working directory.

#include <string>

#include "platform/cmdline.h"
#include "platform/fs.h"
#include "platform/process.h"

int main() {
  std::string record;
  for (const std::string& arg : platform::SplitCommandLine(platform::CommandLine().value())) {
    record += "arg " + arg + "\n";
  }
  auto cwd = platform::CurrentDir();
  record += "cwd " + (cwd ? *cwd : cwd.error().text()) + "\n";
  auto version = platform::ReadFile("version.txt");
  record += "version " + (version ? *version : std::string("none")) + "\n";
  // Written aside and renamed, so a test that polls never reads half of it.
  if (platform::WriteFile("standin.record.part", record, 0644)) return 1;
  return platform::Rename("standin.record.part", "standin.record") ? 1 : 0;
}
