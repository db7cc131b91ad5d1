// Test helper, preloaded into the updater (LD_PRELOAD): counts the calls that
// change files, logs each with the path it acts on, and kills the process
// with SIGKILL on entry to the Nth one, so that a test can stop the program
// at a chosen moment, before that change happens, the same in every run.
//
//   KILLPOINT_AT=N     kill on the Nth counted call (unset or 0: never)
//   KILLPOINT_LOG=F    append "N op path..." per counted call to F, separated
//                      by tabs; paths are made absolute with the working
//                      directory
//
// Counted: open for writing, write, mkdir, rename, unlink, rmdir, symlink,
// link, chmod. Sleeps return at once: the second stage's wait for the first
// stage to end only slows a test that runs the second stage alone. Programs
// the updater starts are not preloaded.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<long> calls = 0;
long killAt = 0;
int logFd = -1;

__attribute__((constructor)) void Start() {
  if (const char* at = std::getenv("KILLPOINT_AT")) killAt = std::atol(at);
  if (const char* log = std::getenv("KILLPOINT_LOG")) {
    logFd =
        static_cast<int>(::syscall(SYS_open, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  }
  ::unsetenv("LD_PRELOAD");
}

std::string Absolute(const char* path) {
  if (path[0] == '/') return path;
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

// The raw system call: the log's own writes are not counted.
void Log(const std::string& line) {
  if (logFd < 0) return;
  ::syscall(SYS_write, logFd, line.data(), line.size());
}

void Count(const char* op, const char* path = nullptr, const char* path2 = nullptr) {
  long n = ++calls;
  std::string line = std::to_string(n) + "\t" + op;
  if (path) line += "\t" + Absolute(path);
  if (path2) line += "\t" + Absolute(path2);
  if (n == killAt) line += "\tKILLED";
  Log(line + "\n");
  if (n == killAt) ::kill(::getpid(), SIGKILL);
}

template <class F>
F Real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  // The null device, for a started program's standard streams, is no file.
  bool changes = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC));
  if (changes && std::strcmp(path, "/dev/null") != 0) Count("open", path);
  static auto real = Real<int (*)(const char*, int, ...)>("open");
  return real(path, flags, mode);
}

ssize_t write(int fd, const void* data, size_t size) {
  // Standard error carries the log lines: not a change of a file.
  if (fd > 2) Count("write");
  static auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  return real(fd, data, size);
}

int mkdir(const char* path, mode_t mode) {
  Count("mkdir", path);
  static auto real = Real<int (*)(const char*, mode_t)>("mkdir");
  return real(path, mode);
}

int rename(const char* from, const char* to) {
  Count("rename", from, to);
  static auto real = Real<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}

int unlink(const char* path) {
  Count("unlink", path);
  static auto real = Real<int (*)(const char*)>("unlink");
  return real(path);
}

int rmdir(const char* path) {
  Count("rmdir", path);
  static auto real = Real<int (*)(const char*)>("rmdir");
  return real(path);
}

int symlink(const char* target, const char* link) {
  Count("symlink", link);
  static auto real = Real<int (*)(const char*, const char*)>("symlink");
  return real(target, link);
}

int link(const char* existing, const char* link) {
  Count("link", existing, link);
  static auto real = Real<int (*)(const char*, const char*)>("link");
  return real(existing, link);
}

int nanosleep(const struct timespec*, struct timespec* left) {
  if (left) *left = timespec{};
  return 0;
}

int chmod(const char* path, mode_t mode) {
  Count("chmod", path);
  static auto real = Real<int (*)(const char*, mode_t)>("chmod");
  return real(path, mode);
}

}  // extern "C"
