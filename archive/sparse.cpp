/*
 * Parses GNU sparse maps in their three encodings and checks them. SparseRecords takes pax records
 * one by one, keeping the first error instead of stopping, and Map settles which encoding was
 * used. For version 1.0 it yields only the real size, and the regions come from a TextMap fed the
 * entry's leading blocks. CheckMap then tests whichever map results against the data held.
 */
#include "archive/sparse.h"

#include <charconv>

namespace archive {

// from_chars takes no sign or space for an unsigned type and reports overflow as an error; the end
// check refuses trailing text such as "12a".
std::optional<std::uint64_t> ParseDecimal(std::string_view s) {
  std::uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

namespace {

std::string Describe(const Region& r) {
  return "(offset " + std::to_string(r.offset) + ", size " + std::to_string(r.size) + ")";
}

// Version 0.1: "offset,size,offset,size...".
std::optional<std::vector<Region>> ParseList(std::string_view list) {
  // An empty piece, from ",," or a trailing comma, fails; "0,512,4096,100" gives (0,512) and
  // (4096,100).
  std::vector<std::uint64_t> numbers;
  for (;;) {
    std::size_t comma = list.find(',');
    auto n = ParseDecimal(list.substr(0, comma));
    if (!n) return std::nullopt;
    numbers.push_back(*n);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  if (numbers.size() % 2 != 0) return std::nullopt;
  std::vector<Region> regions;
  for (std::size_t i = 0; i < numbers.size(); i += 2) {
    regions.push_back({numbers[i], numbers[i + 1]});
  }
  return regions;
}

}  // namespace

std::optional<std::string> CheckMap(const SparseMap& map, std::uint64_t dataSize) {
  if (map.regions.size() > kMaxRegions) {
    return "holds more than " + std::to_string(kMaxRegions) + " regions";
  }
  std::uint64_t end = 0, data = 0;
  for (const Region& r : map.regions) {
    // Regions may touch but not overlap: after (0,512), one at 512 passes and one at 511 fails.
    if (r.offset < end) {
      return "has a region " + Describe(r) + " that starts before the end of the one before it (" +
             std::to_string(end) + "): regions overlap or are out of order";
    }
    // Compared by subtraction so that offset + size cannot wrap: with a real size of 1000,
    // (900,200) fails because 200 > 100.
    if (r.offset > map.realSize || r.size > map.realSize - r.offset) {
      return "has a region " + Describe(r) + " past the file's real size of " +
             std::to_string(map.realSize) + " bytes";
    }
    end = r.offset + r.size;
    data += r.size;  // no overflow: the regions lie apart below the real size
  }
  if (data != dataSize) {
    return "accounts for " + std::to_string(data) + " bytes of data, but the archive holds " +
           std::to_string(dataSize);
  }
  return std::nullopt;
}

bool SparseRecords::Take(std::string_view key, std::string_view value) {
  if (!key.starts_with("GNU.sparse.")) return false;
  // 11 is the length of "GNU.sparse."; name alone leaves any_ false, so it renames the entry
  // without marking the file sparse.
  std::string_view name = key.substr(11);
  if (name == "name") {
    name_ = std::string(value);
    return true;
  }
  if (name == "major" || name == "minor") {
    (name == "major" ? major_ : minor_) = std::string(value);
    any_ = true;
    return true;
  }
  if (name == "map") {
    any_ = true;
    map_ = ParseList(value);
    if (!map_ && error_.empty()) error_ = "GNU.sparse.map is no list of offsets and sizes";
    if (!map_) map_.emplace();
    return true;
  }
  if (name != "realsize" && name != "size" && name != "numblocks" && name != "offset" &&
      name != "numbytes") {
    return false;  // a key of a later version: not a map
  }
  any_ = true;
  auto n = ParseDecimal(value);
  if (!n) {
    if (error_.empty()) error_ = "has a value that is no number: " + std::string(key);
    return true;
  }
  if (name == "realsize") realSize_ = n;
  if (name == "size") size_ = n;
  if (name == "numblocks") numBlocks_ = n;
  // Version 0.0: each offset is followed by its numbytes.
  if (name == "offset") {
    // The waiting pair keeps size 0 and a new pair opens; the error surfaces in Map.
    if (openPair_ && error_.empty()) error_ = "has a GNU.sparse.offset without its numbytes";
    pairs_.push_back({*n, 0});  // the pax header's 1 MiB bounds their count
    openPair_ = true;
  }
  if (name == "numbytes") {
    if (!openPair_ && error_.empty()) error_ = "has a GNU.sparse.numbytes without its offset";
    if (openPair_) pairs_.back().size = *n;
    openPair_ = false;
  }
  return true;
}

Result<SparseMap> SparseRecords::Map() const {
  auto fail = [](std::string why) { return Error{std::move(why)}; };
  if (!error_.empty()) return fail(error_);
  if (openPair_) return fail("has a GNU.sparse.offset without its numbytes");
  SparseMap map;
  if (!realSize_ && !size_) return fail("gives no real size");
  map.realSize = realSize_ ? *realSize_ : *size_;
  if (mapInData()) {
    // A missing half reads as empty, so major 1 alone gives "1." and is refused.
    std::string version = major_.value_or("") + "." + minor_.value_or("");
    if (version != "1.0") return fail("is of version " + version + ", which is not known");
    if (map_ || !pairs_.empty()) return fail("is given twice, in the records and in the data");
    return map;
  }
  if (map_ && !pairs_.empty()) return fail("is given twice, as a list and as pairs");
  // With neither a list nor pairs the map is empty, which CheckMap passes only for an entry with
  // no data.
  map.regions = map_ ? *map_ : pairs_;
  if (numBlocks_ && *numBlocks_ != map.regions.size()) {
    return fail("counts " + std::to_string(*numBlocks_) + " regions but lists " +
                std::to_string(map.regions.size()));
  }
  return map;
}

Result<bool> TextMap::Feed(std::string_view block) {
  for (char c : block) {
    if (c != '\n') {
      // Twenty digits hold any uint64, so longer lines stop here; a NUL before the map is complete
      // also fails.
      if (c < '0' || c > '9' || digits_.size() == 20) {
        return Error{"holds a line that is no number"};
      }
      digits_ += c;
      continue;
    }
    auto n = ParseDecimal(digits_);
    if (!n) return Error{"holds a line that is no number"};
    digits_.clear();
    if (auto err = Number(*n)) return *err;
    // Once count regions are in and no offset waits, the rest of the block is padding; a count of
    // 0 ends at its own line.
    if (count_ && regions_.size() == *count_ && !offset_) return true;
  }
  return false;
}

Status TextMap::Number(std::uint64_t value) {
  // The first number is the count, then offsets and sizes alternate: "2\n0\n512\n4096\n100\n"
  // gives two regions.
  if (!count_) {
    if (value > kMaxRegions) {
      return Error{"holds more than " + std::to_string(kMaxRegions) + " regions"};
    }
    count_ = value;
  } else if (!offset_) {
    offset_ = value;
  } else {
    regions_.push_back({*offset_, value});
    offset_.reset();
  }
  return std::nullopt;
}

}  // namespace archive
