#include "archive/zip_directory.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "archive/cursor.h"
#include "base/utf8.h"

namespace archive {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kSignatureRecord = 0x05054b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kLocator64Signature = 0x07064b50;
constexpr std::size_t kEndLength = 22;
constexpr std::size_t kLocatorLength = 20;
constexpr std::size_t kEnd64Length = 56;
constexpr std::size_t kLocalLength = 30;
constexpr std::size_t kCentralLength = 46;
constexpr std::size_t kMaxComment = 0xFFFF;
// A central directory this big is no update's; refuse it before allocating.
constexpr std::uint64_t kMaxDirectory = 256 << 20;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;

Error ZipError(std::string_view reason) {
  return Wrap("Read the zip file", Error{std::string(reason)});
}

Error EntryError(std::string_view name, std::string_view reason) {
  return ZipError("entry " + Quote(name) + ": " + std::string(reason));
}

Result<std::string> ReadRange(platform::File& file, std::uint64_t offset, std::size_t length) {
  std::string data(length, '\0');
  auto n = file.ReadAt(data, offset);
  if (!n) return ZipError(n.error().text);
  if (*n < length) return ZipError("unexpected end of file");
  return data;
}

// Fewer than four bytes left read as zero, like any field past the end.
std::uint32_t U32At(std::string_view data, std::size_t pos) {
  return Cursor(std::span(data.data() + pos, std::min<std::size_t>(4, data.size() - pos))).u32();
}

// Where the central directory lies, in the file.
struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
  std::uint64_t base = 0;  // where the archive starts: after a self-extractor's stub
  bool zip64 = false;
};

// The end record's position in tail: the last signature whose comment ends
// with the file, else the last one whose comment fits in it at all.
std::optional<std::size_t> FindEnd(std::string_view tail) {
  std::optional<std::size_t> loose;
  for (std::size_t pos = tail.size() - std::min(tail.size(), kEndLength) + 1; pos-- > 0;) {
    if (tail.size() - pos < kEndLength || U32At(tail, pos) != kEndSignature) continue;
    std::size_t end = pos + kEndLength + Cursor(std::span(tail.data() + pos + 20, 2)).u16();
    if (end == tail.size()) return pos;
    if (end < tail.size() && !loose) loose = pos;
  }
  return loose;
}

// The zip64 end record named by the locator at locator (absolute), or the
// one right before the locator when the stub in front shifted the offsets.
Result<std::uint64_t> FindEnd64(platform::File& file, std::uint64_t locator,
                                std::uint64_t declared) {
  for (std::uint64_t at : {declared, locator - std::min<std::uint64_t>(locator, kEnd64Length)}) {
    if (at + kEnd64Length > locator) continue;
    auto record = ReadRange(file, at, 4);
    if (!record) return record.error();
    if (U32At(*record, 0) == kEnd64Signature) return at;
  }
  return ZipError("zip64 end of central directory record not found");
}

Status ReadEnd64(platform::File& file, std::uint64_t at, Directory& d) {
  auto record = ReadRange(file, at, kEnd64Length);
  if (!record) return record.error();
  Cursor c(*record);
  c.skip(4 + 8 + 2 + 2 + 4 + 4);
  c.u64();  // entries on this disk
  d.entries = c.u64();
  d.size = c.u64();
  d.offset = c.u64();
  d.zip64 = true;
  return std::nullopt;
}

Result<Directory> FindDirectory(platform::File& file, std::uint64_t fileSize) {
  std::size_t tailLength = static_cast<std::size_t>(
      std::min<std::uint64_t>(fileSize, kMaxComment + kEndLength + kLocatorLength));
  auto tail = ReadRange(file, fileSize - tailLength, tailLength);
  if (!tail) return tail.error();
  auto pos = FindEnd(*tail);
  if (!pos) return ZipError("no end of central directory record: not a zip archive");
  Cursor c(std::span(tail->data() + *pos, kEndLength));
  c.skip(4 + 2 + 2 + 2);
  Directory d;
  d.entries = c.u16();
  d.size = c.u32();
  d.offset = c.u32();
  std::uint64_t end = fileSize - tailLength + *pos;  // the directory ends where this begins
  if (*pos >= kLocatorLength && U32At(*tail, *pos - kLocatorLength) == kLocator64Signature) {
    Cursor locator(std::span(tail->data() + *pos - kLocatorLength, kLocatorLength));
    locator.skip(8);
    auto at = FindEnd64(file, end - kLocatorLength, locator.u64());
    if (!at) return at.error();
    if (auto err = ReadEnd64(file, *at, d)) return *err;
    end = *at;
  }
  if (d.size > end || d.offset > end - d.size) {
    return ZipError("the central directory lies outside the file");
  }
  d.base = end - d.size - d.offset;
  d.offset += d.base;
  if (d.size > kMaxDirectory) return ZipError("the central directory is too large");
  return d;
}

