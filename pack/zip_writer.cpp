/*
 * Writes a release as a zip archive. Worker threads read and raw-deflate entries ahead of the
 * writer. The writer takes them strictly in order and writes each one's local header and data,
 * keeping the headers so it can emit the central directory and end records last. A Pipeline holds
 * the prepared entries under one mutex: Wait(i) blocks until entry i is ready, and Done(i) frees
 * it and lets workers run further ahead. Content larger than kKeep is not held in memory; it is
 * read and compressed a second time while it is written.
 */
#include "pack/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "pack/deflate.h"
#include "pack/progress.h"
#include "pack/stamp.h"
#include "platform/fs.h"

namespace pack {

namespace {

constexpr std::size_t kRead = 256 << 10;
// Content kept in memory per entry; a bigger one is compressed again while
// it is written, to the same bytes.
constexpr std::size_t kKeep = 16 << 20;
// Both the largest value a 32-bit zip field holds and the marker for one moved to a zip64 extra
// field, so the tests use >=: a size of exactly 0xFFFFFFFF also goes to zip64.
constexpr std::uint64_t kMax32 = 0xFFFFFFFF;

// An entry's content as a worker prepared it.
struct Packed {
  std::uint32_t crc = 0;
  // compressedSize is the length of the entry data as written: the deflate output for method 8,
  // the plain size for method 0.
  std::uint64_t size = 0, compressedSize = 0;
  std::uint16_t method = 0;
  bool kept = true;  // data holds the whole stored content
  std::string data;
  // Set by the worker instead of throwing; WriteZip returns it when it reaches this entry in
  // order.
  Status error;
  // Set only after every other field is final; Pipeline::Wait waits on it.
  bool ready = false;
};

// Reads the file at path piece by piece into each; its size and CRC-32 are
// counted in packed.
Status ReadPieces(const Item& item, Packed& packed,
                  const std::function<Status(std::span<const char>, bool last)>& each) {
  auto file = platform::OpenRead(item.path);
  if (!file) return file.error();
  std::vector<char> buf(kRead);
  uLong crc = crc32(0, Z_NULL, 0);
  std::uint64_t size = 0;
  for (;;) {
    auto n = file->Read(buf);
    if (!n) return n.error();
    std::span<const char> piece(buf.data(), *n);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(*n));
    size += *n;
    // After end of file, each gets one empty piece with last set, so the deflater can finish its
    // stream; an error from each stops the read before crc and size reach packed.
    if (auto err = each(piece, *n == 0)) return err;
    if (*n == 0) break;
  }
  packed.crc = static_cast<std::uint32_t>(crc);
  packed.size = size;
  return std::nullopt;
}

// Deflates a file, keeping the output (or the content itself, when
// deflating does not make it smaller) when it is small enough.
Status PackFile(const Item& item, Deflater& deflater, Packed& packed) {
  if (auto err = deflater.Reset()) return err;
  std::string raw, compressed;
  bool keepRaw = true, keepCompressed = true;
  std::uint64_t compressedSize = 0;
  auto err = ReadPieces(item, packed, [&](std::span<const char> piece, bool last) -> Status {
    // With 256 KiB pieces, a 20 MiB file fills raw to exactly 16 MiB after 64 pieces; the 65th
    // drops it for good, though deflating goes on.
    if (keepRaw && raw.size() + piece.size() <= kKeep) {
      raw.append(piece.data(), piece.size());
    } else {
      keepRaw = false;
      raw.clear();
    }
    std::size_t before = compressed.size();
    if (auto e = deflater.Deflate(piece, last, compressed)) return e;
    // Counted even after the buffer is dropped, since both headers need the full length.
    compressedSize += compressed.size() - before;
    if (!keepCompressed || compressed.size() > kKeep) {
      keepCompressed = false;
      compressed.clear();
    }
    return std::nullopt;
  });
  if (err) return Wrap("pack " + item.path, *err);
  packed.compressedSize = compressedSize;
  // Deflate is used only when it saves bytes: a 100-byte file that deflates to 110 is stored, with
  // compressedSize 100.
  packed.method = compressedSize < packed.size ? 8 : 0;
  if (packed.method == 0) packed.compressedSize = packed.size;
  packed.kept = packed.method == 8 ? keepCompressed : keepRaw;
  packed.data = packed.method == 8 ? std::move(compressed) : std::move(raw);
  if (!packed.kept) packed.data.clear();
  return std::nullopt;
}

// A symlink stores its target as its content and a directory stores nothing; both keep method 0,
// and the CRC of no data is 0.
void PackItem(const Item& item, Deflater& deflater, Packed& packed) {
  if (item.kind == Item::Kind::file) {
    packed.error = PackFile(item, deflater, packed);
    return;
  }
  if (item.kind == Item::Kind::symlink) packed.data = item.target;
  packed.size = packed.compressedSize = packed.data.size();
  packed.crc =
      static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(packed.data.data()),
                                       static_cast<uInt>(packed.data.size())));
}

