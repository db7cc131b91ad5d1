/*
 * Windows versions of the fixture's platform queries.
 */
#include "platform/win32.h"
#include "tests/fixture.h"

// Only Wine's ntdll exports its version.
bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Asks the system for the short form of the path. It returns "" when the last element comes back
// unchanged, which means there is no distinct short name.
std::string ShortName(const std::string& path) {
  using namespace platform::win32;
  std::wstring wide = SysPath(path);
  std::wstring shortPath = GrowingBuffer(
      [&](wchar_t* buf, DWORD size) { return GetShortPathNameW(wide.c_str(), buf, size); });
  std::string name{platform::Base(Narrow(shortPath))};
  return name == platform::Base(path) ? "" : name;
}
