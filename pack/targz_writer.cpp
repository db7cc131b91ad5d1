/*
 * Writes a Release as a gzip-compressed ustar archive in one pass. Each item gets a 512-byte
 * header, preceded by a pax header when its path, link target or size does not fit. TarGz pushes
 * every tar byte through one Deflater into the Writer and counts those bytes, so Finish can pad
 * whole records.
 */
#include "pack/targz_writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pack/deflate.h"
#include "pack/progress.h"
#include "platform/fs.h"

namespace pack {

namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kRecord = 20 * kBlock;  // tar's usual padding of the whole archive
constexpr std::uint64_t kMaxOctal11 = 077777777777;

using Block = std::array<char, kBlock>;

void Text(Block& b, std::size_t offset, std::size_t length, std::string_view text) {
  std::memcpy(b.data() + offset, text.data(), std::min(length, text.size()));
}

// An octal field: digits, then a NUL.
void Octal(Block& b, std::size_t offset, std::size_t length, std::uint64_t v) {
  // Zero-padded to length-1 digits; the last byte stays NUL from the zeroed block. Example: mode
  // 0755 in an 8-byte field is "0000755".
  char digits[24];
  std::snprintf(digits, sizeof digits, "%0*llo", static_cast<int>(length - 1),
                static_cast<unsigned long long>(v));
  Text(b, offset, length - 1, digits);
}

// Where name splits into the ustar prefix and name fields, if it can.
std::optional<std::size_t> Split(std::string_view name) {
  // npos means the name fits whole. Otherwise the first "/" whose prefix fits in 155 bytes and
  // leaves a non-empty rest of at most 100 bytes is taken; nullopt when none does.
  if (name.size() <= 100) return std::string_view::npos;
  for (std::size_t at = name.find('/'); at != std::string_view::npos; at = name.find('/', at + 1)) {
    if (at > 155) break;
    if (name.size() - at - 1 <= 100 && at + 1 < name.size()) return at;
  }
  return std::nullopt;
}

// "LEN key=value\n", LEN counting the whole record, itself included.
std::string PaxRecord(std::string_view key, std::string_view value) {
  // body counts the key, the value, the space, "=" and the newline; adding LEN's own digits can
  // add a digit. Example: key and value of 95 bytes give body 98, then length 100, then 101.
  std::size_t body = key.size() + value.size() + 3;
  std::size_t length = body + std::to_string(body).size();
  if (std::to_string(length).size() != std::to_string(body).size()) ++length;
  return std::to_string(length) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

Block Header(std::string_view name, char type, unsigned mode, std::uint64_t size,
             std::int64_t epoch, std::string_view linkname) {
  Block b{};
  auto split = Split(name);
  if (split && *split != std::string_view::npos) {
    Text(b, 345, 155, name.substr(0, *split));
    Text(b, 0, 100, name.substr(*split + 1));
  } else {
    Text(b, 0, 100, name);
  }
  // uid and gid are 0. Size and time are held within 11 octal digits, and the pax size record
  // carries any larger size.
  Octal(b, 100, 8, mode);
  Octal(b, 108, 8, 0);
  Octal(b, 116, 8, 0);
  Octal(b, 124, 12, std::min(size, kMaxOctal11));
  Octal(b, 136, 12, static_cast<std::uint64_t>(std::clamp<std::int64_t>(epoch, 0, kMaxOctal11)));
  std::memset(b.data() + 148, ' ', 8);
  b[156] = type;
  Text(b, 157, 100, linkname);
  Text(b, 257, 8,
       std::string_view("ustar\0"
                        "00",
                        8));
  // The sum is taken with the checksum field as spaces; at most 512*255, it fits in six octal
  // digits.
  unsigned sum = 0;
  for (char c : b) sum += static_cast<unsigned char>(c);
  char checksum[8];
  std::snprintf(checksum, sizeof checksum, "%06o", sum);
  std::memcpy(b.data() + 148, checksum, 7);  // six digits, a NUL; the space stays
  return b;
}

class TarGz {
 public:
  TarGz(Writer& out, std::int64_t epoch) : out_(out), epoch_(epoch), deflater_(16 + MAX_WBITS) {}

  [[nodiscard]] Status Start();
  [[nodiscard]] Status Entry(const Item& item);
  [[nodiscard]] Status Finish();

 private:
  [[nodiscard]] Status Put(std::span<const char> data, bool finish = false);
  [[nodiscard]] Status Pad(std::uint64_t size, std::size_t unit);
  [[nodiscard]] Status Content(const Item& item);

  Writer& out_;
  std::int64_t epoch_;
  Deflater deflater_;
  gz_header gzip_{};
  std::string compressed_;
  std::uint64_t written_ = 0;  // tar bytes so far
};

Status TarGz::Start() {
  if (auto err = deflater_.Reset()) return err;
  // zlib keeps a pointer to gzip_ until the header is written, which is why gzip_ is a member.
  gzip_.os = 255;  // unknown: the same bytes from every system
  if (deflateSetHeader(&deflater_.stream(), &gzip_) != Z_OK) return Error{"cannot start deflating"};
  return std::nullopt;
}

Status TarGz::Put(std::span<const char> data, bool finish) {
  written_ += data.size();
  compressed_.clear();
  if (auto err = deflater_.Deflate(data, finish, compressed_)) return err;
  return out_.Write(compressed_);
}

Status TarGz::Pad(std::uint64_t size, std::size_t unit) {
  static const std::vector<char> zeros(kRecord);
  // Zero bytes up to the next multiple of unit: size 700 with unit 512 gives 324, and a multiple
  // gives none.
  return Put(std::span(zeros.data(), static_cast<std::size_t>((unit - size % unit) % unit)));
}

Status TarGz::Content(const Item& item) {
  auto file = platform::OpenRead(item.path);
  if (!file) return file.error();
  std::vector<char> buf(256 << 10);
  std::uint64_t done = 0;
  for (;;) {
    auto n = file->Read(buf);
    if (!n) return n.error();
    if (*n == 0) break;
    done += *n;
    // A file that grew since the walk stops here without its extra bytes, and one that shrank ends
    // early; either way the entry fails.
    if (done > item.size) break;
    if (auto err = Put(std::span(buf.data(), *n))) return err;
  }
  if (done != item.size) return PathError("pack", item.path, "it changed while it was packed");
  return Pad(done, kBlock);
}

Status TarGz::Entry(const Item& item) {
  std::string pax;
  // Only names that cannot be split need a pax path; their ustar header keeps just the first 100
  // bytes.
  if (!Split(item.name)) pax += PaxRecord("path", item.name);
  if (item.target.size() > 100) pax += PaxRecord("linkpath", item.target);
  if (item.size > kMaxOctal11) pax += PaxRecord("size", std::to_string(item.size));
  if (!pax.empty()) {
    Block x = Header("././@PaxHeader", 'x', 0644, pax.size(), epoch_, "");
    if (auto err = Put(x)) return err;
    if (auto err = Put(pax)) return err;
    if (auto err = Pad(pax.size(), kBlock)) return err;
  }
  char type = item.kind == Item::Kind::directory ? '5'
              : item.kind == Item::Kind::symlink ? '2'
                                                 : '0';
  std::uint64_t size = item.kind == Item::Kind::file ? item.size : 0;
  if (auto err = Put(Header(item.name, type, item.mode, size, epoch_, item.target))) return err;
  return item.kind == Item::Kind::file ? Content(item) : std::nullopt;
}

Status TarGz::Finish() {
  static const std::vector<char> zeros(2 * kBlock);
  // Two zero blocks end the tar, the padding counts them, and the empty finishing Put ends the
  // gzip stream.
  if (auto err = Put(zeros)) return err;
  if (auto err = Pad(written_, kRecord)) return err;
  return Put({}, true);
}

}  // namespace

Status WriteTarGz(const Release& release, std::int64_t epoch, Writer& out) {
  TarGz tar(out, epoch);
  // Folders and links count as files in the progress line, each with size 0.
  Progress progress(release.items.size(), release.bytes);
  if (auto err = tar.Start()) return err;
  for (const Item& item : release.items) {
    if (auto err = tar.Entry(item)) return err;
    progress.Done(item.size);
  }
  return tar.Finish();
}

}  // namespace pack
