#pragma once
// Sparse files as GNU tar stores them: only the regions that hold data are in
// the archive, with a map of where they lie; the rest of the file reads as
// zeros. The map comes in an old GNU header and its extension blocks (read by
// the tar reader), in pax records (versions 0.0 and 0.1), or as text at the
// start of the entry's data (version 1.0).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace archive {

// s as a decimal number, digits only; nothing for anything else or an
// overflow. Pax records and sparse maps write their numbers so.
std::optional<std::uint64_t> ParseDecimal(std::string_view s);

struct Region {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// A map costs 16 bytes a region: this bounds its memory whatever the file's
// size, far above the regions any real file has.
inline constexpr std::size_t kMaxRegions = 1 << 20;

struct SparseMap {
  std::vector<Region> regions;  // in the order of their data in the archive
  std::uint64_t realSize = 0;
};

// Why map cannot describe a file of which the archive holds dataSize bytes
// of data, or nothing when it fits. The text continues "its sparse map ".
std::optional<std::string> CheckMap(const SparseMap& map, std::uint64_t dataSize);

// The GNU.sparse.* records of one pax header, taken in their order (version
// 0.0 repeats its offset and numbytes keys, one pair per region).
class SparseRecords {
 public:
  // Takes the record when key is one of GNU tar's sparse keys.
  bool Take(std::string_view key, std::string_view value);

  // Whether the records mark a sparse file.
  bool any() const { return any_; }
  // GNU.sparse.name: the real name, where the header holds a made-up one.
  const std::optional<std::string>& name() const { return name_; }
  // Whether the regions are at the start of the data (version 1.0).
  bool mapInData() const { return major_.has_value() || minor_.has_value(); }

  // The map the records give: for version 1.0 its real size alone. Errors
  // continue "its sparse map ".
  [[nodiscard]] Result<SparseMap> Map() const;

 private:
  bool any_ = false;
  std::optional<std::string> name_, major_, minor_;
  std::optional<std::uint64_t> realSize_, size_, numBlocks_;
  std::vector<Region> pairs_;               // 0.0
  bool openPair_ = false;                   // an offset waiting for its numbytes
  std::optional<std::vector<Region>> map_;  // 0.1
  std::string error_;                       // the first record that made no sense
};

// The map of version 1.0: decimal numbers each ended by a line feed (the
// count of regions, then each one's offset and size), padded with zeros to a
// whole block of 512 bytes. Fed block by block.
class TextMap {
 public:
  // Takes the next block: true once the map is complete, the rest of that
  // block being padding. Errors continue "its sparse map ".
  [[nodiscard]] Result<bool> Feed(std::string_view block);

  std::vector<Region>& regions() { return regions_; }

 private:
  [[nodiscard]] Status Number(std::uint64_t value);

  std::string digits_;
  std::optional<std::uint64_t> count_, offset_;
  std::vector<Region> regions_;
};

}  // namespace archive
