// The running process and process start on Windows.

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/utf8.h"
#include "platform/cmdline.h"
#include "platform/process.h"
#include "platform/win32.h"

namespace platform {

using win32::Handle;
using win32::Narrow;
using win32::SysPath;
using win32::Widen;

void LoadSystemLibrariesOnly() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

Result<std::string> ExecutablePath() {
  std::wstring path = win32::GrowingBuffer(
      [](wchar_t* buf, DWORD size) { return GetModuleFileNameW(nullptr, buf, size); });
  if (path.empty()) {
    DWORD code = GetLastError();
    return Error{"GetModuleFileNameW: " + win32::ErrorText(code)};
  }
  // A program started by its "\\?\" name may be told that name; the paths
  // made from it get the prefix again where they need it.
  return Narrow(win32::Unprefixed(path));
}

Result<std::string> CommandLine() {
  std::wstring_view line = GetCommandLineW();
  for (std::size_t i = 0; i < line.size(); ++i) {
    bool high = line[i] >= 0xD800 && line[i] <= 0xDBFF;
    bool low = line[i] >= 0xDC00 && line[i] <= 0xDFFF;
    if (low || (high && (i + 1 == line.size() || line[i + 1] < 0xDC00 || line[i + 1] > 0xDFFF))) {
      return Error{"Read the command line: it is not UTF-16 (an unpaired surrogate at character " +
                   std::to_string(i) + ")"};
    }
    if (high) ++i;
  }
  return Narrow(line);
}

namespace {

using namespace std::chrono_literals;
constexpr auto kStartBudget = 3s;

std::string PathExt() {
  return Narrow(win32::GrowingBuffer(
      [](wchar_t* buf, DWORD size) { return GetEnvironmentVariableW(L"PATHEXT", buf, size); }));
}

// A handle to the null device that children may inherit.
Handle OpenNull() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                            nullptr));
}

// A PROC_THREAD_ATTRIBUTE_HANDLE_LIST that names exactly one handle.
class HandleList {
 public:
  explicit HandleList(HANDLE handle) : handle_(handle) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buf_.resize(size);
    auto* list = get();
    initialized_ = InitializeProcThreadAttributeList(list, 1, 0, &size);
    ok_ = initialized_ && UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                    &handle_, sizeof handle_, nullptr, nullptr);
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList() {
    if (initialized_) DeleteProcThreadAttributeList(get());
  }

  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data());
  }

 private:
  HANDLE handle_;  // UpdateProcThreadAttribute keeps a pointer to it
  std::vector<char> buf_;
  bool initialized_ = false;
  bool ok_ = false;
};

}  // namespace

Status Start(const std::string& program, const std::vector<std::string>& args) {
  auto fail = [&](DWORD code) { return win32::SysError("fork/exec", program, code); };
  auto resolved = ResolveProgram(program, PathExt());
  if (!resolved) return fail(ERROR_FILE_NOT_FOUND);
  // CreateProcessW runs a batch file through cmd.exe, which splits and
  // expands a command line by rules of its own.
  if (IsBatchFile(*resolved)) {
    if (auto why = BatchRefusal(args)) return PathError("fork/exec", *resolved, *why);
  }
  Handle null = OpenNull();
  if (!null) return fail(GetLastError());
  HandleList handles(null.get());
  if (!handles.ok()) return fail(GetLastError());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null.get();
  startup.StartupInfo.hStdOutput = null.get();
  startup.StartupInfo.hStdError = null.get();
  startup.lpAttributeList = handles.get();

  // The "\\?\" form of a long name: lpApplicationName takes it at any
  // length. The current directory is inherited: ChangeDir keeps it short
  // enough for CreateProcessW.
  std::wstring application = SysPath(*resolved);
  const std::wstring line = Widen(QuoteCommandLine(args));
  PROCESS_INFORMATION process{};
  // A scanner holds a freshly written program for a moment (32, or 5).
  DWORD code = win32::Retrying(
      kStartBudget,
      [&]() -> DWORD {
        std::wstring writable = line;  // CreateProcessW may write to it
        if (CreateProcessW(application.c_str(), writable.data(), nullptr, nullptr, TRUE,
                           EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, nullptr,
                           nullptr, &startup.StartupInfo, &process)) {
          return 0;
        }
        return GetLastError();
      },
      [](DWORD code) { return win32::Transient(code, false); });
  if (code) return fail(code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return std::nullopt;
}

bool StderrIsTerminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

namespace {

// A console draws bytes in its own code page, not as UTF-8: it is given
// the text as UTF-16 instead.
bool WriteToConsole(HANDLE console, std::string_view text) {
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) return false;
  std::wstring wide = Widen(text);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 14));
    if (!WriteConsoleW(console, rest.data(), want, &n, nullptr) || n == 0) break;
    rest.remove_prefix(n);
  }
  return true;
}

}  // namespace

// To a pipe or a file the bytes go out as they are.
void WriteStderr(std::string_view text) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  if (WriteToConsole(err, text)) return;
  while (!text.empty()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    if (!::WriteFile(err, text.data(), want, &n, nullptr) || n == 0) return;
    text.remove_prefix(n);
  }
}

namespace {

// The other processes in the console that LeaveConsole left: an open handle
// keeps a process id from being given to another process meanwhile.
std::vector<std::pair<DWORD, Handle>> consoleMates;

}  // namespace

void LeaveConsole() {
  std::vector<DWORD> ids(64);
  DWORD n = GetConsoleProcessList(ids.data(), static_cast<DWORD>(ids.size()));
  if (n == 0) return;  // no console
  if (n > ids.size()) {
    ids.resize(n);
    n = std::min<DWORD>(n, GetConsoleProcessList(ids.data(), n));
  }
  for (DWORD i = 0; i < n; ++i) {
    if (ids[i] == GetCurrentProcessId()) continue;
    Handle process(OpenProcess(SYNCHRONIZE, FALSE, ids[i]));
    if (process) consoleMates.emplace_back(ids[i], std::move(process));
  }
  FreeConsole();
}

void ReturnToConsole() {
  for (auto& [id, process] : consoleMates) {
    if (WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT && AttachConsole(id)) break;
  }
  consoleMates.clear();
}

void Exit(int status) { ExitProcess(static_cast<UINT>(status)); }

std::string_view OsName() { return "windows"; }

// GetLocalTime: the system's time zone, which no environment variable moves
// (the C runtime's localtime follows TZ).
std::tm LocalTime() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::tm t{};
  t.tm_year = now.wYear - 1900;
  t.tm_mon = now.wMonth - 1;
  t.tm_mday = now.wDay;
  t.tm_hour = now.wHour;
  t.tm_min = now.wMinute;
  t.tm_sec = now.wSecond;
  t.tm_wday = now.wDayOfWeek;
  return t;
}

}  // namespace platform
