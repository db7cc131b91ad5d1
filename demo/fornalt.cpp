// A small stand-in for the application that the updater installs: it reports
// its version in fornalt.log beside it (its standard streams may be the null
// device). Started with "--stay", it keeps running for a minute, holding its
// own program file as a running application does.

#include <chrono>
#include <string>
#include <thread>

#include "platform/cmdline.h"
#include "platform/fs.h"
#include "platform/process.h"

int main() {
  std::string report = "fornalt version " DEMO_VERSION " is running\n";
  auto old = platform::ReadFile("fornalt.log");
  (void)platform::WriteFile("fornalt.log", (old ? *old : std::string()) + report, 0644);
  platform::WriteStderr(report);
  auto args = platform::SplitCommandLine(platform::CommandLine().value());
  if (args.size() > 1 && args[1] == "--stay") std::this_thread::sleep_for(std::chrono::minutes(1));
  return 0;
}
