#pragma once
// Tells the kind of a file from its first bytes, by a table of signatures.

#include <cstddef>
#include <string_view>

namespace archive {

// How many leading bytes the table looks at.
inline constexpr std::size_t kSniffLength = 512;

// The kind of the content that begins with head ("tar", "png", ...), or ""
// when no signature fits. Bytes past the end of head count as zero.
std::string_view SniffKind(std::string_view head);

}  // namespace archive
