#pragma once
// The release folder, walked and judged before anything is written: every
// entry an update archive of it holds, sorted, under the top folder zembril.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace pack {

struct Item {
  enum class Kind { directory, file, symlink };
  Kind kind = Kind::file;
  std::string name;       // in the archive: "zembril/...", a folder's ending in "/"
  std::string path;       // on disk
  unsigned mode = 0;      // permission bits; on Windows 0644 or 0444 (read-only), folders 0755
  bool unixMode = false;  // mode holds the file's own bits (POSIX)
  std::uint64_t size = 0;
  std::string target;  // of a link, with "/" between its elements
};

struct Release {
  std::vector<Item> items;            // sorted by name, byte for byte
  std::vector<std::string> warnings;  // "name: why"
  std::uint64_t bytes = 0;            // of all files
};

struct WalkOptions {
  bool links = false;  // pack symbolic links as links, not as what they point to
};

// The entries of folder, or the refusal of every name that the updater
// would refuse or that Windows would merge with another, one per line:
// "pack NAME: why".
[[nodiscard]] Result<Release> ReadRelease(const std::string& folder, const WalkOptions& options);

}  // namespace pack
