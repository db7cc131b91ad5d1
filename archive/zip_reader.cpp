#include "archive/zip_reader.h"

#include <algorithm>

#include "archive/cursor.h"
#include "archive/entry_rules.h"
#include "archive/zip_names.h"
#include "archive/zip_records.h"

namespace archive {

namespace {

constexpr std::size_t kBuffer = 1 << 20;
// A central directory this big is no update's; refuse it before allocating.
constexpr std::uint64_t kMaxDirectory = 256 << 20;

Error ZipError(std::string_view reason) {
  return Wrap("Read the zip file", Error{std::string(reason)});
}

Error EntryError(std::string_view name, std::string_view reason) {
  return ZipError("entry " + Quote(name) + ": " + std::string(reason));
}

Result<std::string> ReadRange(platform::File& file, std::uint64_t offset, std::size_t length) {
  std::string data(length, '\0');
  auto n = file.ReadAt(data, offset);
  if (!n) return ZipError(n.error().text());
  if (*n < length) return ZipError("unexpected end of file");
  return data;
}

// The record R at pos in data, as far as data holds it.
template <typename R>
R RecordAt(std::string_view data, std::size_t pos) {
  Cursor c(data.substr(std::min(pos, data.size())));
  R r;
  r.Read(c);
  return r;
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
  constexpr std::size_t kLength = ZipEndRecord::kLength;
  std::optional<std::size_t> loose;
  for (std::size_t pos = tail.size() - std::min(tail.size(), kLength) + 1; pos-- > 0;) {
    if (tail.size() - pos < kLength) continue;
    auto end = RecordAt<ZipEndRecord>(tail, pos);
    if (end.signature != ZipEndRecord::kSignature) continue;
    std::size_t after = pos + kLength + end.commentLength;
    if (after == tail.size()) return pos;
    if (after < tail.size() && !loose) loose = pos;
  }
  return loose;
}

// The zip64 end record named by the locator at locator (absolute), or the
// one right before the locator when the stub in front shifted the offsets.
Result<std::uint64_t> ReadEnd64(platform::File& file, std::uint64_t locator, std::uint64_t declared,
                                Directory& d) {
  constexpr std::size_t kLength = Zip64EndRecord::kLength;
  for (std::uint64_t at : {declared, locator - std::min<std::uint64_t>(locator, kLength)}) {
    if (at + kLength > locator) continue;
    auto bytes = ReadRange(file, at, kLength);
    if (!bytes) return bytes.error();
    auto end = RecordAt<Zip64EndRecord>(*bytes, 0);
    if (end.signature != Zip64EndRecord::kSignature) continue;
    d.entries = end.entries;
    d.size = end.size;
    d.offset = end.offset;
    d.zip64 = true;
    return at;
  }
  return ZipError("zip64 end of central directory record not found");
}

Result<Directory> FindDirectory(platform::File& file, std::uint64_t fileSize) {
  std::size_t tailLength = static_cast<std::size_t>(std::min<std::uint64_t>(
      fileSize, ZipEndRecord::kMaxComment + ZipEndRecord::kLength + Zip64Locator::kLength));
  auto tail = ReadRange(file, fileSize - tailLength, tailLength);
  if (!tail) return tail.error();
  auto pos = FindEnd(*tail);
  if (!pos) return ZipError("no end of central directory record: not a zip archive");
  auto record = RecordAt<ZipEndRecord>(*tail, *pos);
  Directory d{record.offset, record.size, record.entries, 0, false};
  std::uint64_t end = fileSize - tailLength + *pos;  // the directory ends where this begins
  if (*pos >= Zip64Locator::kLength) {
    auto locator = RecordAt<Zip64Locator>(*tail, *pos - Zip64Locator::kLength);
    if (locator.signature == Zip64Locator::kSignature) {
      auto at = ReadEnd64(file, end - Zip64Locator::kLength, locator.endOffset, d);
      if (!at) return at.error();
      end = *at;
    }
  }
  if (d.size > end || d.offset > end - d.size) {
    return ZipError("the central directory lies outside the file");
  }
  d.base = end - d.size - d.offset;
  d.offset += d.base;
  if (d.size > kMaxDirectory) return ZipError("the central directory is too large");
  return d;
}

Result<ZipCentralHeader> ParseCentral(Cursor& c) {
  ZipCentralHeader h;
  h.ReadFixed(c);
  if (h.signature != ZipCentralHeader::kSignature) return ZipError("bad central directory record");
  h.ReadVariable(c);
  if (!c.ok()) return ZipError("truncated central directory");
  if (!Zip64Extra::Apply(h)) return EntryError(h.name, "bad zip64 extra field");
  return h;
}

// Kind and permission bits by the system that made the entry.
void Classify(const ZipCentralHeader& h, std::string_view name, ZipEntry& e) {
  unsigned host = h.made >> 8;
  bool dir = false, link = false;
  if (host == 3 || host == 19) {  // Unix, OS X
    unsigned mode = h.attributes >> 16;
    dir = (mode & 0xF000) == 0x4000;
    link = (mode & 0xF000) == 0xA000;
    e.mode = mode & 0777;
  } else if (host == 0 || host == 11 || host == 14) {  // MS-DOS, NTFS, VFAT
    dir = (h.attributes & 0x10) != 0;
    e.mode = dir ? 0777 : 0666;
    if (h.attributes & 0x01) e.mode &= ~0222u;
  }
  if (name.ends_with('/') || name.ends_with('\\')) dir = true;
  e.kind = dir ? ZipEntry::Kind::directory : link ? ZipEntry::Kind::symlink : ZipEntry::Kind::file;
}

// Why opening the entry's content would fail.
std::optional<std::string> CannotOpen(const ZipCentralHeader& h, const ZipEntry& e) {
  if (e.kind == ZipEntry::Kind::directory) return std::nullopt;
  if (h.flags & ZipCentralHeader::kEncrypted) return "encrypted entries are not supported";
  if (h.method != 0 && h.method != 8) {
    return "unsupported compression method " + std::to_string(h.method);
  }
  if (h.method == 0 && h.compressedSize != h.size) {
    return "stored content of " + std::to_string(h.compressedSize) + " bytes declared as " +
           std::to_string(h.size) + " bytes";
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
  static constexpr std::size_t kWindow = 256 << 10;
  platform::File& file_;
  std::uint64_t limit_;
  std::uint64_t start_ = 0;
  std::string window_;
};

// Where e's data begins, from its local header; its extent in the file.
Result<Extent> CheckLocal(Window& headers, const Directory& d, const ZipCentralHeader& h,
                          std::string_view shown, ZipEntry& e) {
  constexpr std::size_t kLength = ZipLocalHeader::kLength;
  if (h.offset > d.offset - d.base || d.offset - d.base - h.offset < kLength + h.name.size()) {
    return EntryError(shown, "local header lies outside the archive");
  }
  std::uint64_t begin = d.base + h.offset;
  auto bytes = headers.Get(begin, kLength + h.name.size());
  if (!bytes) return bytes.error();
  Cursor c(*bytes);
  ZipLocalHeader local;
  local.Read(c);
  if (local.signature != ZipLocalHeader::kSignature) return EntryError(shown, "bad local header");
  std::string_view name = c.bytes(std::min<std::size_t>(local.nameLength, c.remaining()));
  if (local.nameLength != h.name.size() || name != h.name) {
    return EntryError(shown, "its local header names another entry");
  }
  e.dataOffset = begin + kLength + local.nameLength + local.extraLength;
  if (e.dataOffset > d.offset || d.offset - e.dataOffset < h.compressedSize) {
    return EntryError(shown, "its data overlaps the central directory");
  }
  return Extent{begin, e.dataOffset + h.compressedSize, 0};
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

// The entry of one record added to zip; nothing is added for a record with
// an empty name. A failure stops the reading, with the entry when its name
// is known.
std::optional<ZipDirectory::Stop> Add(Window& headers, const Directory& d,
                                      const ZipCentralHeader& h, ZipDirectory& zip,
                                      std::vector<Extent>& extents) {
  auto name = DecodeZipName(h);
  if (!name) return ZipDirectory::Stop(EntryError(h.name, "name is not valid UTF-8"));
  if (name->empty()) return std::nullopt;
  ZipEntry e;
  Classify(h, *name, e);
  e.method = h.method;
  e.crc = h.crc;
  e.compressedSize = h.compressedSize;
  e.size = h.size;
  e.nameAt = static_cast<std::uint32_t>(zip.names.size());
  e.nameLength = static_cast<std::uint16_t>(name->size());
  zip.names += *name;
  if (auto why = CannotOpen(h, e)) return ZipDirectory::Stop(Error{*why}, e, true);
  auto extent = CheckLocal(headers, d, h, *name, e);
  if (!extent) return ZipDirectory::Stop(extent.error(), e);
  extent->entry = zip.entries.size();
  extents.push_back(*extent);
  if (e.kind == ZipEntry::Kind::symlink) ++zip.links;
  zip.entries.push_back(e);
  return std::nullopt;
}

// The bytes of the central record at offset, as far as the directory, which
// ends at end, holds them.
Result<std::string_view> NextRecord(Window& records, std::uint64_t offset, std::uint64_t end) {
  constexpr std::size_t kLength = ZipCentralHeader::kLength;
  auto fixed =
      records.Get(offset, static_cast<std::size_t>(std::min<std::uint64_t>(kLength, end - offset)));
  if (!fixed || fixed->size() < kLength) return fixed;
  Cursor c(*fixed);
  ZipCentralHeader h;
  h.ReadFixed(c);
  return records.Get(offset,
                     static_cast<std::size_t>(std::min<std::uint64_t>(h.Length(), end - offset)));
}

ZipDirectory ReadEntries(platform::File& file, const Directory& d) {
  ZipDirectory zip;
  std::vector<Extent> extents;
  // As many as the end record says, unless the directory cannot hold them.
  auto expected = static_cast<std::size_t>(std::min(d.entries, d.size / ZipCentralHeader::kLength));
  zip.entries.reserve(expected);
  extents.reserve(expected);
  std::uint64_t records = 0;
  std::uint64_t end = d.offset + d.size;
  Window directory(file, end);
  Window headers(file, d.offset);
  for (std::uint64_t at = d.offset; at < end;) {
    auto bytes = NextRecord(directory, at, end);
    if (!bytes) {
      zip.stop = ZipDirectory::Stop(bytes.error());
      return zip;
    }
    if (RecordAt<ZipEndRecord>(*bytes, 0).signature == ZipDigitalSignature::kSignature) break;
    Cursor c(*bytes);
    auto header = ParseCentral(c);
    if (!header) {
      zip.stop = ZipDirectory::Stop(header.error());
      return zip;
    }
    at += c.position();
    ++records;
    if (auto stop = Add(headers, d, *header, zip, extents)) {
      zip.stop = std::move(stop);
      return zip;
    }
  }
  // Old writers count modulo 65,536 when there are more entries.
  if (d.zip64 ? records != d.entries : records % 0x10000 != d.entries) {
    zip.stop =
        ZipDirectory::Stop(ZipError("the central directory holds " + std::to_string(records) +
                                    " entries, its end record says " + std::to_string(d.entries)));
  } else if (auto err = CheckOverlaps(extents, zip)) {
    zip.stop = ZipDirectory::Stop(*err);
  }
  return zip;
}

}  // namespace

Result<ZipDirectory> ReadZipDirectory(platform::File& file) {
  auto size = file.Size();
  if (!size) return ZipError(size.error().text());
  auto d = FindDirectory(file, *size);
  if (!d) return d.error();
  return ReadEntries(file, *d);
}

static_assert(ZipEntryReader::kReadAhead <= kBuffer);

ZipEntryReader::ZipEntryReader() : in_(kBuffer), out_(kBuffer) {}

ZipEntryReader::~ZipEntryReader() = default;

Status ZipEntryReader::Open(platform::File& archive, const ZipEntry& e) {
  archive_ = &archive;
  entry_ = &e;
  offset_ = e.dataOffset;
  left_ = e.compressedSize;
  crc_ = crc32(0, Z_NULL, 0);
  produced_ = 0;
  failed_.reset();
  inflater_.Reset();
  compressed_.avail = 0;
  return std::nullopt;
}

void ZipEntryReader::ReadAhead(platform::File& archive, std::uint64_t offset, std::size_t length) {
  auto got = archive.ReadAt(std::span(in_.data(), std::min(length, kReadAhead)), offset);
  aheadOf_ = got ? &archive : nullptr;
  aheadAt_ = offset;
  ahead_ = got ? *got : 0;
}

// The next piece of the compressed data: all of it when it was read ahead.
Result<std::span<const char>> ZipEntryReader::Fill() {
  if (archive_ == aheadOf_ && offset_ >= aheadAt_ && offset_ - aheadAt_ <= ahead_ &&
      left_ <= ahead_ - (offset_ - aheadAt_)) {
    std::span<const char> data(in_.data() + (offset_ - aheadAt_), static_cast<std::size_t>(left_));
    offset_ += left_;
    left_ = 0;
    return data;
  }
  aheadOf_ = nullptr;  // in_ is filled anew
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, in_.size()));
  auto got = archive_->ReadAt(std::span(in_.data(), n), offset_);
  if (!got) return got.error();
  if (*got < n) return Error{"unexpected end of file"};
  offset_ += n;
  left_ -= n;
  return std::span<const char>(in_.data(), n);
}

Result<std::span<const char>> ZipEntryReader::Deliver(std::span<const char> data) {
  if (data.size() > entry_->size - produced_) {
    return Error{"content is longer than its declared " + std::to_string(entry_->size) + " bytes"};
  }
  produced_ += data.size();
  crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  return data;
}

Status ZipEntryReader::Compressed::More() {
  avail = 0;
  if (reader_.left_ == 0) return std::nullopt;
  auto data = reader_.Fill();
  if (!data) return data.error();
  next = reinterpret_cast<const unsigned char*>(data->data());
  avail = data->size();
  return std::nullopt;
}

// One inflate call at a time, so that what one call made is handed out
// before its failure.
Result<std::span<const char>> ZipEntryReader::Inflate() {
  if (failed_) return *failed_;
  if (inflater_.done()) return std::span<const char>();
  std::size_t n = 0;
  failed_ = inflater_.Inflate(compressed_, out_, n);
  if (n > 0) return Deliver(std::span(out_.data(), n));
  if (failed_) return *failed_;
  return std::span<const char>();
}

Status ZipEntryReader::Finish() const {
  if (produced_ != entry_->size) {
    return Error{"content is shorter than its declared " + std::to_string(entry_->size) + " bytes"};
  }
  if (crc_ != entry_->crc) return Error{"CRC-32 mismatch"};
  return std::nullopt;
}

Result<std::span<const char>> ZipEntryReader::Next() {
  Result<std::span<const char>> piece = std::span<const char>();
  if (entry_->method != 0) {
    piece = Inflate();
  } else if (left_ > 0) {
    auto data = Fill();
    if (!data) return data.error();
    piece = Deliver(*data);
  }
  if (!piece || !piece->empty()) return piece;
  if (auto err = Finish()) return *err;
  return piece;
}

}  // namespace archive
