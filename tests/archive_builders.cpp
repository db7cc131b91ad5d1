/*
 * Builds zip, gzip and tar archives byte by byte for tests, and unpacks them through the archive
 * library. BuildZip puts Le fields and Deflate output into local headers, central records and an
 * end record. TarEntry fills a 512-byte block through PutField and Octal, and BuildTar ends the
 * entries with kTarEnd. Snapshot describes a tree by walking it recursively with Walk and
 * Describe. The *Data unpackers all write to the one relative file kArchive first, so each call
 * overwrites the previous archive in the current directory.
 */
#include "tests/archive_builders.h"

#include <zlib.h>

#include <cstdio>
#include <stdexcept>

#include "archive/archive.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace testing_archive {

std::uint32_t Crc(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

namespace {

// windowBits picks the wrapper: negative gives a raw deflate stream, 16 plus the window size gives
// a gzip member, and level 0 makes stored blocks. The output buffer is sized from deflateBound
// with slack, so that one Z_FINISH call must reach Z_STREAM_END; any other result throws.
std::string Compress(const std::string& data, int windowBits, int level = 9) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Writes width - 1 zero-padded octal digits and a NUL, width bytes in all. For example,
// Octal(0644, 8) gives "0000644\0". A value with more digits makes a longer string, which PutField
// then cuts.
std::string Octal(std::uint64_t value, std::size_t width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(width - 1),
                static_cast<unsigned long long>(value));
  return std::string(buf) + '\0';
}

// Replaces min(length, v.size()) bytes with as many bytes of v, so the block keeps its size. Bytes
// of the field past v stay as they were, which is zero in a fresh block.
void PutField(std::string& block, std::size_t offset, std::size_t length, const std::string& v) {
  block.replace(offset, std::min(length, v.size()), v.substr(0, length));
}

}  // namespace

std::string Deflate(const std::string& data) { return Compress(data, -MAX_WBITS); }
std::string Gzip(const std::string& data) { return Compress(data, 16 + MAX_WBITS); }
std::string GzipStored(const std::string& data) { return Compress(data, 16 + MAX_WBITS, 0); }

