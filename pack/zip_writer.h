#pragma once
// A zip archive of a release: each entry deflated on its own, on every core,
// and written in order; zip64 records only where a size or offset needs them.

#include <cstdint>

#include "base/result.h"
#include "pack/output.h"
#include "pack/release.h"

namespace pack {

// epoch: the time stored for every entry, in seconds since 1970 (UTC).
[[nodiscard]] Status WriteZip(const Release& release, std::int64_t epoch, Writer& out);

}  // namespace pack
