// Test helper: "hold PATH MILLISECONDS" opens PATH without sharing, as a
// running program or a scanner would, creates PATH.held to say so, and keeps
// the file for that long.

#include <charconv>
#include <string>

#include "platform/cmdline.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/win32.h"

int main() {
  auto args = platform::SplitCommandLine(platform::CommandLine().value());
  DWORD ms = 0;
  if (args.size() != 3) return 2;
  const std::string& time = args[2];
  if (std::from_chars(time.data(), time.data() + time.size(), ms).ec != std::errc{}) return 2;
  platform::win32::Handle held(CreateFileW(platform::win32::SysPath(args[1]).c_str(),
                                           GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!held) return 1;
  if (platform::WriteFile(args[1] + ".held", "", 0644)) return 1;
  Sleep(ms);
  return 0;
}
