#include "archive/tar.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/sparse.h"
#include "platform/path.h"

namespace archive {

namespace {

constexpr std::size_t kBlock = 512;
// Extended headers are read whole; bigger ones are refused before allocation.
constexpr std::uint64_t kMaxExtended = 1 << 20;

Error StreamError(std::string_view reason) {
  return Wrap("Read tar stream", Error{std::string(reason)});
}

using Block = std::array<char, kBlock>;

std::string_view Field(const Block& b, std::size_t offset, std::size_t length) {
  std::string_view f(b.data() + offset, length);
  return f.substr(0, f.find('\0'));
}

// An octal number, space or NUL padded, or base-256 when the top bit of its
// first byte is set (GNU and star for values that do not fit).
std::optional<std::uint64_t> ParseNumber(std::string_view field) {
  if (!field.empty() && (static_cast<unsigned char>(field[0]) & 0x80)) {
    if (static_cast<unsigned char>(field[0]) != 0x80) return std::nullopt;  // negative
    std::uint64_t v = 0;
    for (char c : field.substr(1)) {
      if (v >> 55) return std::nullopt;
      v = v << 8 | static_cast<unsigned char>(c);
    }
    return v;
  }
  std::size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || field[i] == '\0')) ++i;
  std::uint64_t v = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (v >> 60) return std::nullopt;
    v = v << 3 | static_cast<unsigned>(field[i] - '0');
  }
  for (; i < field.size(); ++i) {
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  }
  return v;
}

// The stored checksum against the sum of the header's bytes, the checksum
// field counted as spaces; some old writers summed signed bytes.
bool ChecksumFits(const Block& b) {
  auto stored = ParseNumber(std::string_view(b.data() + 148, 8));
  if (!stored) return false;
  std::uint64_t unsignedSum = 0;
  std::int64_t signedSum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    char c = i >= 148 && i < 156 ? ' ' : b[i];
    unsignedSum += static_cast<unsigned char>(c);
    signedSum += static_cast<signed char>(c);
  }
  return *stored == unsignedSum || static_cast<std::int64_t>(*stored) == signedSum;
}

bool IsZero(const Block& b) {
  return std::all_of(b.begin(), b.end(), [](char c) { return c == '\0'; });
}

// What extended headers say about the entry that follows them.
struct Overrides {
  std::optional<std::string> path, linkpath;
  std::optional<std::uint64_t> size;
  SparseRecords sparse;
  bool any = false;
};

void ApplyPax(std::string_view key, std::string_view value, Overrides& o) {
  // An empty value takes the header's own field back.
  auto text = [&] { return value.empty() ? std::nullopt : std::optional<std::string>(value); };
  if (key == "path") o.path = text();
  if (key == "linkpath") o.linkpath = text();
  o.sparse.Take(key, value);
}

// Records "LEN KEY=VALUE\n", LEN counting the whole record.
Status ParsePax(std::string_view data, Overrides& o) {
  while (!data.empty()) {
    std::size_t space = data.find(' ');
    auto length = ParseDecimal(data.substr(0, std::min(space, data.size())));
    if (space == std::string_view::npos || !length || *length <= space + 1 ||
        *length > data.size()) {
      return StreamError("malformed pax record: bad length");
    }
    std::string_view record = data.substr(0, *length);
    data.remove_prefix(*length);
    if (record.back() != '\n') return StreamError("malformed pax record: no line feed at its end");
    std::string_view pair = record.substr(space + 1, record.size() - space - 2);
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos || eq == 0) return StreamError("malformed pax record: no key");
    std::string_view key = pair.substr(0, eq), value = pair.substr(eq + 1);
    if (key == "size") {
      auto size = ParseDecimal(value);
      if (!size) return StreamError("malformed pax record: bad size");
      o.size = size;
    }
    ApplyPax(key, value, o);
  }
  return std::nullopt;
}

struct TarEntry {
  char type = '0';
  std::string name;
  std::string linkname;
  unsigned mode = 0;
  std::uint64_t size = 0;           // of the content still to read
  std::optional<SparseMap> sparse;  // where that content goes, for a sparse file
};

