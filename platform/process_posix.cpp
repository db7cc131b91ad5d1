// The running process and process start on POSIX systems.

#include <fcntl.h>
#include <signal.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <cwctype>
#include <iterator>

#include "base/utf8.h"
#include "platform/cmdline.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace platform {

void LoadSystemLibrariesOnly() {}

Result<std::string> ExecutablePath() {
  // readlink writes no terminator and silently cuts a long target. So a result that fills all 4096
  // bytes is reported as ENAMETOOLONG instead of being returned cut short.
  std::string path(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0 || static_cast<std::size_t>(n) == path.size()) {
    return PathError("readlink", "/proc/self/exe", std::strerror(n < 0 ? errno : ENAMETOOLONG));
  }
  path.resize(static_cast<std::size_t>(n));
  return path;
}

Result<std::string> CommandLine() {
  auto raw = ReadFile("/proc/self/cmdline");
  // An unreadable /proc/self/cmdline yields an empty command line, not an error.
  if (!raw) return std::string();
  std::vector<std::string> args;
  // Each argument ends in a NUL, so "a\0b c\0" gives "a" and then "b c". A last piece with no NUL
  // runs to the end.
  for (std::size_t i = 0; i < raw->size();) {
    std::size_t end = raw->find('\0', i);
    if (end == std::string::npos) end = raw->size();
    args.emplace_back(raw->substr(i, end - i));
    i = end + 1;
  }
  return QuoteCommandLine(args);
}

namespace {

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(const char* program, char* const argv[], int reportFd) {
  // Standard input, output and error become /dev/null. When it cannot be opened, they stay as
  // inherited.
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
  }
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != reportFd) ::close(fd);
  }
  ::execv(program, argv);
  // Reached only when execv fails: its errno goes through the pipe, and the child exits with 127.
  int code = errno;
  (void)!::write(reportFd, &code, sizeof code);
  ::_exit(127);
}

}  // namespace

Status Start(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // The child reports a failed exec through a pipe that exec closes.
  int report[2];
  // O_CLOEXEC closes both ends in the child on a successful exec, and the parent's read sees that
  // as end of file.
  if (::pipe2(report, O_CLOEXEC) != 0) return PathError("fork/exec", program, std::strerror(errno));
  pid_t pid = ::fork();
  if (pid == 0) ExecChild(program.c_str(), argv.data(), report[1]);
  int forkError = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return PathError("fork/exec", program, std::strerror(forkError));
  }
  int code = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &code, sizeof code);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  // End of file means exec succeeded, and the child is left running without being waited for. A
  // read error is reported the same way.
  if (n <= 0) return std::nullopt;
  ::waitpid(pid, nullptr, 0);
  return PathError("fork/exec", program, std::strerror(code));
}

bool StderrIsTerminal() { return ::isatty(2) == 1; }

void WriteStderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

namespace {

constexpr int kConsoleSignals[] = {SIGINT, SIGQUIT, SIGHUP};
struct sigaction before[std::size(kConsoleSignals)];
bool left = false;

}  // namespace

void LeaveConsole() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (std::size_t i = 0; i < std::size(kConsoleSignals); ++i) {
    sigaction(kConsoleSignals[i], &ignore, &before[i]);
  }
  left = true;
}

// Ignored signals stay ignored across exec: restored before a start.
void ReturnToConsole() {
  // Without an earlier LeaveConsole, before holds no actions to restore.
  if (!left) return;
  for (std::size_t i = 0; i < std::size(kConsoleSignals); ++i) {
    sigaction(kConsoleSignals[i], &before[i], nullptr);
  }
  left = false;
}

void Exit(int status) { ::_exit(status); }

std::tm LocalTime() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  if (!localtime_r(&now, &t)) return std::tm{};
  return t;
}

std::string_view OsName() {
  // Computed once: uname's sysname in lower case ("Linux" gives "linux"), or "posix" when uname
  // fails.
  static const std::string name = [] {
    struct utsname u;
    std::string s = ::uname(&u) == 0 ? u.sysname : "posix";
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }();
  return name;
}

}  // namespace platform
