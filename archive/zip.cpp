// Zip archives: the central directory is checked whole first; then the
// folders are made, and the files are inflated on every core at once and
// written as they come, each straight to its destination.

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "archive/archive.h"
#include "archive/zip_directory.h"
#include "platform/text.h"
#include "platform/path.h"

namespace archive {

namespace {

constexpr std::size_t kBuffer = 256 << 10;
constexpr std::uint64_t kMaxLinkTarget = 64 << 10;

using Sink = std::function<Status(std::span<const char>)>;

// One thread's buffers and inflate stream, kept from entry to entry.
class EntryReader {
 public:
  EntryReader() : in_(kBuffer), out_(kBuffer) { ready_ = inflateInit2(&zs_, -MAX_WBITS) == Z_OK; }
  ~EntryReader() {
    if (ready_) inflateEnd(&zs_);
  }
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  // e's content, handed to sink piece by piece; its size and CRC-32 are
  // checked. A failure of reading is wrapped in what; sink's own failures
  // are returned as they are.
  [[nodiscard]] Status Read(platform::File& archive, const ZipEntry& e, std::string_view what,
                            const Sink& sink);

 private:
  [[nodiscard]] Status Copy(platform::File& archive, const ZipEntry& e, const Sink& sink);
  [[nodiscard]] Status Inflate(platform::File& archive, const ZipEntry& e, const Sink& sink);
  [[nodiscard]] Result<std::size_t> Fill(platform::File& archive, std::uint64_t offset,
                                         std::uint64_t left);
  [[nodiscard]] Status Deliver(const ZipEntry& e, std::span<const char> data, const Sink& sink);

  z_stream zs_{};
  bool ready_ = false;
  std::vector<char> in_, out_;
  uLong crc_ = 0;
  std::uint64_t produced_ = 0;
  bool sinkFailed_ = false;
};

Result<std::size_t> EntryReader::Fill(platform::File& archive, std::uint64_t offset,
                                      std::uint64_t left) {
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, in_.size()));
  auto got = archive.ReadAt(std::span(in_.data(), n), offset);
  if (!got) return got.error();
  if (*got < n) return Error{"unexpected end of file"};
  return n;
}

// Output past the declared size is never passed on: a small entry cannot
// fill the disk.
Status EntryReader::Deliver(const ZipEntry& e, std::span<const char> data, const Sink& sink) {
  if (data.size() > e.size - produced_) {
    return Error{"content is longer than its declared " + std::to_string(e.size) + " bytes"};
  }
  produced_ += data.size();
  crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  if (auto err = sink(data)) {
    sinkFailed_ = true;
    return err;
  }
  return std::nullopt;
}

Status EntryReader::Copy(platform::File& archive, const ZipEntry& e, const Sink& sink) {
  std::uint64_t offset = e.dataOffset, left = e.compressedSize;
  while (left > 0) {
    auto n = Fill(archive, offset, left);
    if (!n) return n.error();
    if (auto err = Deliver(e, std::span(in_.data(), *n), sink)) return err;
    offset += *n;
    left -= *n;
  }
  return std::nullopt;
}

Status EntryReader::Inflate(platform::File& archive, const ZipEntry& e, const Sink& sink) {
  if (!ready_ || inflateReset(&zs_) != Z_OK) return Error{"cannot start inflating"};
  std::uint64_t offset = e.dataOffset, left = e.compressedSize;
  zs_.avail_in = 0;
  for (;;) {
    if (zs_.avail_in == 0 && left > 0) {
      auto n = Fill(archive, offset, left);
      if (!n) return n.error();
      zs_.next_in = reinterpret_cast<Bytef*>(in_.data());
      zs_.avail_in = static_cast<uInt>(*n);
      offset += *n;
      left -= *n;
    }
    zs_.next_out = reinterpret_cast<Bytef*>(out_.data());
    zs_.avail_out = static_cast<uInt>(out_.size());
    int rc = inflate(&zs_, Z_NO_FLUSH);
    std::size_t n = out_.size() - zs_.avail_out;
    if (auto err = Deliver(e, std::span(out_.data(), n), sink)) return err;
    if (rc == Z_STREAM_END) return std::nullopt;
    if (rc == Z_BUF_ERROR && zs_.avail_in == 0 && left == 0) {
      return Error{"unexpected end of the compressed data"};
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR)
      return Error{zs_.msg ? zs_.msg : "corrupt compressed data"};
  }
}