// Least significant byte first, and bits beyond bytes are dropped. For example, Le(0x0201, 2) is
// "\x01\x02".
std::string Le(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

// Each default offset is body.size() before the local header is appended, counted from the start
// of body. Bytes in options.prefix therefore shift every real position without changing any
// offset, including the central directory offset in the end record. The CRC is taken from content,
// not from data, so overriding data alone leaves a mismatched CRC. The local header has no extra
// field, and its 4-byte sizes are truncated 64-bit values. With zip64 the central record carries
// 0xFFFFFFFF, and the real values go into a 24-byte extra field of type 0x0001.
std::string BuildZip(const std::vector<ZipItem>& items, const ZipOptions& options) {
  std::string body, central;
  for (const ZipItem& item : items) {
    std::string data = item.data.value_or(item.method == 8 ? Deflate(item.content) : item.content);
    std::uint32_t crc = item.crc.value_or(Crc(item.content));
    std::uint64_t size = item.size.value_or(item.content.size());
    std::uint64_t compressed = item.compressedSize.value_or(data.size());
    std::uint64_t offset = item.offset.value_or(body.size());
    std::string localName = item.localName.value_or(item.name);
    body += Le(0x04034b50, 4) + Le(20, 2) + Le(item.flags, 2) + Le(item.method, 2) + Le(0, 2) +
            Le(0x21, 2) + Le(crc, 4) + Le(compressed, 4) + Le(size, 4) + Le(localName.size(), 2) +
            Le(0, 2) + localName + data;
    std::string extra = item.extra;
    if (item.zip64) {
      extra += Le(0x0001, 2) + Le(24, 2) + Le(size, 8) + Le(compressed, 8) + Le(offset, 8);
      size = compressed = offset = 0xFFFFFFFF;
    }
    central += Le(0x02014b50, 4) + Le(item.made, 2) + Le(20, 2) + Le(item.flags, 2) +
               Le(item.method, 2) + Le(0, 2) + Le(0x21, 2) + Le(crc, 4) + Le(compressed, 4) +
               Le(size, 4) + Le(item.name.size(), 2) + Le(extra.size(), 2) + Le(0, 2) + Le(0, 2) +
               Le(0, 2) + Le(item.attributes, 4) + Le(offset, 4) + item.name + extra;
  }
  std::uint16_t count = options.count.value_or(static_cast<std::uint16_t>(items.size()));
  std::string end = Le(0x06054b50, 4) + Le(0, 2) + Le(0, 2) + Le(count, 2) + Le(count, 2) +
                    Le(central.size(), 4) + Le(body.size(), 4) + Le(options.comment.size(), 2) +
                    options.comment;
  return options.prefix + body + central + end;
}

// The link target is the stored content (method 0), and the attributes carry the mode 0120777 in
// their upper 16 bits.
ZipItem ZipLink(const std::string& name, const std::string& target) {
  ZipItem item{name, target};
  item.method = 0;
  item.attributes = 0120777u << 16;
  return item;
}

// The checksum is summed over the unsigned bytes of the block while its field holds eight spaces.
// It is then stored as six octal digits, a NUL and a space, and badChecksum adds 1 so that the
// stored sum does not match. Content is padded to a multiple of 512: 9 bytes get 503 zeros, and
// 512 bytes get none because of the outer % 512.
std::string TarEntry(const TarItem& item) {
  std::string b(512, '\0');
  PutField(b, 0, 100, item.name);
  PutField(b, 100, 8, Octal(item.mode, 8));
  PutField(b, 108, 8, Octal(0, 8));
  PutField(b, 116, 8, Octal(0, 8));
  PutField(b, 124, 12, item.sizeField.value_or(Octal(item.content.size(), 12)));
  PutField(b, 136, 12, Octal(0, 12));
  b[156] = item.type;
  PutField(b, 157, 100, item.linkname);
  PutField(b, 257, 8,
           item.gnu ? std::string("ustar  \0", 8)
                    : std::string("ustar\0"
                                  "00",
                                  8));
  PutField(b, 345, 155, item.prefix);
  PutField(b, 148, 8, std::string(8, ' '));
  unsigned sum = 0;
  for (char c : b) sum += static_cast<unsigned char>(c);
  if (item.badChecksum) sum += 1;
  PutField(b, 148, 8, Octal(sum, 7) + ' ');
  std::string padding((512 - item.content.size() % 512) % 512, '\0');
  return b + item.content + padding;
}

// The length counts its own decimal digits, so it rises from rest.size() + 1 until they agree.
// With a rest of 98 bytes, 99 fails (2 + 98 = 100), 100 fails (3 + 98 = 101), and 101 fits. For
// key "path" and value "a", the record is "9 path=a\n".
std::string PaxRecord(const std::string& key, const std::string& value) {
  std::string rest = " " + key + "=" + value + "\n";
  std::size_t length = rest.size() + 1;
  while (std::to_string(length).size() + rest.size() != length) ++length;
  return std::to_string(length) + rest;
}

// An entry of type 'x' whose content is the records, under a fixed name.
std::string PaxHeader(const std::string& records) {
  return TarEntry({.name = "PaxHeaders/x", .type = 'x', .content = records});
}

std::string BuildTar(const std::vector<TarItem>& items) {
  std::string out;
  for (const TarItem& item : items) out += TarEntry(item);
  return out + kTarEnd;
}

namespace {

// ReadFile is given the path, so a link is described by the file it leads to. An empty file reads
// as "file of 0 bytes, crc 00000000".
std::string Describe(const std::string& path, const platform::FileInfo& info) {
  if (info.kind == platform::FileInfo::Kind::directory) return "dir";
  auto data = platform::ReadFile(path);
  if (!data) return "unreadable: " + data.error().text();
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", Crc(*data));
  return std::string(info.readOnly ? "read-only " : "") + "file of " +
         std::to_string(data->size()) + " bytes, crc " + crc;
}

// Keys are always joined with "/", and an empty rel lists root itself. If a folder cannot be
// listed, its own key holds the error; for root that key is "". Lstat keeps links from being
// followed, so a link to a folder is recorded as "link to dir" and is not descended.
void Walk(const std::string& root, const std::string& rel,
          std::map<std::string, std::string>& out) {
  auto names = platform::ListDir(rel.empty() ? root : platform::Join(root, rel));
  if (!names) {
    out[rel] = "unlistable: " + names.error().text();
    return;
  }
  for (const std::string& name : *names) {
    std::string path = rel.empty() ? name : rel + "/" + name;
    std::string full = platform::Join(root, path);
    auto info = platform::Lstat(full);
    if (!info) {
      out[path] = "lstat failed";
    } else if (info->kind == platform::FileInfo::Kind::symlink) {
      auto target = platform::Stat(full);
      out[path] = "link to " + (target ? Describe(full, *target) : std::string("nothing"));
    } else {
      out[path] = Describe(full, *info);
      if (info->kind == platform::FileInfo::Kind::directory) Walk(root, path, out);
    }
  }
}

}  // namespace

std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  Walk(root, "", out);
  return out;
}

