// The benchmark's on-access scanner, POSIX half: a file opened for writing
// costs 2 ms when it is closed, as a scanner that inspects each new file on
// its last close makes it cost. Linked only into unpack_bench_scanner, with
// -Wl,--wrap=open,--wrap=openat,--wrap=close: calls of the program's own
// code land here and reach the system through __real_*.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <thread>

extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_openat(int dir, const char* path, int flags, ...);
int __real_close(int fd);
int __wrap_open(const char* path, int flags, ...);
int __wrap_openat(int dir, const char* path, int flags, ...);
int __wrap_close(int fd);
}

namespace {

constexpr int kFds = 1 << 16;
std::atomic<bool> written[kFds];  // by descriptor: opened to write a file

bool Writes(int flags) { return (flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT); }

int Track(int fd, int flags) {
  if (fd >= 0 && fd < kFds && Writes(flags)) written[fd] = true;
  return fd;
}

// The mode argument exists only when the flags create a file.
mode_t ModeOf(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

int __wrap_open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  return Track(__real_open(path, flags, mode), flags);
}

int __wrap_openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  return Track(__real_openat(dir, path, flags, mode), flags);
}

int __wrap_close(int fd) {
  if (fd >= 0 && fd < kFds && written[fd].exchange(false)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return __real_close(fd);
}