// Regular files: type 7 (contiguous) is one to every reader but a real-time
// system's, and S is GNU's old sparse file.
bool IsFile(const TarEntry& e) {
  return e.type == '0' || e.type == '7' || e.type == 'S' ||
         (e.type == '\0' && !e.name.ends_with('/'));
}

// Reads headers one after the other; the content of the current entry is
// read through Read, and whatever is left of it is skipped by Next.
class TarReader {
 public:
  explicit TarReader(Source& source) : source_(source) {}

  // The next entry, or nothing at the end of the archive.
  [[nodiscard]] Result<std::optional<TarEntry>> Next();

  // The next piece of the current entry's content; empty at its end.
  [[nodiscard]] Result<std::span<const char>> Read(std::size_t max);

 private:
  // A whole block; false at the end of the data right at a block boundary.
  [[nodiscard]] Result<bool> ReadBlock(Block& b);
  [[nodiscard]] Status Skip(std::uint64_t n);
  [[nodiscard]] Result<std::string> ReadExtended(std::uint64_t size);
  [[nodiscard]] Status Extend(const Block& b, std::uint64_t size, Overrides& o);
  TarEntry Entry(const Block& b, std::uint64_t size, const Overrides& o);
  [[nodiscard]] Status ReadSparseMap(const Block& b, const Overrides& o, TarEntry& e);
  [[nodiscard]] Result<SparseMap> OldGnuMap(const Block& b);
  [[nodiscard]] Status ReadTextMap(std::vector<Region>& regions);

  Source& source_;
  std::uint64_t remaining_ = 0;  // content of the current entry not read yet
  std::uint64_t padding_ = 0;    // to the block boundary after it
};

Result<bool> TarReader::ReadBlock(Block& b) {
  auto n = ReadFull(source_, b);
  if (!n) return StreamError(n.error().text());
  if (*n == 0) return false;
  if (*n < kBlock) return StreamError("unexpected end of data");
  return true;
}

Status TarReader::Skip(std::uint64_t n) {
  auto done = Discard(source_, n);
  if (!done) return StreamError(done.error().text());
  if (*done < n) return StreamError("unexpected end of data");
  return std::nullopt;
}

Result<std::string> TarReader::ReadExtended(std::uint64_t size) {
  if (size > kMaxExtended) {
    return StreamError("extended header of " + std::to_string(size) + " bytes exceeds 1 MiB");
  }
  std::string data(static_cast<std::size_t>(size), '\0');
  auto n = ReadFull(source_, data);
  if (!n) return StreamError(n.error().text());
  if (*n < data.size()) return StreamError("unexpected end of data");
  if (auto err = Skip((kBlock - size % kBlock) % kBlock)) return *err;
  return data;
}

Status TarReader::Extend(const Block& b, std::uint64_t size, Overrides& o) {
  auto data = ReadExtended(size);
  if (!data) return data.error();
  o.any = true;
  switch (b[156]) {
    case 'x':
      return ParsePax(*data, o);
    case 'L':
      o.path = data->substr(0, data->find('\0'));
      return std::nullopt;
    default:  // 'K'
      o.linkpath = data->substr(0, data->find('\0'));
      return std::nullopt;
  }
}

TarEntry TarReader::Entry(const Block& b, std::uint64_t size, const Overrides& o) {
  TarEntry e;
  e.type = b[156];
  e.name = std::string(Field(b, 0, 100));
  // Only POSIX ustar has the prefix field; GNU keeps other data there.
  std::string_view prefix = Field(b, 345, 155);
  if (std::string_view(b.data() + 257, 6) == std::string_view("ustar\0", 6) && !prefix.empty()) {
    e.name = std::string(prefix) + "/" + e.name;
  }
  e.linkname = std::string(Field(b, 157, 100));
  if (o.path) e.name = *o.path;
  if (o.sparse.name()) e.name = *o.sparse.name();
  if (o.linkpath) e.linkname = *o.linkpath;
  e.mode = static_cast<unsigned>(ParseNumber(std::string_view(b.data() + 100, 8)).value_or(0));
  // Links, devices, folders and FIFOs have no content, whatever size says.
  bool headerOnly = e.type >= '1' && e.type <= '6';
  remaining_ = headerOnly ? 0 : size;
  padding_ = (kBlock - remaining_ % kBlock) % kBlock;
  e.size = remaining_;
  return e;
}

