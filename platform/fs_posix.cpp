// The file system on POSIX systems.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/fs.h"
#include "platform/fs_native.h"
#include "platform/path.h"

namespace platform {

namespace {

// Turns a system error code into "op path: reason" using strerror's text. The code defaults to
// errno as it is on entry, so a caller that makes another system call first has to save the code
// and pass it, as Remove does. Only ENOENT sets missing, which RemoveAll reads to treat an absent
// path as success.
Error SysError(std::string_view op, std::string_view path, int code = errno) {
  Error err = PathError(op, path, std::strerror(code));
  err.missing = code == ENOENT;
  return err;
}

// readOnly looks at the owner write bit alone, and mode keeps the special bits along with the
// permissions: st_mode 0100644 gives mode 0644 and readOnly false. symlink can only come from
// lstat or fstatat without following.
FileInfo ToInfo(const struct stat& st) {
  FileInfo info;
  info.kind = S_ISREG(st.st_mode)   ? FileInfo::Kind::file
              : S_ISDIR(st.st_mode) ? FileInfo::Kind::directory
              : S_ISLNK(st.st_mode) ? FileInfo::Kind::symlink
                                    : FileInfo::Kind::other;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.readOnly = (st.st_mode & S_IWUSR) == 0;
  info.mode = st.st_mode & 07777;
  return info;
}

// The handle holds a plain int descriptor, so narrowing it back is exact.
int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

// Read once: umask() can only be read by setting it, which races with other
// threads creating files.
mode_t Umask() {
  // A static local is initialised once even under concurrent first calls, and the value is kept
  // for the life of the process: a later umask() change elsewhere is not seen by Create.
  static const mode_t mask = [] {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return mask;
}

}  // namespace

Result<FileInfo> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return SysError("stat", path);
  return ToInfo(st);
}

Result<FileInfo> Lstat(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return SysError("lstat", path);
  return ToInfo(st);
}

void native::Close(std::intptr_t handle) { ::close(Fd(handle)); }

// A short read is returned as it is; only EINTR is retried, so a signal does not surface as an
// error.
Result<std::size_t> File::Read(std::span<char> buf) {
  for (;;) {
    ssize_t n = ::read(Fd(handle_), buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return SysError("read", path_);
  }
}

// pread may return fewer bytes than asked, so this loops until the span is full or pread returns
// 0. pread leaves the descriptor's offset alone, which is why concurrent ReadAt calls and Read do
// not disturb each other. Example: for a 10-byte file, an 8-byte buffer at offset 6 gets 4 bytes,
// then 0, and returns 4.
Result<std::size_t> File::ReadAt(std::span<char> buf, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < buf.size()) {
    ssize_t n = ::pread(Fd(handle_), buf.data() + done, buf.size() - done,
                        static_cast<off_t>(offset + done));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("read", path_);
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Partial writes are continued by advancing the span past the n bytes written.
Status File::Write(std::span<const char> data) {
  while (!data.empty()) {
    ssize_t n = ::write(Fd(handle_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path_);
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// Extending by ftruncate leaves a hole on every file system that has them;
// the others store the zeros themselves.
Status File::WriteHole(std::uint64_t n) {
  if (n == 0) return std::nullopt;
  off_t at = ::lseek(Fd(handle_), 0, SEEK_CUR);
  if (at < 0) return SysError("seek", path_);
  std::uint64_t start = static_cast<std::uint64_t>(at);
  // start + n must fit in a signed 64-bit off_t. This is checked before adding: start = INT64_MAX
  // - 5 with n = 6 fails with EFBIG.
  if (n > static_cast<std::uint64_t>(INT64_MAX) - start) return SysError("seek", path_, EFBIG);
  auto end = static_cast<off_t>(start + n);
  struct stat st;
  if (::fstat(Fd(handle_), &st) != 0) return SysError("stat", path_);
  // The file only grows here. When it is already longer than end, ftruncate is skipped and only
  // the position moves.
  if (st.st_size < end && ::ftruncate(Fd(handle_), end) != 0) return SysError("truncate", path_);
  if (::lseek(Fd(handle_), end, SEEK_SET) < 0) return SysError("seek", path_);
  return std::nullopt;
}

Result<std::uint64_t> File::Size() {
  struct stat st;
  if (::fstat(Fd(handle_), &st) != 0) return SysError("stat", path_);
  return static_cast<std::uint64_t>(st.st_size);
}

Status File::Close() {
  // handle_ is reset before close, so the destructor never closes the descriptor a second time,
  // even when close fails. A second Close returns success.
  int fd = Fd(std::exchange(handle_, -1));
  if (fd != -1 && ::close(fd) != 0) return SysError("close", path_);
  return std::nullopt;
}

Result<File> OpenRead(const std::string& path) {
  // O_CLOEXEC keeps the descriptor out of child processes started by exec.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SysError("open", path);
  return File(fd, path);
}

Result<File> OpenReadDenyWrite(const std::string& path) { return OpenRead(path); }

Result<File> Create(const std::string& path, unsigned mode) {
  mode &= 07777;
  // Most files are new: made exclusively, they take their mode from open
  // itself, and the chmod below costs nothing.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd >= 0) return File(fd, path);
  // Any failure other than "exists" (a missing folder, no permission on the folder) is reported as
  // it is.
  if (errno != EEXIST) return SysError("open", path);
  auto open = [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode); };
  fd = open();
  if (fd < 0 && errno == EACCES) {
    // An earlier read-only file in the way: make it writable and try again.
    if (!MakeWritable(path)) fd = open();
    // MakeWritable or the retry may have left a different errno, so the report names the original
    // refusal.
    if (fd < 0) errno = EACCES;
  }
  if (fd < 0) return SysError("open", path);
  // The File is built before fchmod so that the descriptor is closed if chmod fails. Example: mode
  // 0666 with umask 022 gives 0644.
  File file(fd, path);
  // An existing file keeps its old mode through open; give it the new one.
  if (::fchmod(fd, mode & ~Umask()) != 0) return SysError("chmod", path);
  return file;
}

namespace {

// The kind from the listing where the file system gives it, else one look.
FileInfo::Kind EntryKind(int dir, const char* name, unsigned char type) {
  // DT_UNKNOWN falls through to fstatat relative to the open directory, without following links,
  // to match Lstat. Fifos, sockets and devices map to other, and so does a failed fstatat, so one
  // unreadable entry does not fail the listing.
  switch (type) {
    case DT_REG:
      return FileInfo::Kind::file;
    case DT_DIR:
      return FileInfo::Kind::directory;
    case DT_LNK:
      return FileInfo::Kind::symlink;
    case DT_UNKNOWN:
      break;
    default:
      return FileInfo::Kind::other;
  }
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FileInfo::Kind::other;
  return ToInfo(st).kind;
}

}  // namespace

// getdents64 on a descriptor of our own: opendir would add an fstat and
// read in smaller batches.
Result<std::vector<DirEntry>> ReadDir(const std::string& path) {
  // O_DIRECTORY makes a non-folder fail here, and wrapping fd in a File closes it on every return.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SysError("open", path);
  File dir(fd, path);
  std::vector<DirEntry> entries;
  std::vector<char> buf(64 << 10);
  for (;;) {
    // Each call fills buf with variable-length records, each d_reclen bytes long; 0 means the
    // directory is exhausted.
    ssize_t n = ::getdents64(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SysError("readdir", path);
    if (n == 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buf.data() + at);
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") {
        entries.push_back({std::string(name), EntryKind(fd, entry->d_name, entry->d_type)});
      }
      at += entry->d_reclen;
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Status native::Mkdir(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), mode & 07777) == 0) return std::nullopt;
  return SysError("mkdir", path);
}

// The error carries ENOTDIR's reason, and missing stays false.
Error native::NotAFolder(const std::string& path) { return SysError("mkdir", path, ENOTDIR); }

Status Symlink(const std::string& target, const std::string& link) {
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    return LinkError("symlink", target, link, std::strerror(errno));
  }
  return std::nullopt;
}

// readlink truncates silently and adds no terminator, so a result that fills the buffer may be cut
// short, and the buffer doubles. Example: a 300-byte target returns 256 into 256, then 300 into
// 512, and is kept.
Result<std::string> ReadLink(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return SysError("readlink", path);
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

Status Hardlink(const std::string& existing, const std::string& link) {
  if (::link(existing.c_str(), link.c_str()) != 0) {
    return LinkError("link", existing, link, std::strerror(errno));
  }
  return std::nullopt;
}

// rename replaces a file at to regardless of that file's permissions, since only the folder's
// write permission counts.
Status Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return LinkError("rename", from, to, std::strerror(errno));
  }
  return std::nullopt;
}

// stat and chmod follow links, so a link's target is changed. Only S_IWUSR is added; every other
// bit is kept.
Status MakeWritable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return SysError("chmod", path);
  if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) return SysError("chmod", path);
  return std::nullopt;
}