Status EntryReader::Read(platform::File& archive, const ZipEntry& e, std::string_view what,
                         const Sink& sink) {
  crc_ = crc32(0, Z_NULL, 0);
  produced_ = 0;
  sinkFailed_ = false;
  Status err = e.method == 0 ? Copy(archive, e, sink) : Inflate(archive, e, sink);
  if (err) return sinkFailed_ ? err : Wrap(what, *err);
  if (produced_ != e.size) {
    return Wrap(what,
                Error{"content is shorter than its declared " + std::to_string(e.size) + " bytes"});
  }
  if (crc_ != e.crc) return Wrap(what, Error{"CRC-32 mismatch"});
  return std::nullopt;
}

// Which entries are written, and the units of work. Of the entries with one
// destination only the last is written (the others are still read and
// checked); entries whose destinations may be one file on a case-insensitive
// system form one unit, done in entry order. Units are independent of each
// other and may run in any order.
struct Plan {
  struct Unit {
    std::uint64_t bytes = 0;           // compressed, of all its entries
    std::uint32_t begin = 0, end = 0;  // its entries: order[begin, end)
  };
  std::vector<bool> written;
  std::vector<std::uint32_t> order;  // the file and link entries, by unit
  std::vector<Unit> units;           // the biggest first
};

// Sets written for the entries order[begin, end), which are in entry order
// and include every entry of their destinations: an entry is written when no
// later one has its destination, unless it is a directory.
void MarkWritten(const ZipDirectory& zip, const Extractor& ex, Plan& plan, std::size_t begin,
                 std::size_t end) {
  std::unordered_set<std::string> later;
  for (std::size_t k = end; k-- > begin;) {
    std::uint32_t i = plan.order[k];
    const ZipEntry& e = zip.entries[i];
    // Most entries are alone in their run, and need no path made.
    bool last = end - begin == 1 || later.insert(ZipPath(ex, zip.Name(e))).second;
    plan.written[i] = last && e.kind != ZipEntry::Kind::directory;
  }
}

// Destinations are compared by a hash of their folded form, so that no path
// is kept per entry: sorted by it, entries that may be one file (equal paths
// fold alike) lie side by side, and only there are paths made again and
// compared. Two folded paths of one hash make one unit: slower, not wrong.
Plan MakePlan(const ZipDirectory& zip, const Extractor& ex) {
  const std::vector<ZipEntry>& entries = zip.entries;
  std::vector<std::size_t> keys(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keys[i] = std::hash<std::string>{}(platform::ToLower(ZipPath(ex, zip.Name(entries[i]))));
  }
  Plan plan;
  plan.written.resize(entries.size());
  plan.order.resize(entries.size());
  std::iota(plan.order.begin(), plan.order.end(), 0);
  std::sort(plan.order.begin(), plan.order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return keys[a] != keys[b] ? keys[a] < keys[b] : a < b;
  });
  auto directories = std::count_if(entries.begin(), entries.end(), [](const ZipEntry& e) {
    return e.kind == ZipEntry::Kind::directory;
  });
  plan.units.reserve(entries.size() - static_cast<std::size_t>(directories));
  // Each run of one key becomes a unit, without its directories.
  std::uint32_t kept = 0;
  for (std::size_t begin = 0, end; begin < entries.size(); begin = end) {
    end = begin + 1;
    while (end < entries.size() && keys[plan.order[end]] == keys[plan.order[begin]]) ++end;
    MarkWritten(zip, ex, plan, begin, end);
    Plan::Unit unit{0, kept, kept};
    for (std::size_t k = begin; k < end; ++k) {
      std::uint32_t i = plan.order[k];
      if (entries[i].kind == ZipEntry::Kind::directory) continue;
      plan.order[kept++] = i;
      unit.bytes += entries[i].compressedSize;
    }
    unit.end = kept;
    if (unit.end > unit.begin) plan.units.push_back(unit);
  }
  plan.order.resize(kept);
  // The biggest first, so that no core is left with one big file at the end;
  // of equal ones the earlier.
  std::sort(plan.units.begin(), plan.units.end(), [&](const Plan::Unit& a, const Plan::Unit& b) {
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    return plan.order[a.begin] < plan.order[b.begin];
  });
  return plan;
}

Status UnpackFile(EntryReader& reader, platform::File& archive, const ZipEntry& e,
                  const std::string& path, bool write, Extractor& ex) {
  std::string what = "Read contents of file " + path;
  if (!write) return reader.Read(archive, e, what, [](std::span<const char>) { return Status(); });
  auto out = ex.CreateFile(path, e.mode);
  if (!out) return out.error();
  auto sink = [&](std::span<const char> data) -> Status {
    if (auto err = out->Write(data)) return Wrap("Create file " + path, *err);
    return std::nullopt;
  };
  if (auto err = reader.Read(archive, e, what, sink)) return err;
  if (auto err = out->Close()) return Wrap("Create file " + path, *err);
  return std::nullopt;
}