// A big entry, read and compressed again straight into the archive; it must
// come out as it did the first time.
Status StreamAgain(const Item& item, const Packed& first, Deflater& deflater, Writer& out) {
  if (auto err = deflater.Reset()) return err;
  Packed again;
  std::string compressed;
  std::uint64_t written = 0;
  auto err = ReadPieces(item, again, [&](std::span<const char> piece, bool last) -> Status {
    if (first.method == 0) {
      written += piece.size();
      // Stored content goes out as read; deflated output goes through a buffer cleared for each
      // piece, so memory stays at one piece's worth.
      return out.Write(piece);
    }
    compressed.clear();
    if (auto e = deflater.Deflate(piece, last, compressed)) return e;
    written += compressed.size();
    return out.Write(compressed);
  });
  if (err) return Wrap("pack " + item.path, *err);
  // The local header already holds the first pass's CRC and sizes, so any difference is reported
  // rather than written.
  if (again.crc != first.crc || again.size != first.size || written != first.compressedSize) {
    return PathError("pack", item.path, "it changed while it was packed");
  }
  return std::nullopt;
}

bool IsAscii(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
}

// The fields of an entry that both of its headers hold.
struct Header {
  std::uint16_t needed = 20, flags = 0, method = 0;
  std::uint32_t crc = 0;
  std::uint64_t size = 0, compressedSize = 0, offset = 0;
  std::uint16_t made = 0;
  std::uint32_t attributes = 0;
};

// The system that made the entry tells the updater how to read its
// attributes: Unix modes, or the MS-DOS read-only and folder bits.
void SetAttributes(const Item& item, Header& h) {
  std::uint32_t dos = item.kind == Item::Kind::directory ? 0x10 : 0x20;
  if ((item.mode & 0200) == 0) dos |= 0x01;
  if (item.unixMode || item.kind == Item::Kind::symlink) {
    std::uint32_t type = item.kind == Item::Kind::directory ? 0040000
                         : item.kind == Item::Kind::symlink ? 0120000
                                                            : 0100000;
    // Upper byte 3 declares Unix attributes and 45 is the format version; a 0644 file gives
    // (0100644 << 16) | 0x20 = 0x81A40020.
    h.made = 3 << 8 | 45;
    h.attributes = (type | item.mode) << 16 | dos;
  } else {
    h.made = 45;
    h.attributes = dos;
  }
}

std::string LocalHeader(const Item& item, const Header& h, const Stamp& stamp) {
  // The local zip64 extra holds both sizes, so either size reaching kMax32 moves both there; the
  // offset plays no part.
  bool zip64 = h.size >= kMax32 || h.compressedSize >= kMax32;
  std::string extra;
  if (zip64) {
    Put16(extra, 0x0001);
    Put16(extra, 16);
    Put64(extra, h.size);
    Put64(extra, h.compressedSize);
  }
  std::string r;
  Put32(r, 0x04034b50);
  Put16(r, zip64 ? 45 : h.needed);
  Put16(r, h.flags);
  Put16(r, h.method);
  Put16(r, stamp.dosTime);
  Put16(r, stamp.dosDate);
  Put32(r, h.crc);
  Put32(r, zip64 ? kMax32 : h.compressedSize);
  Put32(r, zip64 ? kMax32 : h.size);
  Put16(r, item.name.size());
  Put16(r, extra.size());
  return r + item.name + extra;
}

std::string CentralRecord(const Item& item, const Header& h, const Stamp& stamp) {
  std::string extra;
  // Only overflowing values go into the extra, in the order size, compressed size, offset; a 5 GiB
  // file that deflates to 3 GiB puts only its size there.
  auto big = [&](std::uint64_t v) {
    if (v >= kMax32) Put64(extra, v);
    return std::min(v, kMax32);
  };
  std::uint64_t size = big(h.size), compressedSize = big(h.compressedSize), offset = big(h.offset);
  if (!extra.empty()) {
    std::string field;
    Put16(field, 0x0001);
    Put16(field, extra.size());
    extra = field + extra;
  }
  std::string r;
  Put32(r, 0x02014b50);
  Put16(r, h.made);
  Put16(r, extra.empty() ? h.needed : 45);
  Put16(r, h.flags);
  Put16(r, h.method);
  Put16(r, stamp.dosTime);
  Put16(r, stamp.dosDate);
  Put32(r, h.crc);
  Put32(r, compressedSize);
  Put32(r, size);
  Put16(r, item.name.size());
  Put16(r, extra.size());
  Put32(r, 0);  // comment length, disk
  Put16(r, 0);  // internal attributes
  Put32(r, h.attributes);
  Put32(r, offset);
  return r + item.name + extra;
}

