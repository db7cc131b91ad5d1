#pragma once
// Where the entries of a zip archive go: decided once, by the entry rules,
// before anything is written.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "archive/extract.h"
#include "archive/zip_reader.h"
#include "base/result.h"

namespace archive {

// The destination of each entry. Most are the destination folder joined with
// the name, separators made native and a folder's final "/" dropped; only the
// others are kept, so that an entry costs no more than its name.
class ZipPlaces {
 public:
  explicit ZipPlaces(const Extractor& ex);

  // The destination of entry i, named name.
  std::string Of(std::uint32_t i, std::string_view name) const;
  void Keep(std::uint32_t i, std::string_view name, std::string path);

 private:
  std::string Plain(std::string_view name) const;

  std::string prefix_;  // the destination folder and its separator
  std::unordered_map<std::uint32_t, std::string> apart_;
};

// The destination of every entry of zip, by the rules of ex, its symbolic
// links noted. Fails with the first refusal, or with the reader's stop after
// the names before it were judged.
[[nodiscard]] Result<ZipPlaces> PlaceZipEntries(const ZipDirectory& zip, Extractor& ex);

}  // namespace archive
