#pragma once
// The central directory of a zip archive, read and checked whole before
// anything is written.

#include <cstdint>
#include <string>
#include <vector>

#include "archive/extract.h"
#include "base/result.h"
#include "platform/fs.h"

namespace archive {

struct ZipEntry {
  enum class Kind { file, directory, symlink };
  std::string name;  // as stored, in UTF-8: for messages
  std::string path;  // destination
  Kind kind = Kind::file;
  unsigned mode = 0;  // permission bits
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t dataOffset = 0;  // of the content, in the file
};

// The entries of the zip archive in file, in central-directory order, without
// those with an empty name. Every entry is placed by ex (its symbolic links
// noted), its local header checked against the central directory, and no two
// entries may share bytes of the file. Fails with "Read the zip file: ...",
// a refusal, or "Open file %s: ..." / "Open link %s: ..." for an entry that
// could not be read (method, encryption).
[[nodiscard]] Result<std::vector<ZipEntry>> ReadZipDirectory(platform::File& file, Extractor& ex);

// text decoded from code page 437, as older tools and Windows' own zip folders
// write names.
std::string Cp437ToUtf8(std::string_view text);

}  // namespace archive