std::string EndRecords(std::uint64_t entries, std::uint64_t offset, std::uint64_t size) {
  std::string r;
  // 70000 entries write 0xFFFF in both count fields of the classic record and 70000 in the zip64
  // record.
  bool zip64 = entries >= 0xFFFF || offset >= kMax32 || size >= kMax32;
  if (zip64) {
    Put32(r, 0x06064b50);
    // Length of the rest of the zip64 end record: 2+2+4+4+8+8+8+8 = 44 bytes.
    Put64(r, 44);
    Put16(r, 3 << 8 | 45);
    Put16(r, 45);
    Put32(r, 0);
    Put32(r, 0);
    Put64(r, entries);
    Put64(r, entries);
    Put64(r, size);
    Put64(r, offset);
    Put32(r, 0x07064b50);
    Put32(r, 0);
    Put64(r, offset + size);  // where the zip64 end record begins
    Put32(r, 1);
  }
  Put32(r, 0x06054b50);
  Put32(r, 0);  // disks
  Put16(r, std::min<std::uint64_t>(entries, 0xFFFF));
  Put16(r, std::min<std::uint64_t>(entries, 0xFFFF));
  Put32(r, std::min(size, kMax32));
  Put32(r, std::min(offset, kMax32));
  Put16(r, 0);  // comment
  return r;
}

// The workers prepare entries ahead of the one being written, at most
// kAhead of them, so that memory stays bounded.
class Pipeline {
 public:
  explicit Pipeline(const pack::Release& release)
      : release_(release), packed_(release.items.size()) {
    std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    for (std::size_t i = 0; i < std::min(cores, release.items.size()); ++i) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads are slower, not wrong
      }
    }
    // Also reached with no entries, because min gives zero threads; that thread then returns at
    // once.
    if (threads_.empty()) ahead_ = 1, threads_.emplace_back([this] { Work(); });
  }
  // A worker inside PackItem finishes its entry before it sees stopped_, so join can wait for one
  // entry per thread; this also runs on WriteZip's early returns.
  ~Pipeline() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Entry i, once prepared; it stays valid until Done(i).
  Packed& Wait(std::size_t i) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return packed_[i].ready; });
    return packed_[i];
  }
  // After Done(3), written_ is 4 and workers may take entries up to index 19.
  void Done(std::size_t i) {
    {
      std::lock_guard lock(mu_);
      packed_[i] = Packed{};
      written_ = i + 1;
    }
    cv_.notify_all();
  }

 private:
  void Work();

  static constexpr std::size_t kAhead = 16;
  const pack::Release& release_;
  std::vector<Packed> packed_;
  std::size_t next_ = 0, written_ = 0, ahead_ = kAhead;
  bool stopped_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::thread> threads_;
};

void Pipeline::Work() {
  // Each worker owns a deflater; negative window bits make zlib write raw deflate, without its own
  // header or checksum.
  Deflater deflater(-MAX_WBITS);
  for (;;) {
    std::size_t i;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopped_ || next_ < written_ + ahead_; });
      if (stopped_ || next_ >= packed_.size()) return;
      i = next_++;
    }
    // The entry is built outside the lock and moved in under it, so the writer sees it only when
    // complete.
    Packed packed;
    // An exception must not escape a thread: it would end the process unheard.
    try {
      PackItem(release_.items[i], deflater, packed);
    } catch (const std::bad_alloc&) {
      packed.error = PathError("pack", release_.items[i].path, "out of memory");
    } catch (const std::exception& e) {
      packed.error = PathError("pack", release_.items[i].path, e.what());
    }
    packed.ready = true;
    {
      std::lock_guard lock(mu_);
      packed_[i] = std::move(packed);
    }
    cv_.notify_all();
  }
}

}  // namespace

Status WriteZip(const Release& release, std::int64_t epoch, Writer& out) {
  Stamp stamp = MakeStamp(epoch);
  std::vector<Header> headers(release.items.size());
  Progress progress(release.items.size(), release.bytes);
  Deflater again(-MAX_WBITS);
  {
    Pipeline pipeline(release);
    for (std::size_t i = 0; i < release.items.size(); ++i) {
      const Item& item = release.items[i];
      Packed& packed = pipeline.Wait(i);
      // The first failing entry in order ends the archive; the Pipeline destructor then stops the
      // workers.
      if (packed.error) return packed.error;
      Header& h = headers[i];
      // 0x800 marks the name as UTF-8.
      h.flags = IsAscii(item.name) ? 0 : 0x800;
      h.method = packed.method;
      h.crc = packed.crc;
      h.size = packed.size;
      h.compressedSize = packed.compressedSize;
      // Taken before the local header is written, because the central record points at that
      // header.
      h.offset = out.offset();
      SetAttributes(item, h);
      if (auto err = out.Write(LocalHeader(item, h, stamp))) return err;
      Status err = packed.kept ? out.Write(packed.data) : StreamAgain(item, packed, again, out);
      if (err) return err;
      progress.Done(packed.size);
      // Called only after writing, so the slot's data is not freed while it is still in use.
      pipeline.Done(i);
    }
  }
  // The pipeline is gone by here and its workers are joined; this offset and the directory's
  // length feed the end records.
  std::uint64_t directory = out.offset();
  for (std::size_t i = 0; i < release.items.size(); ++i) {
    if (auto err = out.Write(CentralRecord(release.items[i], headers[i], stamp))) return err;
  }
  return out.Write(EndRecords(release.items.size(), directory, out.offset() - directory));
}

}  // namespace pack
