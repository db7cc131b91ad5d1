/*
 * Reads the fixed part of each zip record through a Cursor, skipping fields nothing here uses, and
 * looks up extra fields by tag. A central header is read in two calls: ReadFixed sets the three
 * lengths that ReadVariable then consumes, so ReadFixed must run first. Zip64Extra::Apply and
 * ZipUnicodePathExtra::Find both search the extra view that ReadVariable set.
 */
#include "archive/zip_records.h"

namespace archive {

void ZipEndRecord::Read(Cursor& c) {
  signature = c.u32();
  c.skip(2 + 2 + 2);  // disk numbers, entries on this disk
  entries = c.u16();
  size = c.u32();
  offset = c.u32();
  commentLength = c.u16();
}

void Zip64Locator::Read(Cursor& c) {
  signature = c.u32();
  c.skip(4);  // disk
  endOffset = c.u64();
  c.skip(4);  // disks
}

void Zip64EndRecord::Read(Cursor& c) {
  signature = c.u32();
  c.skip(8 + 2 + 2 + 4 + 4);  // record size, versions, disk numbers
  c.u64();                    // entries on this disk
  entries = c.u64();
  size = c.u64();
  offset = c.u64();
}

void ZipCentralHeader::ReadFixed(Cursor& c) {
  signature = c.u32();
  made = c.u16();
  c.u16();  // version needed
  flags = c.u16();
  method = c.u16();
  c.skip(4);  // time and date
  crc = c.u32();
  compressedSize = c.u32();
  size = c.u32();
  nameLength = c.u16();
  extraLength = c.u16();
  commentLength = c.u16();
  c.skip(2 + 2);  // disk, internal attributes
  attributes = c.u32();
  offset = c.u32();
}

void ZipCentralHeader::ReadVariable(Cursor& c) {
  name = c.bytes(nameLength);
  extra = c.bytes(extraLength);
  c.skip(commentLength);
}

void ZipLocalHeader::Read(Cursor& c) {
  signature = c.u32();
  // The local header's own copies are not kept; the central header's values are the ones used.
  c.skip(22);  // versions, flags, method, time, date, CRC-32, sizes: the central header's count
  nameLength = c.u16();
  extraLength = c.u16();
}

// Each field is a two-byte tag, a two-byte length, then that many bytes. The first match is
// returned. A field whose length runs past the end leaves c.ok() false and ends the search, so a
// short view is never returned.
std::optional<std::string_view> FindZipExtra(std::string_view extra, std::uint16_t id) {
  Cursor c(extra);
  while (c.remaining() >= 4) {
    std::uint16_t tag = c.u16();
    std::uint16_t length = c.u16();
    std::string_view data = c.bytes(length);
    if (!c.ok()) break;
    if (tag == id) return data;
  }
  return std::nullopt;
}

bool Zip64Extra::Apply(ZipCentralHeader& h) {
  // Only the fields holding all ones have 64-bit values in the extra, in this order. For example,
  // if only offset is all ones, the first eight bytes are the offset.
  bool needed = h.size == kMax32 || h.compressedSize == kMax32 || h.offset == kMax32;
  if (!needed) return true;
  auto data = FindZipExtra(h.extra, kId);
  Cursor c(data.value_or(std::string_view()));
  if (h.size == kMax32) h.size = c.u64();
  if (h.compressedSize == kMax32) h.compressedSize = c.u64();
  if (h.offset == kMax32) h.offset = c.u64();
  // If the field is missing or short, the cursor reads zeros, so the fields it replaced may be 0
  // when this returns false.
  return data && c.ok();
}

std::optional<ZipUnicodePathExtra> ZipUnicodePathExtra::Find(const ZipCentralHeader& h) {
  auto data = FindZipExtra(h.extra, kId);
  // The five bytes are the version and the CRC, so the byte read below exists; the name may be
  // empty.
  if (!data || data->size() < 5) return std::nullopt;
  Cursor c(*data);
  ZipUnicodePathExtra field;
  field.version = static_cast<std::uint8_t>(c.bytes(1)[0]);
  field.nameCrc = c.u32();
  field.name = c.bytes(c.remaining());
  return field;
}

}  // namespace archive
