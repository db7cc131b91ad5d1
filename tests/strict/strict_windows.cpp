// The strict layer: Win32 calls wrapped at link time so that Wine behaves as
// Windows documents, for a normal user on Windows 10/11 (not elevated,
// Developer Mode off, LongPathsEnabled 0, a virus scanner running).
//
// Code built against <windows.h> calls through the import pointer
// __imp_Name, so the test binaries are linked with -Wl,--wrap=__imp_Name:
// every call lands in __wrap___imp_Name below, which reaches the system
// through __real___imp_Name. Linked into the Windows unit tests and into
// bin/strict/updater.exe, never into the shipped program.
//
// Differences between Wine 8.0 and Windows found on the way, each emulated
// at its call below:
// - MoveFileExW(MOVEFILE_REPLACE_EXISTING) onto a read-only file succeeds
//   under Wine, as root or not (Windows: ERROR_ACCESS_DENIED).
// - A rename onto (or of) a file that another process holds open without
//   delete sharing fails with ERROR_ACCESS_DENIED under Wine (Windows:
//   ERROR_SHARING_VIOLATION).
// - CreateFileW(CREATE_ALWAYS) over a read-only file succeeds under Wine
//   (Windows: ERROR_ACCESS_DENIED), and so does CREATE_ALWAYS with
//   FILE_ATTRIBUTE_NORMAL over a hidden or system file (Windows:
//   ERROR_ACCESS_DENIED unless the call asks for the same attributes).
// - CreateSymbolicLinkW returns TRUE and creates nothing under Wine (Windows,
//   without the privilege and without Developer Mode:
//   ERROR_PRIVILEGE_NOT_HELD, even with the unprivileged-create flag).
// - SetCurrentDirectoryW takes folders longer than MAX_PATH - 2 under Wine,
//   with or without the "\\?\" prefix (Windows: ERROR_FILENAME_EXCED_RANGE).
// - A child started while the current folder is longer than MAX_PATH - 2
//   never runs under Wine (it prints "could not open working directory");
//   Windows refuses the start itself.
// - CreateProcessW cannot start a program whose path is longer than
//   MAX_PATH under Wine, "\\?\" prefix or not (ERROR_FILE_NOT_FOUND);
//   Windows starts it when lpApplicationName has the prefix. Emulated by
//   starting the same file by its short (8.3) name, which Wine always has,
//   and by GetModuleFileNameW reporting the long name to the child.
// - Under Wine started from a script there is no console at all (standard
//   streams on pipes, AllocConsole and CREATE_NEW_CONSOLE fail): a console
//   on standard error is emulated, drawing bytes in code page 437 as a
//   Windows console with an English OEM code page does.
// - ReadFile ignores a byte-range lock that another handle holds under Wine
//   (Windows: ERROR_LOCK_VIOLATION for a read that meets the region).
//   Exclusive locks taken through LockFileEx are emulated.
// - Wine has no scanners: a brief hold is emulated by a mark file.
// - Cloud-files placeholders (reparse points that are no links) do not exist
//   under Wine: MarkPlaceholder emulates the attribute, and in a folder's
//   listing the reparse tag too.

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/strict/strict.h"

using platform::win32::Widen;

#define STRICT_WRAP(name)                           \
  extern "C" decltype(&::name) __real___imp_##name; \
  extern "C" decltype(&::name) __wrap___imp_##name;

STRICT_WRAP(CreateFileW)
STRICT_WRAP(MoveFileExW)
STRICT_WRAP(DeleteFileW)
STRICT_WRAP(CreateSymbolicLinkW)
STRICT_WRAP(SetCurrentDirectoryW)
STRICT_WRAP(CreateProcessW)
STRICT_WRAP(GetModuleFileNameW)
STRICT_WRAP(GetFileAttributesW)
STRICT_WRAP(GetFileAttributesExW)
STRICT_WRAP(GetFileInformationByHandleEx)
STRICT_WRAP(GetConsoleMode)
STRICT_WRAP(WriteConsoleW)
STRICT_WRAP(WriteFile)
STRICT_WRAP(LCMapStringEx)
STRICT_WRAP(LockFileEx)
STRICT_WRAP(UnlockFileEx)
STRICT_WRAP(ReadFile)