// Up to 4 regions in the header and 21 in each extension block, 24 bytes
// apiece (offset and size, 12 each); an empty one ends those of its block.
std::optional<std::string> AddGnuRegions(std::string_view entries, std::vector<Region>& regions) {
  for (; entries.size() >= 24 && entries[0] != '\0'; entries.remove_prefix(24)) {
    auto offset = ParseNumber(entries.substr(0, 12));
    auto size = ParseNumber(entries.substr(12, 12));
    if (!offset || !size) return "holds a field that is no number";
    if (regions.size() == kMaxRegions) {
      return "holds more than " + std::to_string(kMaxRegions) + " regions";
    }
    regions.push_back({*offset, *size});
  }
  return std::nullopt;
}

// The extension blocks follow the header and are not counted in its size.
Result<SparseMap> TarReader::OldGnuMap(const Block& b) {
  SparseMap map;
  auto realSize = ParseNumber(std::string_view(b.data() + 483, 12));
  if (!realSize) return Error{"gives no real size"};
  map.realSize = *realSize;
  auto why = AddGnuRegions(std::string_view(b.data() + 386, 96), map.regions);
  for (bool extended = b[482] != '\0'; extended;) {
    Block x;
    auto more = ReadBlock(x);
    if (!more) return more.error();
    if (!*more) return StreamError("unexpected end of data");
    if (!why) why = AddGnuRegions(std::string_view(x.data(), 504), map.regions);
    extended = x[504] != '\0';
  }
  if (why) return Error{*why};
  return map;
}

// Version 1.0: the map takes whole blocks at the start of the content.
Status TarReader::ReadTextMap(std::vector<Region>& regions) {
  TextMap text;
  for (;;) {
    if (remaining_ < kBlock) return Error{"runs past the data of the entry"};
    Block b;
    auto n = ReadFull(source_, b);
    if (!n) return StreamError(n.error().text());
    if (*n < kBlock) return StreamError("unexpected end of data");
    remaining_ -= kBlock;
    auto done = text.Feed(std::string_view(b.data(), kBlock));
    if (!done) return done.error();
    if (*done) break;
  }
  regions = std::move(text.regions());
  return std::nullopt;
}

// A read failure of the stream stands as it is; a map that makes no sense
// refuses the entry.
Status TarReader::ReadSparseMap(const Block& b, const Overrides& o, TarEntry& e) {
  if (!IsFile(e) || (e.type != 'S' && !o.sparse.any())) return std::nullopt;
  auto map = e.type == 'S' ? OldGnuMap(b) : o.sparse.Map();
  Status err;
  if (!map) {
    err = map.error();
  } else if (e.type != 'S' && o.sparse.mapInData()) {
    err = ReadTextMap(map->regions);
  }
  if (err) {
    if (err->text().starts_with("Read tar stream")) return err;
    return Refusal(e.name, "its sparse map " + err->text());
  }
  e.size = remaining_;
  if (auto why = CheckMap(*map, remaining_)) return Refusal(e.name, "its sparse map " + *why);
  e.sparse = std::move(*map);
  return std::nullopt;
}

Result<std::optional<TarEntry>> TarReader::Next() {
  if (auto err = Skip(remaining_ + padding_)) return *err;
  remaining_ = padding_ = 0;
  Overrides o;
  for (;;) {
    Block b;
    auto more = ReadBlock(b);
    if (!more) return more.error();
    // A zero block is the end marker; nothing after it is read.
    if (!*more || IsZero(b)) {
      if (o.any) return StreamError("extended header without an entry");
      return std::optional<TarEntry>();
    }
    if (!ChecksumFits(b)) return StreamError("header checksum mismatch");
    auto size = ParseNumber(std::string_view(b.data() + 124, 12));
    if (!size || *size >> 62) return StreamError("invalid size in header");
    char type = b[156];
    if (type == 'x' || type == 'L' || type == 'K') {
      if (auto err = Extend(b, *size, o)) return *err;
      continue;
    }
    if (type == 'g') {  // global attributes: not applied
      if (auto err = Skip(*size + (kBlock - *size % kBlock) % kBlock)) return *err;
      continue;
    }
    TarEntry e = Entry(b, o.size.value_or(*size), o);
    if (auto err = ReadSparseMap(b, o, e)) return *err;
    return std::optional<TarEntry>(std::move(e));
  }
}

