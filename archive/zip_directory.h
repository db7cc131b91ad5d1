#pragma once
// The central directory of a zip archive, read and checked whole before
// anything is written.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/extract.h"
#include "base/result.h"
#include "platform/fs.h"

namespace archive {

// What the unpacking needs of one entry. An update holds thousands of them,
// so the name is kept in ZipDirectory::names and the destination is made
// again from it when needed.
struct ZipEntry {
  enum class Kind : std::uint8_t { file, directory, symlink };
  Kind kind = Kind::file;
  std::uint16_t method = 0;
  std::uint16_t mode = 0;        // permission bits
  std::uint16_t nameLength = 0;  // longer names are refused
  // In ZipDirectory::names. 32 bits are enough: names decode to at most
  // three times their stored bytes, and a directory holds at most 256 MiB.
  std::uint32_t nameAt = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t dataOffset = 0;  // of the content, in the file
};

struct ZipDirectory {
  std::vector<ZipEntry> entries;
  std::string names;      // of all entries, one after the other
  std::size_t links = 0;  // how many entries are symbolic links

  // e's name as stored, in UTF-8: for messages.
  std::string_view Name(const ZipEntry& e) const {
    return std::string_view(names).substr(e.nameAt, e.nameLength);
  }
};

// The entries of the zip archive in file, in central-directory order, without
// those with an empty name. Every entry is placed by ex (its symbolic links
// noted), its local header checked against the central directory, and no two
// entries may share bytes of the file. Fails with "Read the zip file: ...",
// a refusal, or "Open file %s: ..." / "Open link %s: ..." for an entry that
// could not be read (method, encryption).
[[nodiscard]] Result<ZipDirectory> ReadZipDirectory(platform::File& file, Extractor& ex);

// The destination of the entry named name, as ReadZipDirectory placed it:
// "\" separates folders as "/" does.
std::string ZipPath(const Extractor& ex, std::string_view name);

// text decoded from code page 437, as older tools and Windows' own zip folders
// write names.
std::string Cp437ToUtf8(std::string_view text);

}  // namespace archive