namespace {

constexpr std::wstring_view kHoldMark = L".scanner-hold";
// SetCurrentDirectoryW: MAX_PATH with the terminating NUL and the final
// backslash that the system adds.
constexpr std::size_t kMaxCurrentDir = MAX_PATH - 2;

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// path without a "\\?\" or "\\?\UNC\" prefix.
std::wstring Unprefixed(std::wstring_view path) {
  if (path.starts_with(LR"(\\?\UNC\)")) return LR"(\\)" + std::wstring(path.substr(8));
  if (path.starts_with(LR"(\\?\)")) return std::wstring(path.substr(4));
  return std::wstring(path);
}

// The full DOS form of path, without prefix and final separator.
std::wstring FullOf(LPCWSTR path) {
  std::wstring plain = Unprefixed(path);
  std::wstring full = platform::win32::GrowingBuffer([&](wchar_t* buf, DWORD size) {
    return GetFullPathNameW(plain.c_str(), size, buf, nullptr);
  });
  if (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  return full;
}

DWORD RealAttributes(LPCWSTR path) { return __real___imp_GetFileAttributesW(path); }

bool IsDevice(std::wstring_view path) {
  return path.starts_with(LR"(\\.\)") || path == L"NUL" || path == L"CONIN$" || path == L"CONOUT$";
}

// A file held by a scanner: its mark exists.
bool Held(LPCWSTR path) {
  if (!path || IsDevice(path) || std::wstring_view(path).ends_with(kHoldMark)) return false;
  std::wstring mark = std::wstring(path) + std::wstring(kHoldMark);
  return RealAttributes(mark.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Whether another process has path open without delete sharing.
bool OpenElsewhere(LPCWSTR path) {
  HANDLE h =
      __real___imp_CreateFileW(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

bool IsFileWith(DWORD attributes, DWORD mark) {
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         (attributes & mark);
}

std::mutex placeholdersLock;
std::set<std::wstring> placeholders;  // full paths, lower-cased

std::wstring Folded(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), ::towlower);
  return text;
}

bool IsPlaceholder(LPCWSTR path) {
  std::lock_guard lock(placeholdersLock);
  return !placeholders.empty() && path && placeholders.contains(Folded(FullOf(path)));
}

// Access that touches no data: a share mode never refuses it.
constexpr DWORD kAttributeAccess =
    FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE | READ_CONTROL;

HANDLE WINAPI StrictCreateFileW(LPCWSTR name, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE templateFile) {
  if ((access & ~kAttributeAccess) && Held(name)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  if (disposition == CREATE_ALWAYS) {
    DWORD existing = name ? RealAttributes(name) : INVALID_FILE_ATTRIBUTES;
    const DWORD hiddenOrSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    bool attributesDiffer = (existing & hiddenOrSystem & ~flags) != 0;
    if (IsFileWith(existing, FILE_ATTRIBUTE_READONLY) ||
        (IsFileWith(existing, hiddenOrSystem) && attributesDiffer)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
  }
  return __real___imp_CreateFileW(name, access, share, security, disposition, flags, templateFile);
}

BOOL WINAPI StrictMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (Held(from) || Held(to)) return Fail(ERROR_SHARING_VIOLATION);
  if ((flags & MOVEFILE_REPLACE_EXISTING) && to &&
      IsFileWith(RealAttributes(to), FILE_ATTRIBUTE_READONLY)) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  if (__real___imp_MoveFileExW(from, to, flags)) return TRUE;
  DWORD code = GetLastError();
  if (code == ERROR_ACCESS_DENIED && (OpenElsewhere(from) || (to && OpenElsewhere(to)))) {
    return Fail(ERROR_SHARING_VIOLATION);
  }
  return Fail(code);
}

BOOL WINAPI StrictDeleteFileW(LPCWSTR name) {
  if (Held(name)) return Fail(ERROR_SHARING_VIOLATION);
  return __real___imp_DeleteFileW(name);
}

BOOLEAN WINAPI StrictCreateSymbolicLinkW(LPCWSTR, LPCWSTR, DWORD) {
  SetLastError(ERROR_PRIVILEGE_NOT_HELD);
  return FALSE;
}

BOOL WINAPI StrictSetCurrentDirectoryW(LPCWSTR path) {
  if (path && FullOf(path).size() > kMaxCurrentDir) return Fail(ERROR_FILENAME_EXCED_RANGE);
  return __real___imp_SetCurrentDirectoryW(path);
}

std::wstring CurrentDirW() {
  return platform::win32::GrowingBuffer(
      [](wchar_t* buf, DWORD size) { return GetCurrentDirectoryW(size, buf); });
}

BOOL WINAPI StrictCreateProcessW(LPCWSTR application, LPWSTR commandLine,
                                 LPSECURITY_ATTRIBUTES processAttributes,
                                 LPSECURITY_ATTRIBUTES threadAttributes, BOOL inherit, DWORD flags,
                                 LPVOID environment, LPCWSTR currentDir, LPSTARTUPINFOW startup,
                                 LPPROCESS_INFORMATION info) {
  if (Held(application)) return Fail(ERROR_SHARING_VIOLATION);
  if (currentDir && FullOf(currentDir).size() > kMaxCurrentDir) return Fail(ERROR_DIRECTORY);
  if (!currentDir) {
    std::wstring cwd = CurrentDirW();
    if (FullOf(cwd.c_str()).size() > kMaxCurrentDir) return Fail(ERROR_INVALID_PARAMETER);
  }
  std::wstring shortName;
  if (application && std::wstring_view(application).starts_with(LR"(\\?\)") &&
      Unprefixed(application).size() >= MAX_PATH) {
    shortName = platform::win32::GrowingBuffer(
        [&](wchar_t* buf, DWORD size) { return GetShortPathNameW(application, buf, size); });
    if (!shortName.empty()) application = shortName.c_str();
  }
  return __real___imp_CreateProcessW(application, commandLine, processAttributes, threadAttributes,
                                     inherit, flags, environment, currentDir, startup, info);
}

// A program started by its "\\?\" name knows itself by that name, not by the
// short one the layer started it under.
DWORD WINAPI StrictGetModuleFileNameW(HMODULE module, LPWSTR buf, DWORD size) {
  if (module) return __real___imp_GetModuleFileNameW(module, buf, size);
  std::wstring path = platform::win32::GrowingBuffer(
      [](wchar_t* b, DWORD n) { return __real___imp_GetModuleFileNameW(nullptr, b, n); });
  if (path.empty()) return 0;
  std::wstring longName = platform::win32::GrowingBuffer(
      [&](wchar_t* b, DWORD n) { return GetLongPathNameW(path.c_str(), b, n); });
  if (!longName.empty()) path = longName;
  if (path.size() >= MAX_PATH && !path.starts_with(LR"(\\?\)")) path = LR"(\\?\)" + path;
  if (size == 0) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (path.size() >= size) {
    std::copy_n(path.begin(), size - 1, buf);
    buf[size - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::copy(path.begin(), path.end(), buf);
  buf[path.size()] = L'\0';
  return static_cast<DWORD>(path.size());
}

DWORD WINAPI StrictGetFileAttributesW(LPCWSTR path) {
  DWORD attributes = RealAttributes(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && IsPlaceholder(path)) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  }
  return attributes;
}

BOOL WINAPI StrictGetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  if (!__real___imp_GetFileAttributesExW(path, level, info)) return FALSE;
  if (level == GetFileExInfoStandard && IsPlaceholder(path)) {
    static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info)->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  }
  return TRUE;
}

// A placeholder listed in its folder carries the attribute and, where the
// listing keeps extended attributes' size, its reparse tag: a cloud one.
BOOL WINAPI StrictGetFileInformationByHandleEx(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind,
                                               LPVOID info, DWORD size) {
  if (!__real___imp_GetFileInformationByHandleEx(h, kind, info, size)) return FALSE;
  if (kind != FileFullDirectoryInfo) return TRUE;
  {
    std::lock_guard lock(placeholdersLock);
    if (placeholders.empty()) return TRUE;
  }
  std::wstring folder = platform::win32::GrowingBuffer([&](wchar_t* buf, DWORD n) {
    return GetFinalPathNameByHandleW(h, buf, n, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
  constexpr DWORD kCloudTag = 0x9000001A;  // IO_REPARSE_TAG_CLOUD
  for (auto* at = static_cast<char*>(info);;) {
    auto& entry = *reinterpret_cast<FILE_FULL_DIR_INFO*>(at);
    std::wstring name(entry.FileName, entry.FileNameLength / sizeof(WCHAR));
    if (IsPlaceholder((folder + L"\\" + name).c_str())) {
      entry.FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
      entry.EaSize = kCloudTag;
    }
    if (entry.NextEntryOffset == 0) break;
    at += entry.NextEntryOffset;
  }
  return TRUE;
}

// The emulated console: a handle to the null device that only the layer
// knows for a console, and what it showed.
std::mutex consoleLock;
HANDLE console = nullptr;
HANDLE stderrBefore = nullptr;
std::wstring shown;

bool IsConsole(HANDLE h) {
  std::lock_guard lock(consoleLock);
  return console && h == console;
}

BOOL WINAPI StrictGetConsoleMode(HANDLE h, LPDWORD mode) {
  if (!IsConsole(h)) return __real___imp_GetConsoleMode(h, mode);
  *mode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
  return TRUE;
}

BOOL WINAPI StrictWriteConsoleW(HANDLE h, const void* text, DWORD n, LPDWORD written,
                                LPVOID reserved) {
  if (!IsConsole(h)) return __real___imp_WriteConsoleW(h, text, n, written, reserved);
  std::lock_guard lock(consoleLock);
  shown.append(static_cast<const wchar_t*>(text), n);
  if (written) *written = n;
  return TRUE;
}

BOOL WINAPI StrictWriteFile(HANDLE h, LPCVOID data, DWORD n, LPDWORD written,
                            LPOVERLAPPED overlapped) {
  if (!IsConsole(h)) return __real___imp_WriteFile(h, data, n, written, overlapped);
  std::lock_guard lock(consoleLock);
  const char* bytes = static_cast<const char*>(data);
  int size = static_cast<int>(n);
  int wide = MultiByteToWideChar(437, 0, bytes, size, nullptr, 0);
  std::wstring drawn(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(437, 0, bytes, size, drawn.data(), wide);
  shown += drawn;
  if (written) *written = n;
  return TRUE;
}

// Exclusive byte-range locks: which handle holds which range of which file.
struct RangeLock {
  DWORD volume;
  std::uint64_t file;
  std::uint64_t begin, end;
  HANDLE holder;
};
std::mutex rangeLocksLock;
std::vector<RangeLock> rangeLocks;

bool FileId(HANDLE h, DWORD& volume, std::uint64_t& file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  volume = info.dwVolumeSerialNumber;
  file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

std::uint64_t Offset(const OVERLAPPED* at) {
  return (std::uint64_t{at->OffsetHigh} << 32) | at->Offset;
}

BOOL WINAPI StrictLockFileEx(HANDLE h, DWORD flags, DWORD reserved, DWORD low, DWORD high,
                             LPOVERLAPPED at) {
  if (!__real___imp_LockFileEx(h, flags, reserved, low, high, at)) return FALSE;
  RangeLock lock{};
  if ((flags & LOCKFILE_EXCLUSIVE_LOCK) && FileId(h, lock.volume, lock.file)) {
    lock.begin = Offset(at);
    lock.end = lock.begin + ((std::uint64_t{high} << 32) | low);
    lock.holder = h;
    std::lock_guard guard(rangeLocksLock);
    rangeLocks.push_back(lock);
  }
  return TRUE;
}

BOOL WINAPI StrictUnlockFileEx(HANDLE h, DWORD reserved, DWORD low, DWORD high, LPOVERLAPPED at) {
  {
    std::lock_guard guard(rangeLocksLock);
    std::erase_if(rangeLocks,
                  [&](const RangeLock& l) { return l.holder == h && l.begin == Offset(at); });
  }
  return __real___imp_UnlockFileEx(h, reserved, low, high, at);
}

bool MeetsLockOfAnother(HANDLE h, DWORD n, const OVERLAPPED* at) {
  {
    std::lock_guard guard(rangeLocksLock);
    if (rangeLocks.empty()) return false;
  }
  DWORD volume;
  std::uint64_t file;
  if (!FileId(h, volume, file)) return false;
  std::uint64_t begin = 0;
  if (at) {
    begin = Offset(at);
  } else {
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(h, {}, &position, FILE_CURRENT)) return false;
    begin = static_cast<std::uint64_t>(position.QuadPart);
  }
  std::lock_guard guard(rangeLocksLock);
  for (const RangeLock& l : rangeLocks) {
    if (l.holder != h && l.volume == volume && l.file == file && begin < l.end &&
        l.begin < begin + n) {
      return true;
    }
  }
  return false;
}

BOOL WINAPI StrictReadFile(HANDLE h, LPVOID buf, DWORD n, LPDWORD read, LPOVERLAPPED at) {
  if (n > 0 && MeetsLockOfAnother(h, n, at)) {
    if (read) *read = 0;
    return Fail(ERROR_LOCK_VIOLATION);
  }
  return __real___imp_ReadFile(h, buf, n, read, at);
}

bool failCaseMapping = false;

int WINAPI StrictLCMapStringEx(LPCWSTR locale, DWORD flags, LPCWSTR src, int srcSize, LPWSTR dest,
                               int destSize, LPNLSVERSIONINFO version, LPVOID reserved,
                               LPARAM sortHandle) {
  if (!failCaseMapping) {
    return __real___imp_LCMapStringEx(locale, flags, src, srcSize, dest, destSize, version,
                                      reserved, sortHandle);
  }
  if (dest) std::fill_n(dest, destSize, L'?');
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

}  // namespace

decltype(&::GetConsoleMode) __wrap___imp_GetConsoleMode = StrictGetConsoleMode;
decltype(&::WriteConsoleW) __wrap___imp_WriteConsoleW = StrictWriteConsoleW;
decltype(&::WriteFile) __wrap___imp_WriteFile = StrictWriteFile;
decltype(&::LCMapStringEx) __wrap___imp_LCMapStringEx = StrictLCMapStringEx;
decltype(&::LockFileEx) __wrap___imp_LockFileEx = StrictLockFileEx;
decltype(&::UnlockFileEx) __wrap___imp_UnlockFileEx = StrictUnlockFileEx;
decltype(&::ReadFile) __wrap___imp_ReadFile = StrictReadFile;
decltype(&::CreateFileW) __wrap___imp_CreateFileW = StrictCreateFileW;
decltype(&::MoveFileExW) __wrap___imp_MoveFileExW = StrictMoveFileExW;
decltype(&::DeleteFileW) __wrap___imp_DeleteFileW = StrictDeleteFileW;
decltype(&::CreateSymbolicLinkW) __wrap___imp_CreateSymbolicLinkW = StrictCreateSymbolicLinkW;
decltype(&::SetCurrentDirectoryW) __wrap___imp_SetCurrentDirectoryW = StrictSetCurrentDirectoryW;
decltype(&::CreateProcessW) __wrap___imp_CreateProcessW = StrictCreateProcessW;
decltype(&::GetModuleFileNameW) __wrap___imp_GetModuleFileNameW = StrictGetModuleFileNameW;
decltype(&::GetFileAttributesW) __wrap___imp_GetFileAttributesW = StrictGetFileAttributesW;
decltype(&::GetFileAttributesExW) __wrap___imp_GetFileAttributesExW = StrictGetFileAttributesExW;
decltype(&::GetFileInformationByHandleEx) __wrap___imp_GetFileInformationByHandleEx =
    StrictGetFileInformationByHandleEx;

namespace strict {

bool Active() { return true; }

void Hold(const std::string& path) {
  std::wstring mark = platform::win32::SysPath(path) + std::wstring(kHoldMark);
  HANDLE h = __real___imp_CreateFileW(mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

void Release(const std::string& path) {
  std::wstring mark = platform::win32::SysPath(path) + std::wstring(kHoldMark);
  __real___imp_DeleteFileW(mark.c_str());
}

bool SetAttributes(const std::string& path, unsigned marks) {
  std::wstring wide = platform::win32::SysPath(path);
  DWORD attributes = RealAttributes(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
  return SetFileAttributesW(wide.c_str(), attributes | marks);
}

unsigned Attributes(const std::string& path) {
  DWORD attributes = RealAttributes(platform::win32::SysPath(path).c_str());
  return attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes;
}

void StderrToConsole() {
  HANDLE fake = __real___imp_CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
  std::lock_guard lock(consoleLock);
  console = fake;
  shown.clear();
  stderrBefore = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, fake);
}

std::string TakeConsoleText() {
  std::lock_guard lock(consoleLock);
  SetStdHandle(STD_ERROR_HANDLE, stderrBefore);
  if (console) CloseHandle(console);
  console = nullptr;
  return platform::win32::Narrow(shown);
}

void FailCaseMapping(bool on) { failCaseMapping = on; }

void MarkPlaceholder(const std::string& path) {
  std::lock_guard lock(placeholdersLock);
  placeholders.insert(Folded(FullOf(platform::win32::SysPath(path).c_str())));
}

}  // namespace strict