Result<std::span<const char>> TarReader::Read(std::size_t max) {
  if (remaining_ == 0) return std::span<const char>();
  auto chunk = source_.Next(static_cast<std::size_t>(std::min<std::uint64_t>(max, remaining_)));
  if (!chunk) return chunk.error();
  if (chunk->empty()) return Error{"unexpected end of data"};
  remaining_ -= chunk->size();
  return chunk;
}

// What the entry stands for; nothing for a type that is passed over.
std::optional<EntryKind> KindOf(const TarEntry& e) {
  if (IsFile(e)) return EntryKind::file;
  switch (e.type) {
    case '\0':
    case '5':
      return EntryKind::directory;
    case '1':
      return EntryKind::hardlink;
    case '2':
      return EntryKind::symlink;
    default:
      return std::nullopt;
  }
}

// The next n bytes of the entry's content into file.
Status Copy(TarReader& tar, Output& file, const std::string& path, std::uint64_t n) {
  while (n > 0) {
    auto chunk = tar.Read(static_cast<std::size_t>(std::min<std::uint64_t>(n, 1 << 20)));
    if (!chunk) return Wrap("Read contents of file " + path, chunk.error());
    if (chunk->empty()) {
      return Wrap("Read contents of file " + path, Error{"unexpected end of data"});
    }
    if (auto err = file.Write(*chunk)) return Wrap("Create file " + path, *err);
    n -= chunk->size();
  }
  return std::nullopt;
}

// The content as it lies, or a sparse file's regions at their places with
// holes between them: a file that is almost all hole costs neither its size
// in memory nor in writing.
Status WriteFile(TarReader& tar, Extractor& ex, const std::string& path, unsigned mode,
                 const SparseMap& map) {
  auto file = ex.CreateFile(path, mode);
  if (!file) return file.error();
  std::uint64_t at = 0;
  for (const Region& r : map.regions) {
    if (auto err = file->WriteHole(r.offset - at)) return Wrap("Create file " + path, *err);
    if (auto err = Copy(tar, *file, path, r.size)) return err;
    at = r.offset + r.size;
  }
  if (auto err = file->WriteHole(map.realSize - at)) return Wrap("Create file " + path, *err);
  return file->Close();
}

// A folder entry replaces the file an earlier entry of the same name left.
Status MakeDirectory(Extractor& ex, const std::string& path) {
  ex.Settle(path);
  auto info = platform::Lstat(path);
  if (info && info->kind != platform::FileInfo::Kind::directory) {
    if (auto err = platform::Remove(path)) return Wrap("Create directory " + path, *err);
  }
  return ex.MakeDirectory(path);
}

Status Unpack(TarReader& tar, const TarEntry& e, Extractor& ex) {
  auto kind = KindOf(e);
  if (e.name.empty()) return std::nullopt;
  if (!kind) {
    ex.Skip(e.name, "entry type " + archive::Quote({&e.type, 1}));
    return std::nullopt;
  }
  auto path = ex.Place(e.name, *kind);
  if (!path) return path.error();
  switch (*kind) {
    case EntryKind::directory:
      return MakeDirectory(ex, *path);
    case EntryKind::file:
      return WriteFile(tar, ex, *path, e.mode & 0777,
                       e.sparse ? *e.sparse : SparseMap{{{0, e.size}}, e.size});
    case EntryKind::hardlink: {
      auto target = ex.PlaceHardlinkTarget(e.name, e.linkname);
      if (!target) return target.error();
      ex.AddLink({e.name, *path, *target, true});
      return std::nullopt;
    }
    case EntryKind::symlink:
      ex.AddLink({e.name, *path, platform::FromSlash(e.linkname), false});
      break;
  }
  return std::nullopt;
}

}  // namespace

Status UnpackTar(Source& source, Extractor& ex) {
  TarReader tar(source);
  for (;;) {
    auto next = tar.Next();
    if (!next) return next.error();
    if (!*next) return ex.MakeLinks();
    if (auto err = Unpack(tar, **next, ex)) return err;
  }
}

}  // namespace archive
