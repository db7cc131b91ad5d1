// Test helper: "shortname PATH" writes the last element of PATH's 8.3 short
// name, as the system in use makes it, to PATH.short (a file: a Wine
// program's output is awkward to read from outside).

#include <string>

#include "platform/cmdline.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/win32.h"

int main() {
  using namespace platform::win32;
  auto args = platform::SplitCommandLine(platform::CommandLine().value());
  if (args.size() != 2) return 2;
  std::wstring wide = SysPath(args[1]);
  std::wstring shortPath = GrowingBuffer(
      [&](wchar_t* buf, DWORD size) { return GetShortPathNameW(wide.c_str(), buf, size); });
  if (shortPath.empty()) return 1;
  std::string name{platform::Base(Narrow(shortPath))};
  return platform::WriteFile(args[1] + ".short", name, 0644) ? 1 : 0;
}
