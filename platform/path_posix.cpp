// Paths as POSIX systems read them: "/" alone separates, case counts.

#include "platform/path.h"

namespace platform {

PathStyle NativeStyle() { return PathStyle::posix; }

std::string PathKey(std::string_view path) { return std::string(path); }

}  // namespace platform
