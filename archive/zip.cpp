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
#include <system_error>
#include <thread>
#include <unordered_map>

#include "archive/archive.h"
#include "archive/zip_directory.h"
#include "platform/path.h"
#include "platform/process.h"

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
  std::vector<bool> written;
  std::vector<std::vector<std::size_t>> units;
};

Plan MakePlan(const std::vector<ZipEntry>& entries) {
  Plan plan;
  plan.written.resize(entries.size());
  std::unordered_map<std::string, std::size_t> last, unitOf;
  for (std::size_t i = 0; i < entries.size(); ++i) last[entries[i].path] = i;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& e = entries[i];
    if (e.kind == ZipEntry::Kind::directory) continue;
    plan.written[i] = last[e.path] == i;
    auto [it, added] = unitOf.emplace(platform::ToLower(e.path), plan.units.size());
    if (added) plan.units.emplace_back();
    plan.units[it->second].push_back(i);
  }
  // The biggest first, so that no core is left with one big file at the end.
  auto bytes = [&](const std::vector<std::size_t>& unit) {
    std::uint64_t sum = 0;
    for (std::size_t i : unit) sum += entries[i].compressedSize;
    return sum;
  };
  std::stable_sort(plan.units.begin(), plan.units.end(),
                   [&](const auto& a, const auto& b) { return bytes(a) > bytes(b); });
  return plan;
}

Status UnpackFile(EntryReader& reader, platform::File& archive, const ZipEntry& e, bool write,
                  Extractor& ex) {
  std::string what = "Read contents of file " + e.path;
  if (!write) return reader.Read(archive, e, what, [](std::span<const char>) { return Status(); });
  auto out = ex.CreateFile(e.path, e.mode);
  if (!out) return out.error();
  auto sink = [&](std::span<const char> data) -> Status {
    if (auto err = out->Write(data)) return Wrap("Create file " + e.path, *err);
    return std::nullopt;
  };
  if (auto err = reader.Read(archive, e, what, sink)) return err;
  if (auto err = out->Close()) return Wrap("Create file " + e.path, *err);
  return std::nullopt;
}

Status ReadLinkTarget(EntryReader& reader, platform::File& archive, const ZipEntry& e,
                      std::string& target) {
  std::string what = "Read address of link " + e.path;
  if (e.size > kMaxLinkTarget) return Wrap(what, Error{"the link's target is too long"});
  return reader.Read(archive, e, what, [&](std::span<const char> data) {
    target.append(data.data(), data.size());
    return Status();
  });
}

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
Status UnpackFiles(platform::File& archive, const std::vector<ZipEntry>& entries, const Plan& plan,
                   Extractor& ex, std::vector<std::string>& targets) {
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
    std::size_t i = 0;
    // An exception must not escape a thread: it would end the process unheard.
    try {
      EntryReader reader;
      for (std::size_t u; (u = next++) < plan.units.size();) {
        for (std::size_t k : plan.units[u]) {
          i = k;
          if (i > failedAt) break;
          const ZipEntry& e = entries[i];
          Status err = e.kind == ZipEntry::Kind::symlink
                           ? ReadLinkTarget(reader, archive, e, targets[i])
                           : UnpackFile(reader, archive, e, plan.written[i], ex);
          if (!err) continue;
          fail(i, std::move(*err));
          break;
        }
      }
    } catch (const std::bad_alloc&) {
      fail(i, Error{"Read contents of file " + entries[i].path + ": out of memory"});
    } catch (const std::exception& e) {
      fail(i, Error{"Read contents of file " + entries[i].path + ": " + e.what()});
    }
  };
  OnAllCores(work, plan.units.size());
  return failure;
}

}  // namespace

Status UnpackZip(platform::File& file, const std::string& dest) {
  Extractor ex(dest);
  auto entries = ReadZipDirectory(file, ex);
  if (!entries) return entries.error();
  for (const ZipEntry& e : *entries) {
    if (e.kind != ZipEntry::Kind::directory) continue;
    if (auto err = ex.MakeDirectory(e.path)) return err;
  }
  Plan plan = MakePlan(*entries);
  std::vector<std::string> targets(entries->size());
  if (auto err = UnpackFiles(file, *entries, plan, ex, targets)) return err;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const ZipEntry& e = (*entries)[i];
    if (e.kind != ZipEntry::Kind::symlink || !plan.written[i]) continue;
    ex.AddLink({e.name, e.path, platform::FromSlash(targets[i]), false});
  }
  return ex.MakeLinks();
}

}  // namespace archive
