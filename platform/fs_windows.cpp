// The file system on Windows: wide-character Win32 calls only.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/fs_native.h"
#include "platform/path.h"
#include "platform/win32.h"

// After <windows.h>, which the lean build keeps it out of: FSCTL_SET_SPARSE.
#include <winioctl.h>

namespace platform {

using win32::Handle;
using win32::Narrow;
using win32::SysError;
using win32::SysPath;
using win32::Widen;

namespace {

// The last error as "op path: reason"; read before anything can change it.
Error LastError(std::string_view op, std::string_view path) {
  DWORD code = GetLastError();
  return SysError(op, path, code);
}

Error LastLinkError(std::string_view op, std::string_view from, std::string_view to) {
  DWORD code = GetLastError();
  return SysError(op, from, to, code);
}

HANDLE Native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool IsLink(DWORD reparseTag) {
  return reparseTag == IO_REPARSE_TAG_SYMLINK || reparseTag == IO_REPARSE_TAG_MOUNT_POINT;
}

FileInfo::Kind KindOf(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileInfo::Kind::directory : FileInfo::Kind::file;
}

// A handle to path (a file or a folder) for reading its attributes, which
// no share mode refuses; flags may add FILE_FLAG_OPEN_REPARSE_POINT.
Handle OpenAttributes(const std::wstring& path, DWORD flags = 0) {
  return Handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
}

// The reparse tag of path itself (0 when it cannot be read).
DWORD ReparseTag(const std::wstring& path) {
  Handle h = OpenAttributes(path, FILE_FLAG_OPEN_REPARSE_POINT);
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!h || !GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    return 0;
  }
  return tag.ReparseTag;
}

enum class Of { anything, filesOnly };

// Clears those of marks that path carries; false when it carries none, or
// when it is a folder and only a file's marks are to go (a folder's
// read-only mark means something else).
bool ClearAttributes(const std::wstring& path, DWORD marks, Of of = Of::anything) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & marks)) return false;
  if (of == Of::filesOnly && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  attributes &= ~marks;
  return SetFileAttributesW(path.c_str(), attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
}

bool ClearReadOnly(const std::wstring& path) {
  return ClearAttributes(path, FILE_ATTRIBUTE_READONLY);
}

bool IsFolder(const std::string& path) {
  auto info = Stat(path);
  return info && info->kind == FileInfo::Kind::directory;
}

using namespace std::chrono_literals;
constexpr auto kRenameBudget = 5s;
constexpr auto kRemoveBudget = 500ms;

// See ChangeDir.
std::wstring longWorkingDir;

}  // namespace

Result<FileInfo> Stat(const std::string& path) {
  Handle h = OpenAttributes(SysPath(path));
  BY_HANDLE_FILE_INFORMATION data;
  if (!h || !GetFileInformationByHandle(h.get(), &data)) return LastError("stat", path);
  FileInfo info;
  info.kind = GetFileType(h.get()) == FILE_TYPE_DISK ? KindOf(data.dwFileAttributes)
                                                     : FileInfo::Kind::other;
  info.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  info.readOnly = data.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
  return info;
}

Result<FileInfo> Lstat(const std::string& path) {
  std::wstring wide = SysPath(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    return LastError("lstat", path);
  }
  FileInfo info;
  info.kind = KindOf(data.dwFileAttributes);
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLink(ReparseTag(wide))) {
    info.kind = FileInfo::Kind::symlink;
  }
  info.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  info.readOnly = data.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
  return info;
}

void native::Close(std::intptr_t handle) { CloseHandle(Native(handle)); }

namespace {

// Up to want bytes at offset: a read at an offset on a synchronous handle,
// which the system serialises with other reads of it.
Result<DWORD> ReadAtOffset(HANDLE h, char* buf, DWORD want, std::uint64_t offset,
                           const std::string& path) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  if (!::ReadFile(h, buf, want, &n, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return DWORD{0};
    return LastError("read", path);
  }
  return n;
}

}  // namespace