// One record of the central directory; the views point into its bytes.
struct Central {
  std::uint16_t made = 0, flags = 0, method = 0;
  std::uint32_t crc = 0, attributes = 0;
  std::uint64_t compressedSize = 0, size = 0, offset = 0;
  std::string_view name, extra;
};

// The data of the extra field id, if the record has one.
std::optional<std::string_view> FindExtra(std::string_view extra, std::uint16_t id) {
  Cursor c(std::span(extra.data(), extra.size()));
  while (c.remaining() >= 4) {
    std::uint16_t tag = c.u16();
    std::uint16_t length = c.u16();
    std::string_view data = c.bytes(length);
    if (!c.ok()) break;
    if (tag == id) return data;
  }
  return std::nullopt;
}

// The 64-bit values stand in the zip64 extra field, in this order, for the
// header fields that hold all ones.
Status ApplyZip64(Central& r) {
  bool needed = r.size == kMax32 || r.compressedSize == kMax32 || r.offset == kMax32;
  if (!needed) return std::nullopt;
  auto data = FindExtra(r.extra, 0x0001);
  Cursor c(std::span(data ? data->data() : "", data ? data->size() : 0));
  if (r.size == kMax32) r.size = c.u64();
  if (r.compressedSize == kMax32) r.compressedSize = c.u64();
  if (r.offset == kMax32) r.offset = c.u64();
  if (!data || !c.ok()) return EntryError(r.name, "bad zip64 extra field");
  return std::nullopt;
}

Result<Central> ParseCentral(Cursor& c) {
  Central r;
  if (c.u32() != kCentralSignature) return ZipError("bad central directory record");
  r.made = c.u16();
  c.u16();  // version needed
  r.flags = c.u16();
  r.method = c.u16();
  c.skip(4);  // time and date
  r.crc = c.u32();
  r.compressedSize = c.u32();
  r.size = c.u32();
  std::uint16_t nameLength = c.u16();
  std::uint16_t extraLength = c.u16();
  std::uint16_t commentLength = c.u16();
  c.skip(2 + 2);  // disk, internal attributes
  r.attributes = c.u32();
  r.offset = c.u32();
  r.name = c.bytes(nameLength);
  r.extra = c.bytes(extraLength);
  c.skip(commentLength);
  if (!c.ok()) return ZipError("truncated central directory");
  if (auto err = ApplyZip64(r)) return *err;
  return r;
}

// UTF-8 when the archive says so; else the Unicode path field when it was
// made for this very name; else the name itself when it is valid UTF-8, and
// code page 437 when it is not.
Result<std::string> DecodeName(const Central& r) {
  if (r.flags & 0x800) {
    if (!IsValidUtf8(r.name)) return EntryError(r.name, "name is not valid UTF-8");
    return std::string(r.name);
  }
  if (auto unicode = FindExtra(r.extra, 0x7075); unicode && unicode->size() >= 5) {
    Cursor c(std::span(unicode->data(), unicode->size()));
    bool version1 = c.bytes(1) == "\x01";
    std::uint32_t crc = c.u32();
    std::string_view utf8 = unicode->substr(5);
    auto actual =
        crc32(0, reinterpret_cast<const Bytef*>(r.name.data()), static_cast<uInt>(r.name.size()));
    if (version1 && crc == actual && IsValidUtf8(utf8)) return std::string(utf8);
  }
  if (IsValidUtf8(r.name)) return std::string(r.name);
  return Cp437ToUtf8(r.name);
}

// Kind and permission bits by the system that made the entry.
void Classify(const Central& r, std::string_view name, ZipEntry& e) {
  unsigned host = r.made >> 8;
  bool dir = false, link = false;
  if (host == 3 || host == 19) {  // Unix, OS X
    unsigned mode = r.attributes >> 16;
    dir = (mode & 0xF000) == 0x4000;
    link = (mode & 0xF000) == 0xA000;
    e.mode = mode & 0777;
  } else if (host == 0 || host == 11 || host == 14) {  // MS-DOS, NTFS, VFAT
    dir = (r.attributes & 0x10) != 0;
    e.mode = dir ? 0777 : 0666;
    if (r.attributes & 0x01) e.mode &= ~0222u;
  }
  if (name.ends_with('/') || name.ends_with('\\')) dir = true;
  e.kind = dir ? ZipEntry::Kind::directory : link ? ZipEntry::Kind::symlink : ZipEntry::Kind::file;
}

