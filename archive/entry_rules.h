#pragma once
// The entry rules, whatever archive an entry comes from: which names are
// refused, where an entry lands, and where a link may point. The Extractor
// applies them (its Place, PlaceHardlinkTarget and links, in entry_rules.cpp)
// before it makes anything.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace archive {

// What an entry stands for, as far as the rules care.
enum class EntryKind : std::uint8_t { directory, file, hardlink, symlink };

// The longest entry name unpacked.
inline constexpr std::size_t kMaxNameLength = 4096;

// The most folders an entry may lie below: no real application goes near
// it, and every step that walks a name's folders costs its depth.
inline constexpr int kMaxDepth = 256;

// Why an entry name is unsafe to unpack on Windows, or nothing when it is
// safe. "/" and "\" both separate elements, so that an archive is judged the
// same on every platform.
std::optional<std::string> UnsafeName(std::string_view name);

// Why a symbolic link at link (its path below the destination) must not
// point to target, or nothing when it may. A link stays inside the top
// folder that holds it (the destination for one at the top): that tree is
// what gets moved elsewhere, where a link climbing out of it would lead to
// whatever lies beside. So the target is relative, without drive, and its
// ".." elements come first and climb no higher than that folder.
std::optional<std::string> UnsafeLinkTarget(std::string_view link, std::string_view target);

// name for a message: in quotes, control characters escaped.
std::string Quote(std::string_view name);

// The failure for an entry that is refused.
Error Refusal(std::string_view name, std::string_view reason);

}  // namespace archive