// unlink refuses a folder with EISDIR or EPERM, and then rmdir is tried. An ENOTDIR from rmdir
// means it was no folder, so unlink's code is kept; any other rmdir error, such as ENOTEMPTY, is
// reported instead.
Status Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return std::nullopt;
  int code = errno;
  if (code == EISDIR || code == EPERM) {
    if (::rmdir(path.c_str()) == 0) return std::nullopt;
    if (errno != ENOTDIR) code = errno;
  }
  return SysError("remove", path, code);
}

Result<bool> RemoveFolder(const std::string& path) {
  if (::rmdir(path.c_str()) == 0) return true;
  // POSIX allows either code for a folder that still holds entries.
  if (errno == ENOTEMPTY || errno == EEXIST) return false;
  return SysError("remove", path);
}

Result<std::string> CurrentDir() {
  // getcwd with a null buffer allocates the string itself, which free releases.
  std::unique_ptr<char, void (*)(void*)> dir(::getcwd(nullptr, 0), std::free);
  if (!dir) return SysError("getwd", ".");
  return std::string(dir.get());
}

Result<std::string> FullPath(const std::string& path) {
  if (path.starts_with('/')) return Clean(path);
  auto dir = CurrentDir();
  if (!dir) return dir.error();
  return Join(*dir, path);
}

