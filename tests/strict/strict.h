#pragma once
// The strict layer: in the Windows test build, Win32 calls behave as Windows
// documents where Wine is more lenient (see strict_windows.cpp for each
// difference). Test code marks files here; the program itself never calls it.
// In the native build nothing is emulated and Active() is false.

#include <string>

namespace strict {

// Whether this test binary runs on the strict layer.
bool Active();

// From now until Release, path refuses to be opened for its data, renamed,
// replaced, deleted or started with ERROR_SHARING_VIOLATION (32), as a file
// that a virus scanner holds. The mark is the file path + ".scanner-hold", so
// it holds for every process on the layer; a script may make it too.
void Hold(const std::string& path);
void Release(const std::string& path);

// The folder path carries the reparse-point attribute in this process, as a
// cloud-files placeholder does: a reparse point that is no link.
void MarkPlaceholder(const std::string& path);

// Adds the attribute bits marks (FILE_ATTRIBUTE_HIDDEN 0x2, _SYSTEM 0x4,
// ...) to path; false when they cannot be set. The attributes of path, 0
// when there are none to read.
bool SetAttributes(const std::string& path, unsigned marks);
unsigned Attributes(const std::string& path);

// Standard error becomes a console, as a console program started from a
// console window has, until TakeConsoleText: WriteConsoleW shows UTF-16 text
// as it is, WriteFile shows bytes as a console draws them, in its output code
// page (437, the OEM code page of an English system), not as UTF-8.
void StderrToConsole();
// What the console showed, as UTF-8; standard error is what it was before.
std::string TakeConsoleText();

// While on, LCMapStringEx fails (ERROR_INVALID_PARAMETER) and leaves its
// destination buffer holding no valid result, as its documentation warns a
// failed call may. Windows fails it for reasons Wine never has; the call's
// failure itself is what the layer makes up.
void FailCaseMapping(bool on);

}  // namespace strict