std::string FixturePath(const std::string& name) {
  return platform::Join(ARCHIVE_FIXTURE_DIR, name);
}

namespace {

// A failure to open the file is returned as the Status, and unpack is not called.
template <class Unpack>
Status UnpackPath(const std::string& path, const std::string& dest, Unpack unpack) {
  auto file = platform::OpenRead(path);
  if (!file) return file.error();
  return unpack(*file, dest);
}

const char* const kArchive = "archive.bin";

}  // namespace

Status UnpackZipFile(const std::string& path, const std::string& dest) {
  return UnpackPath(path, dest, archive::UnpackZip);
}

Status UnpackGzipFile(const std::string& path, const std::string& dest) {
  return UnpackPath(path, dest, archive::UnpackGzip);
}

// A nonzero result from WriteFile is an error and is returned before any unpacking.
Status UnpackZipData(const std::string& data, const std::string& dest) {
  if (auto err = platform::WriteFile(kArchive, data, 0644)) return err;
  return UnpackZipFile(kArchive, dest);
}

Status UnpackGzipData(const std::string& data, const std::string& dest) {
  if (auto err = platform::WriteFile(kArchive, data, 0644)) return err;
  return UnpackGzipFile(kArchive, dest);
}

// Each reason names the offending element as the refusal shows it. Device names are caught with an
// extension, and with a space before the extension as well. The NUL case gives its length, 16, so
// that the string keeps the embedded NUL and the bytes after it.
std::vector<UnsafeCase> UnsafeNames() {
  const std::string leaves = "it leaves the destination folder";
  const std::string control = "it holds a control character";
  auto device = [](const std::string& e) {
    return "element \"" + e + "\" is a reserved device name";
  };
  auto colon = [](const std::string& e) { return "element \"" + e + "\" holds \":\""; };
  auto dot = [](const std::string& e) { return "element \"" + e + "\" ends in a dot or a space"; };
  auto shortName = [](const std::string& e) {
    return "element \"" + e + "\" has the form of a short name (\"~\" and digits)";
  };
  return {
      {"../outside.txt", leaves},
      {"..\\outside.txt", leaves},
      {"zembril/../../outside.txt", leaves},
      {"zembril\\..\\..\\outside.txt", leaves},
      {"/../outside.txt", leaves},
      {"C:/Windows/evil.dll", colon("C:")},
      {"zembril/file.txt:stream", colon("file.txt:stream")},
      {"zembril/CON", device("CON")},
      {"zembril/con.txt", device("con.txt")},
      {"zembril/Nul .tar.gz", device("Nul .tar.gz")},
      {"zembril/prn", device("prn")},
      {"zembril/AUX/inside.txt", device("AUX")},
      {"zembril/COM1", device("COM1")},
      {"zembril/lpt9.log", device("lpt9.log")},
      {"zembril/CONIN$", device("CONIN$")},
      {"zembril/conout$.txt", device("conout$.txt")},
      {"zembril/COM\xC2\xB9.txt", device("COM\xC2\xB9.txt")},
      {"zembril/dot.", dot("dot.")},
      {"zembril/space ", dot("space ")},
      {"zembril/folder./inside.txt", dot("folder.")},
      {std::string("zembril/nul\0byte", 16), control},
      {"zembril/bell\x07", control},
      {"zembril/tab\tname", control},
      {"zembril/del\x7F", control},
      {"zembril/FORNAL~1.EXE", shortName("FORNAL~1.EXE")},
      {"zembril/PROGRA~12/inside.txt", shortName("PROGRA~12")},
      {"zembril/~1", shortName("~1")},
  };
}

