#pragma once
// Unpacks update archives into a folder. Knows archives and folders, nothing
// of updates.

#include <string>

#include "archive/extract.h"
#include "base/result.h"
#include "platform/fs.h"

namespace archive {

// Unpacks the zip archive in file into the folder dest.
[[nodiscard]] Status UnpackZip(platform::File& file, const std::string& dest);

// Unpacks the gzip stream in file into dest: a tar archive inside is
// unpacked into the folder dest; any other content becomes the file dest.
[[nodiscard]] Status UnpackGzip(platform::File& file, const std::string& dest);

// The same, by the rules and into the destination of ex: an extractor that
// lists reads the whole archive and writes nothing.
[[nodiscard]] Status UnpackZipInto(platform::File& file, Extractor& ex);
[[nodiscard]] Status UnpackGzipInto(platform::File& file, Extractor& ex);

}  // namespace archive
