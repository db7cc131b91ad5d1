#pragma once
// What each platform half of the file system gives the portable part
// (fs.cpp) to build on; nothing outside platform/ calls these.

#include <cstdint>
#include <string>

#include "base/result.h"

namespace platform::native {

// Closes a file descriptor or HANDLE, ignoring what the system says.
void Close(std::intptr_t handle);

// Creates the one folder path, whose parent exists: "mkdir path: reason".
[[nodiscard]] Status Mkdir(const std::string& path, unsigned mode);

// The failure of making a folder where a file is in the way.
Error NotAFolder(const std::string& path);

}  // namespace platform::native