// Every read names its offset: Read goes on from position_, so that ReadAt
// need not put back the handle's own position, which each read moves.
Result<std::size_t> File::Read(std::span<char> buf) {
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 30));
  auto n = ReadAtOffset(Native(handle_), buf.data(), want, position_, path_);
  if (!n) return n.error();
  position_ += *n;
  return std::size_t{*n};
}

Result<std::size_t> File::ReadAt(std::span<char> buf, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < buf.size()) {
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size() - done, 1u << 30));
    auto n = ReadAtOffset(Native(handle_), buf.data() + done, want, offset + done, path_);
    if (!n) return n.error();
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

Status File::Write(std::span<const char> data) {
  while (!data.empty()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!::WriteFile(Native(handle_), data.data(), want, &n, nullptr)) {
      return LastError("write", path_);
    }
    data = data.subspan(n);
  }
  return std::nullopt;
}

// Data written past the end of an ordinary NTFS file makes the system write
// zeros over the whole gap first; in a sparse file the gap stays unallocated.
// A smaller gap is not worth the mark: NTFS frees sparse ranges in units of
// 64 KiB. Volumes without sparse files (FAT, exFAT) refuse the mark and write
// the zeros themselves, which is slower but the same content.
Status File::WriteHole(std::uint64_t n) {
  if (n == 0) return std::nullopt;
  HANDLE h = Native(handle_);
  if (n >= (64 << 10)) {
    DWORD returned = 0;
    (void)DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  }
  LARGE_INTEGER at{}, size{};
  if (!SetFilePointerEx(h, {}, &at, FILE_CURRENT)) return LastError("seek", path_);
  if (!GetFileSizeEx(h, &size)) return LastError("stat", path_);
  auto start = static_cast<std::uint64_t>(at.QuadPart);
  if (n > static_cast<std::uint64_t>(INT64_MAX) - start) {
    SetLastError(ERROR_FILE_TOO_LARGE);
    return LastError("seek", path_);
  }
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(start + n);
  if (!SetFilePointerEx(h, end, nullptr, FILE_BEGIN)) return LastError("seek", path_);
  // The end of file moves to the position; only ever forward.
  if (size.QuadPart < end.QuadPart && !SetEndOfFile(h)) return LastError("truncate", path_);
  return std::nullopt;
}

Result<std::uint64_t> File::Size() {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(Native(handle_), &size)) return LastError("stat", path_);
  return static_cast<std::uint64_t>(size.QuadPart);
}

Status File::Close() {
  HANDLE h = Native(std::exchange(handle_, -1));
  if (h != INVALID_HANDLE_VALUE && !CloseHandle(h)) return LastError("close", path_);
  return std::nullopt;
}

