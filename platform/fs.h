#pragma once
// The file system, behind one small set of free functions. Paths are UTF-8;
// relative ones are resolved against the working directory. Every failure is
// an Error reading "op path: reason" with the system's own reason (for two
// paths: "op old new: reason").

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace platform {

struct FileInfo {
  enum class Kind { file, directory, symlink, other };
  Kind kind = Kind::other;
  std::uint64_t size = 0;
  bool readOnly = false;  // no write permission for the owner / the read-only attribute
  unsigned mode = 0;      // POSIX: the permission bits (07777); Windows: 0, see readOnly
};

// Information on path, following a symbolic link at the end of it.
Result<FileInfo> Stat(const std::string& path);
// Information on path itself: a symbolic link (a junction too) is reported as one.
Result<FileInfo> Lstat(const std::string& path);

// An open file. Move-only; closed when it goes out of scope. Reads and writes
// of one File are not synchronised, except ReadAt, which may be called from
// several threads at once.
class File {
 public:
  File() = default;
  File(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool isOpen() const { return handle_ != -1; }
  const std::string& path() const { return path_; }

  // Up to buf.size() bytes from the current position; 0 at the end.
  [[nodiscard]] Result<std::size_t> Read(std::span<char> buf);
  // Up to buf.size() bytes from offset, without moving the position; fewer
  // only at the end of the file.
  [[nodiscard]] Result<std::size_t> ReadAt(std::span<char> buf, std::uint64_t offset);
  // All of data, or an error.
  [[nodiscard]] Status Write(std::span<const char> data);
  // As if n zero bytes were written: the file grows to cover them and the
  // position moves past them, but where the system can they take no space on
  // disk (a hole). On Windows a gap of 64 KiB or more marks the file sparse
  // first, where the volume allows it.
  [[nodiscard]] Status WriteHole(std::uint64_t n);
  [[nodiscard]] Result<std::uint64_t> Size();
  // Closes now and reports what the system says; the destructor ignores it.
  [[nodiscard]] Status Close();

 private:
  std::intptr_t handle_ = -1;  // a file descriptor or a HANDLE
  std::string path_;
  std::uint64_t position_ = 0;  // Windows: where Read goes on
};

[[nodiscard]] Result<File> OpenRead(const std::string& path);
// Like OpenRead, and nobody may write the file while it is open: on Windows
// the open fails while a writer has it, and later writers are refused. POSIX
// has no such lock: the same as OpenRead.
[[nodiscard]] Result<File> OpenReadDenyWrite(const std::string& path);

// Creates path, or truncates it when it exists (a read-only file too), for
// writing. Of mode only owner write (0200) matters on Windows: without it the
// file ends up read-only; on POSIX the file gets mode less the umask. The
// handle may write either way.
[[nodiscard]] Result<File> Create(const std::string& path, unsigned mode);

[[nodiscard]] Result<std::string> ReadFile(const std::string& path);
// Appends what path holds to data, as far as it can be read: after a failed
// read, data keeps what came before it.
[[nodiscard]] Status ReadInto(const std::string& path, std::string& data);
[[nodiscard]] Status WriteFile(const std::string& path, std::string_view data, unsigned mode);

// One name in a directory, with its kind as Lstat would report it.
struct DirEntry {
  std::string name;
  FileInfo::Kind kind = FileInfo::Kind::other;
};

// The entries of a directory, without "." and "..", sorted by name in byte
// order. The kinds come with the listing itself: no call per entry.
[[nodiscard]] Result<std::vector<DirEntry>> ReadDir(const std::string& path);
// The names alone.
[[nodiscard]] Result<std::vector<std::string>> ListDir(const std::string& path);

// Creates path and every missing parent. A folder that exists already, or that
// another process creates meanwhile, is success; a file in the way is not.
// mode applies on POSIX only.
[[nodiscard]] Status MkdirAll(const std::string& path, unsigned mode);

// A symbolic link at link pointing to target, stored as given. On Windows the
// link is a folder link when target, taken relative to link's folder, is an
// existing folder now.
[[nodiscard]] Status Symlink(const std::string& target, const std::string& link);
[[nodiscard]] Status Hardlink(const std::string& existing, const std::string& link);

// The target of the symbolic link at path, as it is stored ("\" as written
// on Windows). Fails for anything else, a junction included.
[[nodiscard]] Result<std::string> ReadLink(const std::string& path);

// Renames from to to, replacing a file at to, a read-only one too. On
// Windows a sharing violation or access denied (a scanner or indexer holding
// the file for a moment) is retried for about five seconds before it is
// returned.
[[nodiscard]] Status Rename(const std::string& from, const std::string& to);

// Clears the read-only attribute (Windows) or adds owner write (POSIX).
[[nodiscard]] Status MakeWritable(const std::string& path);

// Removes a file (a read-only one too), a link itself, or an empty folder.
[[nodiscard]] Status Remove(const std::string& path);

// Removes the folder path (a real one, not a link to one) if it is empty,
// as Remove does; false, with no error made, when it holds entries.
[[nodiscard]] Result<bool> RemoveFolder(const std::string& path);

// Removes path and everything below it. Links and junctions are removed
// themselves, never followed. A missing path is success.
[[nodiscard]] Status RemoveAll(const std::string& path);

// Paths that match pattern: its folder part taken literally, its last element
// matched against each name in that folder (see Match). Sorted; empty when
// nothing matches, the folder cannot be read, or the pattern is malformed.
std::vector<std::string> Glob(const std::string& pattern);

// Whether name matches pattern: "*" any run of characters, "?" one
// character, "[abc]", "[a-z]" and "[^a-z]" one character of (or not of) a set.
// Case-sensitive, byte by byte. Empty when the pattern is malformed.
std::optional<bool> Match(std::string_view pattern, std::string_view name);

// The working directory, and changing it.
[[nodiscard]] Result<std::string> CurrentDir();
[[nodiscard]] Status ChangeDir(const std::string& path);

// path made absolute against the working directory and cleaned, by its text
// alone: links are not followed, and the file need not exist.
[[nodiscard]] Result<std::string> FullPath(const std::string& path);

// What path resolves to, read from an open handle: absolute, every link
// followed, each element as the system stores it (on Windows the long name,
// not an 8.3 alias, and the stored case). The path must exist.
[[nodiscard]] Result<std::string> RealPath(const std::string& path);

// What the folder at path resolves to, as RealPath says it; nothing when
// path is no folder nor a link to one. parentReal is what path's parent
// resolves to (RealPath of it), which a folder that is no link is below.
[[nodiscard]] Result<std::optional<std::string>> RealFolder(const std::string& path,
                                                            std::string_view parentReal);

// The folder for temporary files.
[[nodiscard]] Result<std::string> TempDir();

}  // namespace platform
