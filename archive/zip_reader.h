#pragma once
// Reads a zip archive: lists its entries from the central directory, checked
// whole before anything is written, and opens one entry's content. Knows
// nothing of where entries go.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/inflate.h"
#include "base/result.h"
#include "platform/fs.h"

namespace archive {

// What the unpacking needs of one entry. An update holds thousands of them,
// so the name is kept in ZipDirectory::names.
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

// The entries in central-directory order, without those with an empty name.
struct ZipDirectory {
  std::vector<ZipEntry> entries;
  std::string names;      // of all entries, one after the other
  std::size_t links = 0;  // how many entries are symbolic links

  // Why the archive cannot be unpacked, found at the entry where reading
  // stopped or after the last one. The entries read before it are kept:
  // their names are judged first, as if the archive were read entry by entry.
  struct Stop {
    explicit Stop(Error why, std::optional<ZipEntry> at = std::nullopt, bool open = false)
        : error(std::move(why)), entry(at), opening(open) {}
    Error error;
    // The entry it belongs to, when its name is known: judged before it too.
    std::optional<ZipEntry> entry;
    // error is why the entry's content cannot be opened; it is told as
    // "Open file PATH: reason" ("Open link" for a link) with its destination.
    bool opening = false;
  };
  std::optional<Stop> stop;

  // e's name as stored, in UTF-8: for messages.
  std::string_view Name(const ZipEntry& e) const {
    return std::string_view(names).substr(e.nameAt, e.nameLength);
  }
};

// The entries of the zip archive in file. Each local header is checked
// against the central directory, and no two entries may share bytes of the
// file. Fails with "Read the zip file: ..." when no central directory is
// found; later failures are its stop.
[[nodiscard]] Result<ZipDirectory> ReadZipDirectory(platform::File& file);

// Opens entries of one archive one after another, with buffers and an
// inflate stream kept from entry to entry (one per thread).
class ZipEntryReader {
 public:
  ZipEntryReader();
  ~ZipEntryReader();
  ZipEntryReader(const ZipEntryReader&) = delete;
  ZipEntryReader& operator=(const ZipEntryReader&) = delete;

  // The most ReadAhead takes.
  static constexpr std::size_t kReadAhead = 1 << 20;
  // Reads length bytes at offset of archive at once (at most kReadAhead):
  // the entries whose data lies there, opened next, are read from memory.
  // Many small entries then cost one read. A failure is not reported here:
  // each entry then reads its own data, and reports its own failure.
  void ReadAhead(platform::File& archive, std::uint64_t offset, std::size_t length);
  // Starts on e's content in archive; e stays in place while it is read.
  [[nodiscard]] Status Open(platform::File& archive, const ZipEntry& e);
  // The next piece of the content, valid until the next call; empty at the
  // end, where the size and CRC-32 have been checked. Never more than the
  // declared size is handed out: a small entry cannot fill the disk.
  [[nodiscard]] Result<std::span<const char>> Next();

 private:
  // The compressed data, pulled by the inflater through Fill.
  class Compressed final : public InflateInput {
   public:
    explicit Compressed(ZipEntryReader& reader) : reader_(reader) {}
    Status More() override;

   private:
    ZipEntryReader& reader_;
  };

  [[nodiscard]] Result<std::span<const char>> Fill();
  [[nodiscard]] Result<std::span<const char>> Inflate();
  [[nodiscard]] Result<std::span<const char>> Deliver(std::span<const char> data);
  [[nodiscard]] Status Finish() const;

  Inflater inflater_;
  Compressed compressed_{*this};
  Status failed_;  // of the last inflate call, reported after what it made
  std::vector<char> in_, out_;
  // What in_ holds of the archive read ahead: ahead_ bytes from aheadAt_.
  const platform::File* aheadOf_ = nullptr;
  std::uint64_t aheadAt_ = 0;
  std::size_t ahead_ = 0;
  platform::File* archive_ = nullptr;
  const ZipEntry* entry_ = nullptr;
  std::uint64_t offset_ = 0, left_ = 0;  // of the compressed data still to read
  uLong crc_ = 0;
  std::uint64_t produced_ = 0;
};

}  // namespace archive
