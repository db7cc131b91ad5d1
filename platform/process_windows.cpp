// The running process and process start on Windows.

#include <algorithm>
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
  return Narrow(path);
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

  std::wstring application = SysPath(*resolved);
  std::wstring line = Widen(QuoteCommandLine(args));  // CreateProcessW may write to it
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                      EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                      &startup.StartupInfo, &process)) {
    return fail(GetLastError());
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return std::nullopt;
}

// WriteFile, not WriteConsoleW: the bytes go out as they are, to a console,
// a pipe or a file alike.
bool StderrIsTerminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void WriteStderr(std::string_view text) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    if (!::WriteFile(err, text.data(), want, &n, nullptr) || n == 0) return;
    text.remove_prefix(n);
  }
}

void Exit(int status) { ExitProcess(static_cast<UINT>(status)); }

namespace {

// LCMapStringEx rather than CharLowerBuffW, which would import user32.dll.
std::string LowerValid(std::string_view text) {
  std::wstring wide = Widen(text);
  if (wide.empty()) return {};
  int size = static_cast<int>(wide.size());
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), size, wide.data(), size,
                nullptr, nullptr, 0);
  return Narrow(wide);
}

}  // namespace

std::string ToLower(std::string_view text) {
  // Bytes that are not UTF-8 stay as they are; the runs between them are
  // lowered by the system.
  std::string out;
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto [c, n] = DecodeUtf8(text.substr(i));
    if (n == 1 && c >= 0x80) {
      out += LowerValid(text.substr(run, i - run));
      out += text[i];
      run = i + 1;
    }
    i += n;
  }
  out += LowerValid(text.substr(run));
  return out;
}

std::string_view OsName() { return "windows"; }

}  // namespace platform
