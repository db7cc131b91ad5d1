#pragma once
// The names of zip entries, in UTF-8 whatever the tool that wrote them.

#include <optional>
#include <string>
#include <string_view>

#include "archive/zip_records.h"

namespace archive {

// The name of the entry of h: UTF-8 when the archive says so; else the
// Unicode path field when it was made for this very name; else the name
// itself when it is valid UTF-8, and code page 437 when it is not. Nothing
// when the archive says UTF-8 and the name is not.
std::optional<std::string> DecodeZipName(const ZipCentralHeader& h);

// text decoded from code page 437, as older tools and Windows' own zip folders
// write names.
std::string Cp437ToUtf8(std::string_view text);

}  // namespace archive
