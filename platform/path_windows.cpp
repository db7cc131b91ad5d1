// Paths as Windows reads them: either separator, names that ignore case.

#include "platform/path.h"
#include "platform/text.h"

namespace platform {

PathStyle NativeStyle() { return PathStyle::windows; }

std::string PathKey(std::string_view path) { return ToLower(path); }

}  // namespace platform
