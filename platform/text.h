#pragma once
// Text as the system reads it.

#include <string>
#include <string_view>

namespace platform {

// The lower-case form of UTF-8 text by the Unicode mapping (the system's own
// on Windows). Bytes that are not UTF-8 stay as they are.
std::string ToLower(std::string_view text);

}  // namespace platform
