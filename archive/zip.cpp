// Unpacks zip archives: the central directory is read and checked whole
// first, and every entry placed; then the folders are made, and the files are
// inflated on every core at once and written as they come, each straight to
// its destination; the links come last.

#include "archive/zip.h"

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
#include "platform/path.h"
#include "platform/text.h"

namespace archive {

namespace {

constexpr std::uint64_t kMaxLinkTarget = 64 << 10;

// Some tools on Windows write "\" between folders.
std::string Slashed(std::string_view name) {
  std::string slashed(name);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return slashed;
}

EntryKind KindOf(const ZipEntry& e) {
  switch (e.kind) {
    case ZipEntry::Kind::directory:
      return EntryKind::directory;
    case ZipEntry::Kind::symlink:
      return EntryKind::symlink;
    default:
      return EntryKind::file;
  }
}

// The destination of the entry e named name.
Result<std::string> Place(Extractor& ex, const ZipEntry& e, std::string_view name) {
  return ex.Place(Slashed(name), KindOf(e), name);
}

// Where the reader stopped, once the entry it stopped at was placed.
Error Stopped(const ZipDirectory& zip, Extractor& ex) {
  const ZipDirectory::Stop& stop = *zip.stop;
  if (!stop.entry) return stop.error;
  auto path = Place(ex, *stop.entry, zip.Name(*stop.entry));
  if (!path) return path.error();
  if (!stop.opening) return stop.error;
  bool link = stop.entry->kind == ZipEntry::Kind::symlink;
  return Wrap((link ? "Open link " : "Open file ") + *path, stop.error);
}

// Which entries are written, and the units of work. Of the entries with one
// destination only the last is written (the others are still read and
// checked); entries whose destinations may be one file on a case-insensitive
// system form one unit, done in entry order. Units are independent of each
// other and may run in any order; a batch of them is what one thread takes
// at a time.
struct Plan {
  struct Unit {
    std::uint64_t bytes = 0;           // compressed, of all its entries
    std::uint32_t begin = 0, end = 0;  // its entries: order[begin, end)
  };
  struct Batch {
    std::uint32_t begin = 0, end = 0;  // its units: units[begin, end)
    bool ahead = false;                // small units: the archive's bytes
    std::uint64_t from = 0, to = 0;    // [from, to) are read at once
  };
  std::vector<bool> written;
  std::vector<std::uint32_t> order;  // the file and link entries, by unit
  std::vector<Unit> units;           // the big ones first, then the small by offset
  std::vector<Batch> batches;
  std::uint32_t big = 0;  // batches[0, big) hold the big units
};

// A unit of one entry this small is read with its neighbours in the file;
// the bytes between two of them (a local header, a data descriptor) are read
// along when there are no more than kGap.
constexpr std::uint64_t kSmall = 256 << 10;
constexpr std::uint64_t kGap = 4 << 10;

bool IsSmall(const ZipDirectory& zip, const Plan& plan, const Plan::Unit& unit) {
  return unit.end - unit.begin == 1 && zip.entries[plan.order[unit.begin]].compressedSize <= kSmall;
}

// The units in batches: each big unit alone, the small ones in runs that lie
// close together in the file and are read at once.
void MakeBatches(const ZipDirectory& zip, Plan& plan) {
  for (std::uint32_t u = 0; u < plan.units.size(); ++u) {
    const Plan::Unit& unit = plan.units[u];
    if (!IsSmall(zip, plan, unit)) {
      plan.batches.push_back({u, u + 1});
      ++plan.big;
      continue;
    }
    const ZipEntry& e = zip.entries[plan.order[unit.begin]];
    std::uint64_t end = e.dataOffset + e.compressedSize;
    if (!plan.batches.empty()) {
      Plan::Batch& last = plan.batches.back();
      if (last.ahead && last.to <= e.dataOffset && e.dataOffset - last.to <= kGap &&
          end - last.from <= ZipEntryReader::kReadAhead) {
        last.end = u + 1;
        last.to = end;
        continue;
      }
    }
    plan.batches.push_back({u, u + 1, true, e.dataOffset, end});
  }
}

// Sets written for the entries order[begin, end), which are in entry order
// and include every entry of their destinations: an entry is written when no
// later one has its destination, unless it is a directory.
void MarkWritten(const ZipDirectory& zip, const ZipPlaces& places, Plan& plan, std::size_t begin,
                 std::size_t end) {
  std::unordered_set<std::string> later;
  for (std::size_t k = end; k-- > begin;) {
    std::uint32_t i = plan.order[k];
    const ZipEntry& e = zip.entries[i];
    // Most entries are alone in their run, and need no path made.
    bool last = end - begin == 1 || later.insert(places.Of(i, zip.Name(e))).second;
    plan.written[i] = last && e.kind != ZipEntry::Kind::directory;
  }
}

// Destinations are compared by a hash of their folded form, so that no path
// is kept per entry: sorted by it, entries that may be one file (equal paths
// fold alike) lie side by side, and only there are paths made again and
// compared. Two folded paths of one hash make one unit: slower, not wrong.
Plan MakePlan(const ZipDirectory& zip, const ZipPlaces& places) {
  const std::vector<ZipEntry>& entries = zip.entries;
  std::vector<std::size_t> keys(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto at = static_cast<std::uint32_t>(i);
    keys[i] = std::hash<std::string>{}(platform::ToLower(places.Of(at, zip.Name(entries[i]))));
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
    MarkWritten(zip, places, plan, begin, end);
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
  // The big ones first, the biggest first, so that no core is left with one
  // big file at the end; then the small ones as their data lies in the file.
  auto offset = [&](const Plan::Unit& u) { return entries[plan.order[u.begin]].dataOffset; };
  std::sort(plan.units.begin(), plan.units.end(), [&](const Plan::Unit& a, const Plan::Unit& b) {
    bool small = IsSmall(zip, plan, a);
    if (small != IsSmall(zip, plan, b)) return !small;
    if (small) return offset(a) < offset(b);
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    return plan.order[a.begin] < plan.order[b.begin];
  });
  MakeBatches(zip, plan);
  return plan;
}

// e's content, handed to take piece by piece. A failure of reading is
// wrapped in what; take's own failures are returned as they are.
template <typename Take>
Status ReadEntry(ZipEntryReader& reader, platform::File& archive, const ZipEntry& e,
                 std::string_view what, Take take) {
  if (auto err = reader.Open(archive, e)) return Wrap(what, *err);
  for (;;) {
    auto piece = reader.Next();
    if (!piece) return Wrap(what, piece.error());
    if (piece->empty()) return std::nullopt;
    if (auto err = take(*piece)) return err;
  }
}

Status UnpackFile(ZipEntryReader& reader, platform::File& archive, const ZipEntry& e,
                  const std::string& path, bool write, Extractor& ex) {
  std::string what = "Read contents of file " + path;
  if (!write)
    return ReadEntry(reader, archive, e, what, [](std::span<const char>) { return Status(); });
  auto out = ex.CreateFile(path, e.mode);
  if (!out) return out.error();
  auto sink = [&](std::span<const char> data) -> Status {
    if (auto err = out->Write(data)) return Wrap("Create file " + path, *err);
    return std::nullopt;
  };
  if (auto err = ReadEntry(reader, archive, e, what, sink)) return err;
  return out->Close();
}

Status ReadLinkTarget(ZipEntryReader& reader, platform::File& archive, const ZipEntry& e,
                      const std::string& path, std::string& target) {
  std::string what = "Read address of link " + path;
  if (e.size > kMaxLinkTarget) return Wrap(what, Error{"the link's target is too long"});
  return ReadEntry(reader, archive, e, what, [&](std::span<const char> data) {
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

// Runs work(index) on every core, this thread included as index 0.
void OnAllCores(const std::function<void(std::size_t)>& work, std::size_t units) {
  std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < std::min(cores, units); ++i) {
    try {
      threads.emplace_back(work, i);
    } catch (const std::system_error&) {
      break;  // fewer threads are slower, not wrong
    }
  }
  work(0);
  for (std::thread& t : threads) t.join();
}

// Hands out the batches: half of the threads start on the big ones, the
// other half on the small ones, and each goes on to the other kind when its
// own is done. A small file costs more in calls to the system than in
// inflating, a big one the other way round: side by side, one thread's
// waits for the system are the other's time to inflate.
class Batches {
 public:
  explicit Batches(const Plan& plan) : big_(plan.big), all_(plan.batches.size()) {}

  // The next batch for the thread of index, or false when none is left.
  bool Next(std::size_t index, std::size_t& b) {
    bool smallFirst = index % 2 == 1;
    return smallFirst ? TakeSmall(b) || TakeBig(b) : TakeBig(b) || TakeSmall(b);
  }

 private:
  bool TakeBig(std::size_t& b) { return (b = nextBig_++) < big_; }
  bool TakeSmall(std::size_t& b) { return (b = nextSmall_++) < all_; }

  const std::size_t big_, all_;
  std::atomic<std::size_t> nextBig_ = 0;
  std::atomic<std::size_t> nextSmall_{big_};
};

// Reads every file and link entry and writes the files. The failure reported
// is the one of the earliest entry in the archive, as if they were done one by
// one: after a failure no later entry is started, and every earlier one still
// runs.
Status UnpackFiles(platform::File& archive, const ZipDirectory& zip, const ZipPlaces& places,
                   const Plan& plan, Extractor& ex, LinkTargets& links) {
  Batches batches(plan);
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
  auto work = [&](std::size_t index) {
    std::uint32_t i = std::numeric_limits<std::uint32_t>::max();  // no entry started yet
    // An exception must not escape a thread: it would end the process unheard.
    try {
      ZipEntryReader reader;
      for (std::size_t b; batches.Next(index, b);) {
        const Plan::Batch& batch = plan.batches[b];
        if (batch.ahead && batch.to > batch.from) {
          reader.ReadAhead(archive, batch.from, static_cast<std::size_t>(batch.to - batch.from));
        }
        for (std::uint32_t u = batch.begin; u < batch.end; ++u) {
          const Plan::Unit& unit = plan.units[u];
          for (std::uint32_t k = unit.begin; k < unit.end; ++k) {
            i = plan.order[k];
            if (i > failedAt) break;
            const ZipEntry& e = zip.entries[i];
            std::string path = places.Of(i, zip.Name(e));
            Status err = e.kind == ZipEntry::Kind::symlink
                             ? ReadLinkTarget(reader, archive, e, path, links.Of(i))
                             : UnpackFile(reader, archive, e, path, plan.written[i], ex);
            if (!err) continue;
            fail(i, std::move(*err));
            break;
          }
        }
      }
    } catch (const std::exception& e) {
      // Before the first entry (making the reader) there is no entry to name.
      std::string path =
          i < zip.entries.size() ? places.Of(i, zip.Name(zip.entries[i])) : ex.dest();
      bool memory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
      fail(i,
           Error{"Read contents of file " + path + ": " + (memory ? "out of memory" : e.what())});
    }
  };
  OnAllCores(work, plan.batches.size());
  return failure;
}

// The folders of the directory entries, with their parents.
Status MakeFolders(const ZipDirectory& zip, const ZipPlaces& places, Extractor& ex) {
  for (std::uint32_t i = 0; i < zip.entries.size(); ++i) {
    const ZipEntry& e = zip.entries[i];
    if (e.kind != ZipEntry::Kind::directory) continue;
    if (auto err = ex.MakeDirectory(places.Of(i, zip.Name(e)))) return err;
  }
  return std::nullopt;
}

// The link entries that are written, to be made after all files.
void AddLinks(const ZipDirectory& zip, const ZipPlaces& places, const Plan& plan,
              const LinkTargets& links, Extractor& ex) {
  for (std::size_t k = 0; k < links.entries.size(); ++k) {
    std::uint32_t i = links.entries[k];
    if (!plan.written[i]) continue;
    std::string_view name = zip.Name(zip.entries[i]);
    ex.AddLink(
        {std::string(name), places.Of(i, name), platform::FromSlash(links.targets[k]), false});
  }
}

}  // namespace

ZipPlaces::ZipPlaces(const Extractor& ex) : prefix_(platform::Join(ex.dest(), "x")) {
  prefix_.pop_back();
}

std::string ZipPlaces::Plain(std::string_view name) const {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  return prefix_ + platform::FromSlash(name);
}

std::string ZipPlaces::Of(std::uint32_t i, std::string_view name) const {
  if (!apart_.empty()) {
    if (auto it = apart_.find(i); it != apart_.end()) return it->second;
  }
  return Plain(name);
}

void ZipPlaces::Keep(std::uint32_t i, std::string_view name, std::string path) {
  if (path != Plain(name)) apart_.emplace(i, std::move(path));
}

Result<ZipPlaces> PlaceZipEntries(const ZipDirectory& zip, Extractor& ex) {
  ZipPlaces places(ex);
  for (std::uint32_t i = 0; i < zip.entries.size(); ++i) {
    std::string_view name = zip.Name(zip.entries[i]);
    auto path = Place(ex, zip.entries[i], name);
    if (!path) return path.error();
    places.Keep(i, name, std::move(*path));
  }
  if (zip.stop) return Stopped(zip, ex);
  if (zip.links == 0) return places;
  // Links are made last, so an entry below one would follow it.
  for (std::uint32_t i = 0; i < zip.entries.size(); ++i) {
    std::string_view name = zip.Name(zip.entries[i]);
    if (ex.BelowLink(places.Of(i, name))) {
      return Refusal(name, "a link entry of the archive lies among its folders");
    }
  }
  return places;
}

Status UnpackZip(platform::File& file, const std::string& dest) {
  Extractor ex(dest);
  return UnpackZipInto(file, ex);
}

// The steps, each over all entries: read the directory, place each entry,
// make the folders, plan, unpack the files, make the links.
Status UnpackZipInto(platform::File& file, Extractor& ex) {
  auto zip = ReadZipDirectory(file);
  if (!zip) return zip.error();
  auto places = PlaceZipEntries(*zip, ex);
  if (!places) return places.error();
  if (auto err = MakeFolders(*zip, *places, ex)) return err;
  Plan plan = MakePlan(*zip, *places);
  LinkTargets links(*zip);
  if (auto err = UnpackFiles(file, *zip, *places, plan, ex, links)) return err;
  AddLinks(*zip, *places, plan, links, ex);
  return ex.MakeLinks();
}

}  // namespace archive
