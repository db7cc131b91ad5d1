#pragma once
// The running process and the processes it starts.

#include <ctime>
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
// .exe;.bat;.cmd" when empty) that names a file. Only those four extensions
// count: CreateProcessW starts nothing else that PATHEXT may list (.vbs,
// .js, ...). Empty when none names a file.
std::optional<std::string> ResolveProgram(const std::string& program, std::string_view pathext);

// Whether path ends in .bat or .cmd (any letter case): Windows runs it
// through cmd.exe.
bool IsBatchFile(std::string_view path);

// Why args (argument 0 aside) cannot reach a batch file unchanged, or
// nothing when they can. cmd.exe splits a command line at its own
// separators, expands "%" and "!" even between quotes, takes "&|<>^()"
// outside them, and keeps the backslashes and quotes that the quoting of
// QuoteCommandLine adds: an argument that would meet any of these is refused.
std::optional<std::string> BatchRefusal(const std::vector<std::string>& args);

// Writes text to standard error at once: byte for byte, or as text where
// standard error is a Windows console.
void WriteStderr(std::string_view text);

// Keeps the console this process shares with its starter from ending it
// until ReturnToConsole: closing the console window, Ctrl+C and Ctrl+Break.
// Windows: the process leaves the console (a handler could not outlive a
// close), noting the other processes that share it. POSIX: SIGINT, SIGQUIT
// and SIGHUP are ignored.
void LeaveConsole();
// Windows: attaches again to that console when one of those processes still
// runs in it, so that processes started afterwards run in it as well.
// POSIX: the signals as they were.
void ReturnToConsole();
// Whether standard error is a terminal (a console on Windows).
bool StderrIsTerminal();

// Ends the process with status at once: nothing is flushed or cleaned up.
[[noreturn]] void Exit(int status);

// The name of this operating system ("windows", "linux", ...).
std::string_view OsName();

// The local time now, in the system's time zone (Windows: never moved by an
// environment variable; POSIX: TZ, as the system defines it).
std::tm LocalTime();

}  // namespace platform
