// The notice through MessageBoxW, from user32.dll loaded when needed: a
// console program has no other use for the windowing libraries.

#include "platform/win32.h"
#include "updater/msgbox.h"

int MessageBox(std::uintptr_t owner, const std::string& text, const std::string& caption,
               unsigned style) {
  using MessageBoxW_t = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
  // From the system folder only: the installation folder may hold a user32.dll.
  platform::win32::Library user32(
      LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!user32.get()) return -1;
  auto show = reinterpret_cast<MessageBoxW_t>(
      reinterpret_cast<void*>(GetProcAddress(user32.get(), "MessageBoxW")));
  if (!show) return -1;
  std::wstring wideText = platform::win32::Widen(text);
  std::wstring wideCaption = platform::win32::Widen(caption);
  return show(reinterpret_cast<HWND>(owner), wideText.c_str(), wideCaption.c_str(), style);
}

int MessageBoxPlain(const std::string& caption, const std::string& text) {
  return MessageBox(0, text, caption, 0);
}
