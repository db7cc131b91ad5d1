#pragma once
// The one door to <windows.h>, and the helpers every Win32 call site needs:
// handle ownership, UTF-8 <-> UTF-16, paths for system calls, error texts.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX  // libstdc++ defines it too
#define NOMINMAX
#endif
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#include <windows.h>
#include <winioctl.h>  // FSCTL_GET_REPARSE_POINT
// Our own function is called MessageBox; the header's macro would rename it.
#undef MessageBox

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "platform/path.h"

namespace platform::win32 {

// Owns a handle that Close releases; null and INVALID_HANDLE_VALUE own nothing.
template <BOOL(WINAPI* Close)(HANDLE)>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset(HANDLE handle = nullptr) {
    if (*this) Close(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

using Handle = UniqueHandle<CloseHandle>;
using FindHandle = UniqueHandle<FindClose>;

// A loaded library, freed when it goes out of scope.
class Library {
 public:
  explicit Library(HMODULE module) : module_(module) {}
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() {
    if (module_) FreeLibrary(module_);
  }
  HMODULE get() const { return module_; }

 private:
  HMODULE module_;
};

// UTF-8 to UTF-16; invalid bytes become U+FFFD.
inline std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  int size = static_cast<int>(text.size());
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
  return wide;
}

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
inline std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int size = static_cast<int>(wide.size());
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), n, nullptr, nullptr);
  return text;
}

// Calls fill(buffer, size) -> length, as the Win32 functions that report the
// size they need do, growing the buffer until the whole text fits.
template <class Fill>
std::wstring GrowingBuffer(Fill fill) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = fill(buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(std::max<std::size_t>(n, buf.size() * 2));
  }
}

// The wide form of path for a system call: cleaned, and when the absolute
// form is too long for the plain Win32 limit, that form with the "\\?\"
// prefix (which takes "." and ".." literally, hence absolute first).
inline std::wstring SysPath(std::string_view path) {
  if (path.starts_with(R"(\\?\)")) return Widen(path);
  std::wstring wide = Widen(Clean(path, PathStyle::windows));
  // CreateDirectoryW allows MAX_PATH - 12 characters, the least of all.
  constexpr std::size_t limit = MAX_PATH - 12;
  std::wstring full = GrowingBuffer(
      [&](wchar_t* buf, DWORD size) { return GetFullPathNameW(wide.c_str(), size, buf, nullptr); });
  if (full.size() < limit) return wide;
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

// The system's text for an error code, without the line break it ends with.
inline std::string ErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text;
  if (buf) {
    text.assign(buf, n);
    LocalFree(buf);
  }
  while (!text.empty() && std::wstring_view(L" \t\r\n").contains(text.back())) text.pop_back();
  if (text.empty()) return "error " + std::to_string(code);
  return Narrow(text);
}

// "op path: reason" for a failed system call.
inline Error SysError(std::string_view op, std::string_view path, DWORD code) {
  return PathError(op, path, ErrorText(code));
}

}  // namespace platform::win32
