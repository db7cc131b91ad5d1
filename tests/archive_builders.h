#pragma once
// Archives built byte by byte, for inputs that real tools refuse to make, and
// a snapshot of a folder tree to compare unpacked trees with their sources.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace testing_archive {

// zlib's CRC-32 of data.
std::uint32_t Crc(const std::string& data);
// data compressed as a raw deflate stream.
std::string Deflate(const std::string& data);
// data as one gzip member.
std::string Gzip(const std::string& data);

// data as one gzip member of stored blocks: its bytes lie at known places.
std::string GzipStored(const std::string& data);

// A little-endian field.
std::string Le(std::uint64_t value, int bytes);

struct ZipItem {
  std::string name{};
  std::string content{};
  std::uint16_t method = 8;                   // 0 stored, 8 deflated, others stored as they are
  std::uint16_t made = 3 << 8 | 20;           // Unix
  std::uint32_t attributes = 0100644u << 16;  // a regular file, rw-r--r--
  std::uint16_t flags = 0;
  std::string extra{};                            // central directory extra fields
  std::optional<std::uint32_t> crc{};             // instead of the content's
  std::optional<std::uint64_t> size{};            // declared instead of the content's
  std::optional<std::uint64_t> compressedSize{};  // declared instead of the data's
  std::optional<std::string> data{};              // stored bytes instead of the compressed content
  std::optional<std::string> localName{};         // in the local header instead of name
  std::optional<std::uint32_t> offset{};          // of the local header, instead of the real one
  bool zip64 = false;                             // sizes and offset in a zip64 extra field
};

struct ZipOptions {
  std::string prefix{};  // bytes in front of the archive
  std::string comment{};
  std::optional<std::uint16_t> count{};  // entries claimed by the end record
};

std::string BuildZip(const std::vector<ZipItem>& items, const ZipOptions& options = {});

// A symbolic link entry made on Unix.
ZipItem ZipLink(const std::string& name, const std::string& target);

struct TarItem {
  std::string name{};
  char type = '0';
  std::string content{};
  std::string linkname{};
  unsigned mode = 0644;
  std::string prefix{};
  std::optional<std::string> sizeField{};  // the 12 bytes of the size field, instead of octal
  bool badChecksum = false;
  bool gnu = false;  // GNU magic instead of POSIX ustar
};

// One header block (and content, padded) per item.
std::string TarEntry(const TarItem& item);
// A pax extended header holding records.
std::string PaxHeader(const std::string& records);
// One "LEN key=value\n" record.
std::string PaxRecord(const std::string& key, const std::string& value);
// Items, then the end marker of two zero blocks.
std::string BuildTar(const std::vector<TarItem>& items);
inline const std::string kTarEnd(1024, '\0');

// What lies below root: for each path (relative, with "/") its kind, and
// for files whether they are read-only and their size and CRC-32. Links are
// described by what they lead to.
std::map<std::string, std::string> Snapshot(const std::string& root);

// The folder of the archives made by the real tools at build time.
std::string FixturePath(const std::string& name);

// An archive made by a real tool, and the tree under FixturePath it was made
// from.
struct ToolCase {
  const char* archive;
  const char* tree;
};

// Symbolic links exist in the native build only: Wine makes none. For the
// body of a test, which includes gtest and platform/process.h.
#define SKIP_WITHOUT_SYMLINKS()                                           \
  if (platform::OsName() == "windows") {                                  \
    GTEST_SKIP() << "symbolic links are tested in the native build only"; \
  }

// Unpacks the archive at path, or the archive data written to a file first.
Status UnpackZipFile(const std::string& path, const std::string& dest);
Status UnpackGzipFile(const std::string& path, const std::string& dest);
Status UnpackZipData(const std::string& data, const std::string& dest);
Status UnpackGzipData(const std::string& data, const std::string& dest);

// Entry names refused on every platform, each with the reason given.
struct UnsafeCase {
  std::string name{};
  std::string reason{};
};
std::vector<UnsafeCase> UnsafeNames();

// Names that look close to those and are unpacked, each with where it lands
// below the destination.
struct SafeCase {
  std::string name{};
  std::string lands{};
};
std::vector<SafeCase> SafeNames();

// Symbolic link entries, each with the reason it is refused ("" when it is
// made).
struct LinkCase {
  std::string name{};
  std::string target{};  // as stored, with "/"
  std::string reason{};  // its target as the message shows it is added in front
};
std::vector<LinkCase> LinkTargets();

// The refusal of a link entry whose target is out of bounds.
std::string LinkRefusal(const LinkCase& c);

// name as messages show it: in quotes, control characters escaped.
std::string Quoted(const std::string& name);

// value in a tar number field of 12 bytes, base-256.
std::string Base256(std::uint64_t value);

// The error's text, or "ok".
std::string Text(const Status& status);

}  // namespace testing_archive
