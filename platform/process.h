#pragma once
// The running process and the processes it starts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace platform {

// Windows: lets the process load libraries from the system folder only, never
// from the application's folder (full of libraries delivered by updates).
// Called first thing. POSIX: nothing to do.
void LoadSystemLibrariesOnly();

// The full path of the running program file, as the system reports it.
[[nodiscard]] Result<std::string> ExecutablePath();

// The process's own command line as one string. Windows: as the system gives
// it, failing when it is not UTF-16 (an unpaired surrogate has no UTF-8
// form, so no argument holding one could be passed on unchanged). POSIX: the
// arguments, quoted by QuoteCommandLine.
[[nodiscard]] Result<std::string> CommandLine();

// Starts program with args (args[0] included) and does not wait for it. Its
// standard input, output and error are the null device and it inherits no
// other handle; it inherits the environment and the working directory.
// Windows: when program is missing or a folder, the names program + each
// extension of PATHEXT are tried (see ResolveProgram).
[[nodiscard]] Status Start(const std::string& program, const std::vector<std::string>& args);

// The program file that Start runs for program: program itself when it is a
// file, else program + the first extension of pathext (";"-separated; ".com;
// .exe;.bat;.cmd" when empty) that names a file. Empty when none does.
std::optional<std::string> ResolveProgram(const std::string& program, std::string_view pathext);

// Writes text to standard error at once, byte for byte.
void WriteStderr(std::string_view text);

// Whether standard error is a terminal (a console on Windows).
bool StderrIsTerminal();

// Ends the process with status at once: nothing is flushed or cleaned up.
[[noreturn]] void Exit(int status);

// The lower-case form of UTF-8 text by the Unicode mapping (the system's own
// on Windows).
std::string ToLower(std::string_view text);

// The name of this operating system ("windows", "linux", ...).
std::string_view OsName();

}  // namespace platform