// The kernel names an open file in /proc in one step; realpath() would read
// each element of the path as a possible link, which costs a deep path its
// depth again and again.
Result<std::string> RealPath(const std::string& path) {
  // O_PATH needs no read permission, so an unreadable file still resolves. When /proc gives no
  // absolute answer that fits in buf, realpath walks the path instead.
  int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return SysError("realpath", path);
  char buf[PATH_MAX];
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(proc.c_str(), buf, sizeof buf);
  ::close(fd);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buf && buf[0] == '/') {
    return std::string(buf, static_cast<std::size_t>(n));
  }
  std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
  if (!real) return SysError("realpath", path);
  return std::string(real.get());
}

// A folder that is no link resolves to its parent's real path joined with
// its name: one lstat. Only a link is resolved by the system.
Result<std::optional<std::string>> RealFolder(const std::string& path,
                                              std::string_view parentReal) {
  struct stat st;
  // A failed lstat means "no folder" here rather than an error. Example: "a/b", a plain folder
  // under parentReal "/home/u", gives "/home/u/b".
  if (::lstat(path.c_str(), &st) != 0) return std::optional<std::string>();
  if (S_ISDIR(st.st_mode)) return std::optional<std::string>(Join(parentReal, Base(path)));
  // A link counts only if its target, followed by stat, is a folder.
  if (!S_ISLNK(st.st_mode) || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::optional<std::string>();
  }
  auto real = RealPath(path);
  if (!real) return real.error();
  return std::optional<std::string>(std::move(*real));
}

Status ChangeDir(const std::string& path) {
  // The working directory is process-wide, so relative paths in every thread change with it.
  if (::chdir(path.c_str()) != 0) return SysError("chdir", path);
  return std::nullopt;
}

Result<std::string> TempDir() {
  // An empty TMPDIR counts as unset; whether the folder exists is not checked.
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp");
}

}  // namespace platform