// What opening the entry's content would meet.
Status CheckOpen(const Central& r, const ZipEntry& e, const std::string& path) {
  if (e.kind == ZipEntry::Kind::directory) return std::nullopt;
  std::string op = (e.kind == ZipEntry::Kind::symlink ? "Open link " : "Open file ") + path;
  if (r.flags & 0x0001) return Wrap(op, Error{"encrypted entries are not supported"});
  if (r.method != 0 && r.method != 8) {
    return Wrap(op, Error{"unsupported compression method " + std::to_string(r.method)});
  }
  if (r.method == 0 && r.compressedSize != r.size) {
    return Wrap(op, Error{"stored content of " + std::to_string(r.compressedSize) +
                          " bytes declared as " + std::to_string(r.size) + " bytes"});
  }
  return std::nullopt;
}

// The bytes an entry takes in the file: its local header through its data.
struct Extent {
  std::uint64_t begin, end;
  std::size_t entry;
};

// Records read through a window: those of the central directory, and the
// local headers of small entries, lie close together, and one read then
// serves many of them. Only the window is held, not the whole directory.
class Window {
 public:
  Window(platform::File& file, std::uint64_t limit) : file_(file), limit_(limit) {}

  // length bytes at offset, valid until the next call; the caller has
  // checked that they end by limit.
  Result<std::string_view> Get(std::uint64_t offset, std::size_t length) {
    if (offset < start_ || offset - start_ + length > window_.size()) {
      std::size_t size = static_cast<std::size_t>(
          std::min<std::uint64_t>(std::max(length, kWindow), limit_ - offset));
      auto data = ReadRange(file_, offset, size);
      if (!data) return data.error();
      start_ = offset;
      window_ = std::move(*data);
    }
    return std::string_view(window_).substr(offset - start_, length);
  }

 private:
  static constexpr std::size_t kWindow = 64 << 10;
  platform::File& file_;
  std::uint64_t limit_;
  std::uint64_t start_ = 0;
  std::string window_;
};

Result<Extent> CheckLocal(Window& headers, const Directory& d, const Central& r,
                          std::string_view shown, ZipEntry& e) {
  if (r.offset > d.offset - d.base || d.offset - d.base - r.offset < kLocalLength + r.name.size()) {
    return EntryError(shown, "local header lies outside the archive");
  }
  std::uint64_t begin = d.base + r.offset;
  auto header = headers.Get(begin, kLocalLength + r.name.size());
  if (!header) return header.error();
  Cursor c(std::span(header->data(), header->size()));
  if (c.u32() != kLocalSignature) return EntryError(shown, "bad local header");
  c.skip(22);
  std::uint16_t nameLength = c.u16();
  std::uint16_t extraLength = c.u16();
  std::string_view name = c.bytes(std::min<std::size_t>(nameLength, c.remaining()));
  if (nameLength != r.name.size() || name != r.name) {
    return EntryError(shown, "its local header names another entry");
  }
  e.dataOffset = begin + kLocalLength + nameLength + extraLength;
  if (e.dataOffset > d.offset || d.offset - e.dataOffset < r.compressedSize) {
    return EntryError(shown, "its data overlaps the central directory");
  }
  return Extent{begin, e.dataOffset + r.compressedSize, 0};
}