// The second name is the path below the destination: "." and ".." are resolved and a leading "/"
// is dropped. The names are near misses of the refused forms, such as COM10, LPT0, or a "~" not
// followed by digits alone.
std::vector<SafeCase> SafeNames() {
  return {
      {"zembril/CONSOLE.txt", "zembril/CONSOLE.txt"},
      {"zembril/COM10", "zembril/COM10"},
      {"zembril/LPT0.txt", "zembril/LPT0.txt"},
      {"zembril/xcon.txt", "zembril/xcon.txt"},
      {"zembril/.hidden", "zembril/.hidden"},
      {"zembril/a..b", "zembril/a..b"},
      {"zembril/x/../y.txt", "zembril/y.txt"},
      {"zembril/./z.txt", "zembril/z.txt"},
      {"/zembril/rooted.txt", "zembril/rooted.txt"},
      {"zembril/backup~", "zembril/backup~"},
      {"zembril/a~b.txt", "zembril/a~b.txt"},
      {"zembril/x~1.tar.gz", "zembril/x~1.tar.gz"},
      {"zembril/~", "zembril/~"},
      {"zembril/v1~2a", "zembril/v1~2a"},
  };
}

// The reason follows the quoted target in the refusal, and an empty reason means the link is made.
// "zembril/a/round" is refused even though its target comes back down, because it first rises
// above the top folder.
std::vector<LinkCase> LinkTargets() {
  const std::string out = " leads out of its top folder";
  return {
      {"zembril/sub", "../sentinel", out},
      {"zembril/win", "..\\sentinel", out},
      {"zembril/a/l", "../../x", out},
      {"zembril/a/round", "../../zembril/a", out},
      {"top", "..", out},
      {"zembril/abs", "/etc", " is absolute"},
      {"zembril/back", "\\Windows", " is absolute"},
      {"zembril/unc", "\\\\host\\share\\x", " is absolute"},
      {"zembril/unc2", "//host/share", " is absolute"},
      {"zembril/drive", "C:/Windows", " names a drive"},
      {"zembril/relative-drive", "C:x", " names a drive"},
      {"zembril/a/chain", "up/../../x", " goes up after going down"},
      // These stay inside their top folder.
      {"zembril/lib/current", "v2", ""},
      {"zembril/a/up", "..", ""},
      {"zembril/a/b/top", "../../lib/./v2", ""},
      {"zembril/self", ".", ""},
      {"top2", "zembril/lib", ""},
  };
}

// The target is shown through FromSlash, so it uses the separators of the platform.
std::string LinkRefusal(const LinkCase& c) {
  return "Refuse entry " + Quoted(c.name) + ": its target " +
         Quoted(platform::FromSlash(c.target)) + c.reason;
}

// Only bytes below 0x20 and the byte 0x7F are escaped, as \x and two upper-case hex digits. For
// example, "bell\x07" becomes "bell\x07" with a literal backslash, and bytes from 0x80 up pass
// unchanged.
std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The first byte 0x80 marks base-256. The value fills bytes 11 down to 1, most significant first:
// 0x0102 puts 0x01 at byte 10 and 0x02 at byte 11.
std::string Base256(std::uint64_t value) {
  std::string field(12, '\0');
  field[0] = static_cast<char>(0x80);
  for (int i = 11; i > 0 && value > 0; --i, value >>= 8) field[i] = static_cast<char>(value & 0xFF);
  return field;
}

// A Status that tests true holds an error.
std::string Text(const Status& status) { return status ? status->text() : "ok"; }

}  // namespace testing_archive
