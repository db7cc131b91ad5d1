#pragma once
// A gzip-compressed tar archive of a release: POSIX ustar headers, with pax
// records for what they cannot hold (long names, sizes of 8 GiB and more).

#include <cstdint>

#include "base/result.h"
#include "pack/output.h"
#include "pack/release.h"

namespace pack {

// epoch: the modification time stored for every entry, in seconds since 1970.
[[nodiscard]] Status WriteTarGz(const Release& release, std::int64_t epoch, Writer& out);

}  // namespace pack
