#pragma once
// The records of a zip file, one struct each: its signature, its fixed
// length, and a read of its fields through a cursor. A read takes the fixed
// part; a record cut short reads as zeros from there, which Cursor::ok() tells.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "archive/cursor.h"

namespace archive {

// Ends the archive; where the central directory lies.
struct ZipEndRecord {
  static constexpr std::uint32_t kSignature = 0x06054b50;
  static constexpr std::size_t kLength = 22;
  // The comment after it is at most this long.
  static constexpr std::size_t kMaxComment = 0xFFFF;
  std::uint32_t signature = 0;
  std::uint16_t entries = 0;  // in the whole directory
  std::uint32_t size = 0;     // of the directory
  std::uint32_t offset = 0;   // of the directory
  std::uint16_t commentLength = 0;
  void Read(Cursor& c);
};

// Right before the end record in a zip64 archive: where the zip64 end record is.
struct Zip64Locator {
  static constexpr std::uint32_t kSignature = 0x07064b50;
  static constexpr std::size_t kLength = 20;
  void Read(Cursor& c);
  std::uint32_t signature = 0;
  // Where the zip64 end record lies, as its writer saw the file: a stub put
  // in front later shifts it.
  std::uint64_t endOffset = 0;
};

// The 64-bit form of the end record.
struct Zip64EndRecord {
  static constexpr std::uint32_t kSignature = 0x06064b50;
  static constexpr std::size_t kLength = 56;
  std::uint32_t signature = 0;
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  void Read(Cursor& c);
};

// Ends the central directory of a signed archive, where the records stop.
struct ZipDigitalSignature {
  static constexpr std::uint32_t kSignature = 0x05054b50;
};

// One entry of the central directory. Name, extra field and comment follow
// the fixed part; the views point into the record's bytes.
struct ZipCentralHeader {
  static constexpr std::uint32_t kSignature = 0x02014b50;
  static constexpr std::size_t kLength = 46;
  static constexpr std::uint16_t kEncrypted = 0x0001;  // flags
  static constexpr std::uint16_t kUtf8 = 0x0800;       // flags: the name is UTF-8
  std::uint32_t signature = 0;
  std::uint16_t made = 0;  // by which system (high byte)
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;  // the zip64 extra field's when the field holds all ones
  std::uint64_t size = 0;
  std::uint16_t nameLength = 0, extraLength = 0, commentLength = 0;
  std::uint32_t attributes = 0;  // external
  std::uint64_t offset = 0;      // of the local header, from the start of the archive
  std::string_view name, extra;

  void ReadFixed(Cursor& c);
  std::size_t Length() const { return kLength + nameLength + extraLength + commentLength; }
  // Name, extra field and comment, after ReadFixed.
  void ReadVariable(Cursor& c);
};

// In front of each entry's data.
struct ZipLocalHeader {
  static constexpr std::uint32_t kSignature = 0x04034b50;
  static constexpr std::size_t kLength = 30;
  std::uint32_t signature = 0;
  std::uint16_t nameLength = 0, extraLength = 0;
  void Read(Cursor& c);
};

// The data of the extra field id, if extra (a record's extra fields) holds one.
std::optional<std::string_view> FindZipExtra(std::string_view extra, std::uint16_t id);

// Sizes and offset of 64 bits, for the central header's fields that hold
// all ones, in this order.
struct Zip64Extra {
  static constexpr std::uint16_t kId = 0x0001;
  static constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
  // Fills the fields of h that need it; false when the field is missing or short.
  static bool Apply(ZipCentralHeader& h);
};

// The UTF-8 name a tool added for a name stored in another encoding.
struct ZipUnicodePathExtra {
  static constexpr std::uint16_t kId = 0x7075;
  std::uint8_t version = 0;
  std::uint32_t nameCrc = 0;  // of the name it was made for
  std::string_view name;
  // The field of h, if it has one long enough.
  static std::optional<ZipUnicodePathExtra> Find(const ZipCentralHeader& h);
};

}  // namespace archive