Status CheckOverlaps(std::vector<Extent>& extents, const ZipDirectory& zip) {
  std::sort(extents.begin(), extents.end(),
            [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
  for (std::size_t i = 1; i < extents.size(); ++i) {
    if (extents[i].begin < extents[i - 1].end) {
      return ZipError("entries " + Quote(zip.Name(zip.entries[extents[i - 1].entry])) + " and " +
                      Quote(zip.Name(zip.entries[extents[i].entry])) + " overlap");
    }
  }
  return std::nullopt;
}

// Some tools on Windows write "\" between folders.
std::string Slashed(std::string_view name) {
  std::string slashed(name);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return slashed;
}

// The entry of one record added to zip, or why it cannot be unpacked;
// nothing is added for a record with an empty name.
Status Check(Window& headers, const Directory& d, const Central& r, Extractor& ex,
             ZipDirectory& zip, std::vector<Extent>& extents) {
  auto name = DecodeName(r);
  if (!name) return name.error();
  if (name->empty()) return std::nullopt;
  ZipEntry e;
  Classify(r, *name, e);
  auto path = ex.Place(Slashed(*name), *name);
  if (!path) return path.error();
  if (auto err = CheckOpen(r, e, *path)) return *err;
  auto extent = CheckLocal(headers, d, r, *name, e);
  if (!extent) return extent.error();
  extent->entry = zip.entries.size();
  extents.push_back(*extent);
  e.method = r.method;
  e.crc = r.crc;
  e.compressedSize = r.compressedSize;
  e.size = r.size;
  e.nameAt = static_cast<std::uint32_t>(zip.names.size());
  e.nameLength = static_cast<std::uint16_t>(name->size());
  zip.names += *name;
  if (e.kind == ZipEntry::Kind::symlink) {
    ex.NoteLink(*path);
    ++zip.links;
  }
  zip.entries.push_back(e);
  return std::nullopt;
}

// The bytes of the central record at offset, as far as the directory, which
// ends at end, holds them.
Result<std::string_view> NextRecord(Window& records, std::uint64_t offset, std::uint64_t end) {
  auto fixed = records.Get(
      offset, static_cast<std::size_t>(std::min<std::uint64_t>(kCentralLength, end - offset)));
  if (!fixed || fixed->size() < kCentralLength) return fixed;
  Cursor lengths(std::span(fixed->data() + 28, 6));  // name, extra field, comment
  std::uint64_t length = kCentralLength + lengths.u16() + lengths.u16() + lengths.u16();
  return records.Get(offset, static_cast<std::size_t>(std::min(length, end - offset)));
}

Result<ZipDirectory> ReadEntries(platform::File& file, const Directory& d, Extractor& ex) {
  ZipDirectory zip;
  std::vector<Extent> extents;
  // As many as the end record says, unless the directory cannot hold them.
  auto expected = static_cast<std::size_t>(std::min(d.entries, d.size / kCentralLength));
  zip.entries.reserve(expected);
  extents.reserve(expected);
  std::uint64_t records = 0;
  std::uint64_t end = d.offset + d.size;
  Window directory(file, end);
  Window headers(file, d.offset);
  for (std::uint64_t at = d.offset; at < end;) {
    auto bytes = NextRecord(directory, at, end);
    if (!bytes) return bytes.error();
    if (U32At(*bytes, 0) == kSignatureRecord) break;
    Cursor c(*bytes);
    auto record = ParseCentral(c);
    if (!record) return record.error();
    at += c.position();
    ++records;
    if (auto err = Check(headers, d, *record, ex, zip, extents)) return *err;
  }
  // Old writers count modulo 65,536 when there are more entries.
  if (d.zip64 ? records != d.entries : records % 0x10000 != d.entries) {
    return ZipError("the central directory holds " + std::to_string(records) +
                    " entries, its end record says " + std::to_string(d.entries));
  }
  if (auto err = CheckOverlaps(extents, zip)) return *err;
  return zip;
}

}  // namespace

Result<ZipDirectory> ReadZipDirectory(platform::File& file, Extractor& ex) {
  auto size = file.Size();
  if (!size) return ZipError(size.error().text);
  auto d = FindDirectory(file, *size);
  if (!d) return d.error();
  auto zip = ReadEntries(file, *d, ex);
  if (!zip) return zip.error();
  if (zip->links == 0) return zip;
  // Links are made last, so an entry below one would follow it.
  for (const ZipEntry& e : zip->entries) {
    std::string_view name = zip->Name(e);
    if (ex.BelowLink(ZipPath(ex, name))) {
      return Refusal(name, "a link entry of the archive lies among its folders");
    }
  }
  return zip;
}

std::string ZipPath(const Extractor& ex, std::string_view name) {
  return ex.Destination(Slashed(name));
}

std::string Cp437ToUtf8(std::string_view text) {
  static constexpr std::array<char16_t, 128> kHigh = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
      0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
      0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
      0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
      0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
      0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
      0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
      0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
      0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
      0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
      0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
      0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    AppendUtf8(out, b < 0x80 ? b : kHigh[b - 0x80]);
  }
  return out;
}

}  // namespace archive
