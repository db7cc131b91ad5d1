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
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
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

// The longest current directory the system takes (MAX_PATH with the final
// separator and the terminating NUL). CreateProcessW fails with a longer
// one even where SetCurrentDirectoryW allows it (long paths enabled).
inline constexpr std::size_t kMaxCurrentDir = MAX_PATH - 2;

// The working directory when it is too long to be the system's current
// directory (see ChangeDir): relative paths are resolved against it. Empty
// when the system's current directory is the working directory.
const std::wstring& LongWorkingDir();

// path without a "\\?\" or "\\?\UNC\" prefix.
inline std::wstring Unprefixed(std::wstring_view path) {
  if (path.starts_with(LR"(\\?\UNC\)")) return LR"(\\)" + std::wstring(path.substr(8));
  if (path.starts_with(LR"(\\?\)")) return std::wstring(path.substr(4));
  return std::wstring(path);
}

// Neither rooted ("\x", "\\host") nor on a drive ("C:").
inline bool IsRelative(std::wstring_view path) {
  return !(path.starts_with(L'\\') || path.starts_with(L'/') ||
           (path.size() >= 2 && path[1] == L':'));
}

// The absolute form of path, resolved against the working directory.
inline std::wstring AbsolutePath(std::wstring wide) {
  const std::wstring& base = LongWorkingDir();
  if (!base.empty() && IsRelative(wide)) wide = base + L"\\" + wide;
  return GrowingBuffer(
      [&](wchar_t* buf, DWORD size) { return GetFullPathNameW(wide.c_str(), size, buf, nullptr); });
}

// The wide form of path for a system call: cleaned, and when the absolute
// form is too long for the plain Win32 limit, that form with the "\\?\"
// prefix (which takes "." and ".." literally, hence absolute first).
inline std::wstring SysPath(std::string_view path) {
  if (path.starts_with(R"(\\?\)")) return Widen(path);
  std::wstring wide = Widen(Clean(path, PathStyle::windows));
  // CreateDirectoryW allows MAX_PATH - 12 characters, the least of all.
  constexpr std::size_t limit = MAX_PATH - 12;
  std::wstring full = AbsolutePath(wide);
  if (full.size() < limit) return LongWorkingDir().empty() ? wide : full;
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

// A sharing violation, or access denied on what is not a folder: how a
// virus scanner, an indexer or a program still ending holds a file for a
// moment. (Wine reports a file held without sharing as access denied.)
inline bool Transient(DWORD code, bool folder) {
  return code == ERROR_SHARING_VIOLATION || (code == ERROR_ACCESS_DENIED && !folder);
}

// Calls attempt() -> 0 or an error code until it succeeds, fails with a
// code that retry(code) rejects, or budget has passed; the pauses grow from
// 10 ms to 500 ms. Returns the last code.
template <class Attempt, class Retry>
DWORD Retrying(std::chrono::milliseconds budget, Attempt attempt, Retry retry) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + budget;
  auto pause = 10ms;
  for (;;) {
    DWORD code = attempt();
    auto now = std::chrono::steady_clock::now();
    if (code == 0 || !retry(code) || now >= deadline) return code;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(pause, deadline - now));
    pause = std::min<std::chrono::milliseconds>(pause * 2, 500ms);
  }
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

// "op path: reason" for a failed system call, the reason looked up only when
// the text is read.
inline Error SysError(std::string_view op, std::string_view path, DWORD code) {
  Error err = PathError(op, path, ErrorText, code);
  err.missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  return err;
}

// "op from to: reason", the same for a call on two paths.
inline Error SysError(std::string_view op, std::string_view from, std::string_view to, DWORD code) {
  return SysError(op, BothPaths(from, to), code);
}

}  // namespace platform::win32