Status ReadLinkTarget(EntryReader& reader, platform::File& archive, const ZipEntry& e,
                      const std::string& path, std::string& target) {
  std::string what = "Read address of link " + path;
  if (e.size > kMaxLinkTarget) return Wrap(what, Error{"the link's target is too long"});
  return reader.Read(archive, e, what, [&](std::span<const char> data) {
    target.append(data.data(), data.size());
    return Status();
  });
}

// The targets of the link entries, read along with the files.
struct LinkTargets {
  std::vector<std::uint32_t> entries;  // the link entries, in entry order
  std::vector<std::string> targets;    // of each of them

  explicit LinkTargets(const ZipDirectory& zip) : targets(zip.links) {
    entries.reserve(zip.links);
    for (std::size_t i = 0; i < zip.entries.size(); ++i) {
      if (zip.entries[i].kind == ZipEntry::Kind::symlink) {
        entries.push_back(static_cast<std::uint32_t>(i));
      }
    }
  }

  std::string& Of(std::uint32_t i) {
    return targets[std::lower_bound(entries.begin(), entries.end(), i) - entries.begin()];
  }
};

// Runs work on every core, this thread included.
void OnAllCores(const std::function<void()>& work, std::size_t units) {
  std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < std::min(cores, units); ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads are slower, not wrong
    }
  }
  work();
  for (std::thread& t : threads) t.join();
}

// Reads every file and link entry and writes the files. The failure reported
// is the one of the earliest entry in the archive, as if they were done one by
// one: after a failure no later entry is started, and every earlier one still
// runs.
Status UnpackFiles(platform::File& archive, const ZipDirectory& zip, const Plan& plan,
                   Extractor& ex, LinkTargets& links) {
  std::atomic<std::size_t> next = 0;
  std::atomic<std::size_t> failedAt = std::numeric_limits<std::size_t>::max();
  std::mutex mu;
  Status failure;
  auto fail = [&](std::size_t i, Error err) {
    std::lock_guard lock(mu);
    if (i < failedAt) {
      failedAt = i;
      failure = std::move(err);
    }
  };
  auto work = [&] {
    std::uint32_t i = std::numeric_limits<std::uint32_t>::max();  // no entry started yet
    // An exception must not escape a thread: it would end the process unheard.
    try {
      EntryReader reader;
      for (std::size_t u; (u = next++) < plan.units.size();) {
        const Plan::Unit& unit = plan.units[u];
        for (std::uint32_t k = unit.begin; k < unit.end; ++k) {
          i = plan.order[k];
          if (i > failedAt) break;
          const ZipEntry& e = zip.entries[i];
          std::string path = ZipPath(ex, zip.Name(e));
          Status err = e.kind == ZipEntry::Kind::symlink
                           ? ReadLinkTarget(reader, archive, e, path, links.Of(i))
                           : UnpackFile(reader, archive, e, path, plan.written[i], ex);
          if (!err) continue;
          fail(i, std::move(*err));
          break;
        }
      }
    } catch (const std::exception& e) {
      // Before the first entry (making the reader) there is no entry to name.
      std::string path = i < zip.entries.size() ? ZipPath(ex, zip.Name(zip.entries[i])) : ex.dest();
      bool memory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
      fail(i, Error{"Read contents of file " + path + ": " + (memory ? "out of memory" : e.what())});
    }
  };
  OnAllCores(work, plan.units.size());
  return failure;
}

}  // namespace

Status UnpackZip(platform::File& file, const std::string& dest) {
  Extractor ex(dest);
  return UnpackZipInto(file, ex);
}

Status UnpackZipInto(platform::File& file, Extractor& ex) {
  auto zip = ReadZipDirectory(file, ex);
  if (!zip) return zip.error();
  for (const ZipEntry& e : zip->entries) {
    if (e.kind != ZipEntry::Kind::directory) continue;
    if (auto err = ex.MakeDirectory(ZipPath(ex, zip->Name(e)))) return err;
  }
  Plan plan = MakePlan(*zip, ex);
  LinkTargets links(*zip);
  if (auto err = UnpackFiles(file, *zip, plan, ex, links)) return err;
  for (std::size_t k = 0; k < links.entries.size(); ++k) {
    std::uint32_t i = links.entries[k];
    if (!plan.written[i]) continue;
    std::string_view name = zip->Name(zip->entries[i]);
    ex.AddLink(
        {std::string(name), ZipPath(ex, name), platform::FromSlash(links.targets[k]), false});
  }
  return ex.MakeLinks();
}

}  // namespace archive
