#include "fuzz/box.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "platform/path.h"

// The linker sends the program's calls of these to the __wrap_ versions
// (-Wl,--wrap=NAME); __real_NAME is the function itself.
extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_mkdir(const char* path, mode_t mode);
int __real_symlink(const char* target, const char* link);
int __real_link(const char* existing, const char* link);
int __real_rename(const char* from, const char* to);
int __real_unlink(const char* path);
int __real_rmdir(const char* path);
int __real_chmod(const char* path, mode_t mode);
}

namespace fuzz {

namespace {

std::atomic<int> armed = 0;
std::string root;      // absolute
std::string destReal;  // where dest lies, links resolved

std::string ParentOf(const std::string& p) {
  std::size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string NameOf(const std::string& p) {
  std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Where a call on path acts: its folder with every link resolved, joined
// with its last element. With follow, a link at the end is followed too, as
// open and chmod do (a dangling one included: open would create its target).
// Empty when the folder does not exist: then the call fails anyway.
std::string Where(const char* path, bool follow) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  for (int hops = 0; follow && hops < 40; ++hops) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char target[PATH_MAX];
    ssize_t n = ::readlink(p.c_str(), target, sizeof target - 1);
    if (n < 0) break;
    std::string t(target, static_cast<std::size_t>(n));
    p = t.starts_with('/') ? t : ParentOf(p) + "/" + t;
  }
  std::string name = NameOf(p);
  if (name == "." || name == ".." || name.empty()) {
    char real[PATH_MAX];
    return ::realpath(p.c_str(), real) ? std::string(real) : std::string();
  }
  char real[PATH_MAX];
  if (!::realpath(ParentOf(p).c_str(), real)) return {};
  std::string dir = real;
  return (dir == "/" ? "" : dir) + "/" + name;
}

void Check(const char* op, const char* path, bool follow) {
  if (armed.load() == 0) return;
  std::string where = Where(path, follow);
  if (where.empty() || where == destReal || where.starts_with(destReal + "/")) return;
  Fail(std::string("written outside the destination: ") + op + " " + path + " acts on " + where);
}

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) Fail("cannot list " + dir);
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  ::closedir(d);
  return names;
}

void ExpectListing(const std::string& dir, const std::set<std::string>& allowed) {
  for (const std::string& name : Listing(dir)) {
    if (!allowed.contains(name)) Fail("written outside the destination: " + dir + "/" + name);
  }
}

void RemoveRoot() {
  if (root.empty()) return;
  (void)platform::ChangeDir("/");
  (void)platform::RemoveAll(root);
}

}  // namespace

void Fail(const std::string& message) {
  std::fprintf(stderr, "\n==fuzz== %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

void Init() {
  auto tmp = platform::TempDir();
  if (!tmp) Fail(tmp.error().text());
  std::string pattern = platform::Join(*tmp, "updater-fuzz-XXXXXX");
  if (!::mkdtemp(pattern.data())) Fail("mkdtemp " + pattern);
  char real[PATH_MAX];
  if (!::realpath(pattern.c_str(), real)) Fail("realpath " + pattern);
  root = real;
  if (auto err = platform::MkdirAll(root + "/sentinel", 0755)) Fail(err->text());
  if (auto err = platform::ChangeDir(root + "/sentinel")) Fail(err->text());
  destReal = root + "/sentinel/" + kDest;
  std::atexit(RemoveRoot);
}

void BeginInput(bool destExists) {
  if (auto err = platform::MkdirAll(destExists ? kDest : platform::Dir(kDest), 0755)) {
    Fail(err->text());
  }
}

void EndInput() {
  ExpectListing(root, {"sentinel"});
  ExpectListing(root + "/sentinel", {"box"});
  ExpectListing(root + "/sentinel/box", {"dest"});
  // Read-only folders are not made by the unpacker, but a file's bits may
  // lack owner write; removal does not care.
  if (auto err = platform::RemoveAll("box")) Fail("cannot clean up: " + err->text());
}

Armed::Armed() { ++armed; }
Armed::~Armed() { --armed; }

platform::File MemoryFile(const std::uint8_t* data, std::size_t size) {
  int fd = ::memfd_create("input", MFD_CLOEXEC);
  if (fd < 0) Fail("memfd_create");
  for (std::size_t done = 0; done < size;) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) Fail("write to memfd");
    done += static_cast<std::size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) Fail("lseek");
  return platform::File(fd, "input");
}

}  // namespace fuzz

extern "C" {

// libFuzzer calls this once before the first input, in every target.
int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Init();
  return 0;
}

int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  if ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC))) {
    fuzz::Check("open", path, (flags & O_NOFOLLOW) == 0);
  }
  return __real_open(path, flags, mode);
}

int __wrap_mkdir(const char* path, mode_t mode) {
  fuzz::Check("mkdir", path, false);
  return __real_mkdir(path, mode);
}

int __wrap_symlink(const char* target, const char* link) {
  fuzz::Check("symlink", link, false);
  return __real_symlink(target, link);
}

// A hard link to a file outside would let a later write change that file.
int __wrap_link(const char* existing, const char* link) {
  fuzz::Check("link (target)", existing, false);
  fuzz::Check("link", link, false);
  return __real_link(existing, link);
}

int __wrap_rename(const char* from, const char* to) {
  fuzz::Check("rename (source)", from, false);
  fuzz::Check("rename", to, false);
  return __real_rename(from, to);
}

int __wrap_unlink(const char* path) {
  fuzz::Check("unlink", path, false);
  return __real_unlink(path);
}

int __wrap_rmdir(const char* path) {
  fuzz::Check("rmdir", path, false);
  return __real_rmdir(path);
}

int __wrap_chmod(const char* path, mode_t mode) {
  fuzz::Check("chmod", path, true);
  return __real_chmod(path, mode);
}

}  // extern "C"
