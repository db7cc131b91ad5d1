#include "platform/win32.h"
#include "tests/fixture.h"

// Only Wine's ntdll exports its version.
bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}
