// Test helper: "rawstart PROGRAM LINE" starts PROGRAM with LINE as its whole
// command line, exactly as given (empty, blanks only, anything no argument
// list quotes to), waits for it and ends with its exit status. The child
// shares this process's standard streams. In LINE, "\uXXXX" stands for the one
// UTF-16 unit XXXX (hex), so that a line can hold what no UTF-8 text can: an
// unpaired surrogate.

#include <string>
#include <string_view>

#include "platform/cmdline.h"
#include "platform/process.h"
#include "platform/win32.h"

namespace {

std::wstring Unescape(std::string_view line) {
  std::wstring out;
  for (std::size_t i = 0; i < line.size();) {
    if (line.substr(i, 2) == "\\u" && i + 6 <= line.size()) {
      out += static_cast<wchar_t>(std::stoul(std::string(line.substr(i + 2, 4)), nullptr, 16));
      i += 6;
      continue;
    }
    std::size_t next = line.find("\\u", i + 1);
    if (next == std::string_view::npos) next = line.size();
    out += platform::win32::Widen(line.substr(i, next - i));
    i = next;
  }
  return out;
}

}  // namespace

int main() {
  auto args = platform::SplitCommandLine(platform::CommandLine().value());
  if (args.size() != 3) return 120;
  std::wstring program = platform::win32::Widen(args[1]);
  std::wstring line = Unescape(args[2]);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &si, &pi)) {
    return 121;
  }
  platform::win32::Handle process(pi.hProcess), thread(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 122;
  GetExitCodeProcess(pi.hProcess, &status);
  return static_cast<int>(status);
}