namespace {

Result<File> OpenShared(const std::string& path, DWORD share) {
  HANDLE h = CreateFileW(SysPath(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError("open", path);
  return File(reinterpret_cast<std::intptr_t>(h), path);
}

}  // namespace

Result<File> OpenRead(const std::string& path) {
  return OpenShared(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

Result<File> OpenReadDenyWrite(const std::string& path) {
  return OpenShared(path, FILE_SHARE_READ | FILE_SHARE_DELETE);
}

Result<File> Create(const std::string& path, unsigned mode) {
  std::wstring wide = SysPath(path);
  DWORD attributes = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  auto open = [&] {
    return CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       CREATE_ALWAYS, attributes, nullptr);
  };
  HANDLE h = open();
  if (h == INVALID_HANDLE_VALUE) {
    // Windows will not truncate a read-only file, nor one that is hidden or
    // a system file unless asked for the same marks: the new file is an
    // ordinary one, so clear them and try again. Only then: most files are
    // new, and every call passes the file-system filters.
    DWORD code = GetLastError();
    if (code != ERROR_ACCESS_DENIED ||
        !ClearAttributes(wide,
                         FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) {
      return SysError("open", path, code);
    }
    h = open();
    if (h == INVALID_HANDLE_VALUE) return LastError("open", path);
  }
  bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  File file(reinterpret_cast<std::intptr_t>(h), path);
  // Wine keeps the old attributes of a file it overwrites: set them.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = attributes;
  if (existed && !SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) {
    return LastError("chmod", path);
  }
  return file;
}

namespace {

// The entry's kind as Lstat reports it, by the same rule. A reparse point's
// tag is read from the entry itself: NTFS lists it in place of the extended
// attributes' size, but not every file system may, and such entries are few.
FileInfo::Kind EntryKind(DWORD attributes, const std::string& folder, const std::string& name) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      IsLink(ReparseTag(SysPath(Join(folder, name))))) {
    return FileInfo::Kind::symlink;
  }
  return KindOf(attributes);
}

}  // namespace

// Through the folder's handle, many entries per call: FindNextFileW costs a
// call per name.
Result<std::vector<DirEntry>> ReadDir(const std::string& path) {
  Handle h(CreateFileW(SysPath(path).c_str(), FILE_LIST_DIRECTORY,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return LastError("open", path);
  std::vector<DirEntry> entries;
  std::vector<LONGLONG> buf((64 << 10) / sizeof(LONGLONG));  // the entries' alignment
  const DWORD size = static_cast<DWORD>(buf.size() * sizeof(LONGLONG));
  for (bool first = true;; first = false) {
    if (!GetFileInformationByHandleEx(h.get(), FileFullDirectoryInfo, buf.data(), size)) {
      DWORD code = GetLastError();
      // Only a drive's root folder can be empty of even "." and "..": the
      // first query then finds no file at all.
      if (code == ERROR_NO_MORE_FILES || (first && code == ERROR_FILE_NOT_FOUND)) break;
      // A file, opened as a folder, has no entries to list.
      if (first && code == ERROR_INVALID_PARAMETER) code = ERROR_DIRECTORY;
      return SysError("readdir", path, code);
    }
    const char* at = reinterpret_cast<const char*>(buf.data());
    for (;;) {
      const auto& entry = *reinterpret_cast<const FILE_FULL_DIR_INFO*>(at);
      std::wstring_view name(entry.FileName, entry.FileNameLength / sizeof(WCHAR));
      if (name != L"." && name != L"..") {
        std::string narrow = Narrow(name);
        FileInfo::Kind kind = EntryKind(entry.FileAttributes, path, narrow);
        entries.push_back({std::move(narrow), kind});
      }
      if (entry.NextEntryOffset == 0) break;
      at += entry.NextEntryOffset;
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Status native::Mkdir(const std::string& path, unsigned) {
  if (CreateDirectoryW(SysPath(path).c_str(), nullptr)) return std::nullopt;
  return LastError("mkdir", path);
}

Error native::NotAFolder(const std::string& path) {
  return SysError("mkdir", path, ERROR_ALREADY_EXISTS);
}

Status Symlink(const std::string& target, const std::string& link) {
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  // Windows keeps file and folder links apart and must be told which.
  if (IsFolder(IsAbsolute(target) ? target : Join(Dir(link), target))) {
    flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  }
  // The stored target is resolved by the system, which wants backslashes.
  std::wstring stored = Widen(FromSlash(target));
  if (!CreateSymbolicLinkW(SysPath(link).c_str(), stored.c_str(), flags)) {
    Error err = LastLinkError("symlink", target, link);
    // Without Developer Mode the flag above does nothing for a normal user.
    err.linkNotPermitted = GetLastError() == ERROR_PRIVILEGE_NOT_HELD;
    return err;
  }
  return std::nullopt;
}

namespace {

// The symbolic-link form of the reparse data (ntifs.h, which user-mode
// headers lack).
struct SymlinkReparse {
  DWORD tag;
  WORD length, reserved;
  WORD substituteOffset, substituteLength, printOffset, printLength;
  ULONG flags;
  WCHAR path[1];
};

}  // namespace

Result<std::string> ReadLink(const std::string& path) {
  Handle h = OpenAttributes(SysPath(path), FILE_FLAG_OPEN_REPARSE_POINT);
  std::vector<char> buf(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD n = 0;
  if (!h || !DeviceIoControl(h.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(),
                             static_cast<DWORD>(buf.size()), &n, nullptr)) {
    return LastError("readlink", path);
  }
  auto* data = reinterpret_cast<const SymlinkReparse*>(buf.data());
  if (n < offsetof(SymlinkReparse, path) || data->tag != IO_REPARSE_TAG_SYMLINK) {
    return SysError("readlink", path, ERROR_NOT_A_REPARSE_POINT);
  }
  std::size_t begin = offsetof(SymlinkReparse, path) + data->printOffset;
  if (begin + data->printLength > n) return SysError("readlink", path, ERROR_INVALID_DATA);
  std::wstring target(data->printLength / sizeof(WCHAR), L'\0');
  std::memcpy(target.data(), buf.data() + begin, data->printLength);
  return Narrow(target);
}

Status Hardlink(const std::string& existing, const std::string& link) {
  if (!CreateHardLinkW(SysPath(link).c_str(), SysPath(existing).c_str(), nullptr)) {
    return LastLinkError("link", existing, link);
  }
  return std::nullopt;
}

Status Rename(const std::string& from, const std::string& to) {
  std::wstring wideFrom = SysPath(from);
  std::wstring wideTo = SysPath(to);
  auto rename = [&]() -> DWORD {
    if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
    DWORD code = GetLastError();
    // Windows will not replace a read-only file; looked at only then, as
    // most renames go through.
    if (code != ERROR_ACCESS_DENIED ||
        !ClearAttributes(wideTo, FILE_ATTRIBUTE_READONLY, Of::filesOnly)) {
      return code;
    }
    if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
    return GetLastError();
  };
  // A scanner may hold a fresh file for a moment, and the application may
  // still be ending after it started the updater; a folder in the way denies
  // access for good.
  DWORD code = win32::Retrying(kRenameBudget, rename,
                               [&](DWORD code) { return win32::Transient(code, IsFolder(to)); });
  if (code) return SysError("rename", from, to, code);
  return std::nullopt;
}

Status MakeWritable(const std::string& path) {
  std::wstring wide = SysPath(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError("chmod", path);
  if (!(attributes & FILE_ATTRIBUTE_READONLY)) return std::nullopt;
  if (!ClearReadOnly(wide)) return LastError("chmod", path);
  return std::nullopt;
}

namespace {

// 0 or the system's error code, as it stays after the retries.
DWORD RemoveAs(const std::wstring& wide, bool folder) {
  auto remove = [&]() -> DWORD {
    if (folder ? RemoveDirectoryW(wide.c_str()) : DeleteFileW(wide.c_str())) return 0;
    DWORD code = GetLastError();
    // Windows refuses to delete a read-only file.
    if (code != ERROR_ACCESS_DENIED || !ClearReadOnly(wide)) return code;
    if (folder ? RemoveDirectoryW(wide.c_str()) : DeleteFileW(wide.c_str())) return 0;
    return GetLastError();
  };
  // Briefly: what a scanner holds is usually let go at once.
  return win32::Retrying(kRemoveBudget, remove,
                         [&](DWORD code) { return win32::Transient(code, folder); });
}

}  // namespace

Status Remove(const std::string& path) {
  std::wstring wide = SysPath(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError("remove", path);
  // A folder link or junction carries the folder attribute and is removed as
  // a folder, which removes the link and never its target.
  DWORD code = RemoveAs(wide, attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (code) return SysError("remove", path, code);
  return std::nullopt;
}

Result<bool> RemoveFolder(const std::string& path) {
  DWORD code = RemoveAs(SysPath(path), true);
  if (code == ERROR_DIR_NOT_EMPTY) return false;
  if (code) return SysError("remove", path, code);
  return true;
}

const std::wstring& win32::LongWorkingDir() { return longWorkingDir; }

Result<std::string> CurrentDir() {
  if (!longWorkingDir.empty()) return Narrow(longWorkingDir);
  std::wstring dir = win32::GrowingBuffer(
      [](wchar_t* buf, DWORD size) { return GetCurrentDirectoryW(size, buf); });
  if (dir.empty()) return LastError("getwd", ".");
  return Narrow(dir);
}

// GetFullPathNameW knows the forms a path may take: drive-relative ("C:x"),
// rooted on the current drive ("\x"), UNC.
Result<std::string> FullPath(const std::string& path) {
  std::wstring full = win32::AbsolutePath(Widen(path));
  if (full.empty()) return LastError("getfullpath", path);
  return Clean(Narrow(full));
}

// The final path of a handle names the file itself, whatever spelling
// opened it: links and junctions followed, long names, "\\?\" forms undone.
namespace {

// The name of the open file h below its volume's root, put below the drive
// (or the UNC server and share) that path's full form starts with; empty
// when it cannot be read.
std::wstring VolumeName(HANDLE h, const std::string& path) {
  std::vector<char> buf(sizeof(FILE_NAME_INFO) + 65536 * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buf.data());
  if (!GetFileInformationByHandleEx(h, FileNameInfo, info, static_cast<DWORD>(buf.size()))) {
    return {};
  }
  std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
  std::wstring full = win32::Unprefixed(SysPath(path));
  if (full.starts_with(LR"(\)")) return L"\\" + name.substr(name.starts_with(L"\\") ? 2 : 1);
  if (full.size() < 2 || full[1] != L':') return {};
  return full.substr(0, 2) + name;
}

// What the open handle h of path names, every link followed.
Result<std::string> FinalPath(HANDLE h, const std::string& path) {
  std::wstring real = win32::GrowingBuffer([&](wchar_t* buf, DWORD size) {
    return GetFinalPathNameByHandleW(h, buf, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
  // Wine answers ERROR_MORE_DATA for a final path longer than MAX_PATH,
  // whatever the buffer (Windows reports the size it needs). The handle's
  // name on its volume, below the drive of the full path, is the same name.
  if (real.empty() && GetLastError() == ERROR_MORE_DATA) real = VolumeName(h, path);
  if (real.empty()) return LastError("realpath", path);
  return Narrow(win32::Unprefixed(real));
}

}  // namespace

Result<std::string> RealPath(const std::string& path) {
  Handle h = OpenAttributes(SysPath(path));
  if (!h) return LastError("realpath", path);
  return FinalPath(h.get(), path);
}

// One handle answers both: whether it is a folder, and what it names. No
// listing or attribute tells every link apart (Wine shows a Unix link as a
// plain folder), the handle's final path does.
Result<std::optional<std::string>> RealFolder(const std::string& path, std::string_view) {
  Handle h = OpenAttributes(SysPath(path));
  FILE_BASIC_INFO basic{};
  if (!h || !GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic) ||
      !(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::optional<std::string>();
  }
  auto real = FinalPath(h.get(), path);
  if (!real) return real.error();
  return std::optional<std::string>(std::move(*real));
}

// SetCurrentDirectoryW refuses a folder longer than kMaxCurrentDir, "\\?\"
// prefix or not, and where long paths are enabled it takes one but
// CreateProcessW then fails. So such a folder is kept here as the working
// directory, and the system's current directory becomes its short (8.3)
// name when the volume has one that fits, so that children start in it too;
// otherwise the system's current directory stays as it was.
Status ChangeDir(const std::string& path) {
  auto full = FullPath(path);
  if (!full) return full.error();
  std::wstring wide = Widen(*full);
  if (wide.size() <= win32::kMaxCurrentDir) {
    if (!SetCurrentDirectoryW(wide.c_str())) return LastError("chdir", path);
    longWorkingDir.clear();
    return std::nullopt;
  }
  auto info = Stat(*full);
  if (!info) return SysError("chdir", path, GetLastError());
  if (info->kind != FileInfo::Kind::directory) return SysError("chdir", path, ERROR_DIRECTORY);
  std::wstring prefixed = SysPath(*full);
  std::wstring shortName = win32::Unprefixed(win32::GrowingBuffer(
      [&](wchar_t* buf, DWORD size) { return GetShortPathNameW(prefixed.c_str(), buf, size); }));
  if (!shortName.empty() && shortName.size() <= win32::kMaxCurrentDir) {
    (void)SetCurrentDirectoryW(shortName.c_str());
  }
  longWorkingDir = wide;
  return std::nullopt;
}

Result<std::string> TempDir() {
  std::wstring dir =
      win32::GrowingBuffer([](wchar_t* buf, DWORD size) { return GetTempPathW(size, buf); });
  if (dir.empty()) return LastError("gettemppath", "");
  // GetTempPathW ends the folder with a separator; the rest of the code does not.
  if (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();
  return Narrow(dir);
}

}  // namespace platform
