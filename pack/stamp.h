#pragma once
// The one time stored for every entry, so that a folder packs to the same
// bytes on every machine: SOURCE_DATE_EPOCH when it is set, else the
// earliest time a zip archive can hold.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pack {

// 1980-01-01 00:00:00 UTC.
inline constexpr std::int64_t kDefaultEpoch = 315532800;

struct Stamp {
  std::int64_t epoch = kDefaultEpoch;  // seconds since 1970, UTC
  std::uint16_t dosTime = 0, dosDate = 0;
};

// epoch in the MS-DOS form of zip headers, held within 1980 to 2107.
Stamp MakeStamp(std::int64_t epoch);

// The value of SOURCE_DATE_EPOCH: decimal seconds; nothing when malformed.
std::optional<std::int64_t> ParseEpoch(std::string_view text);

}  // namespace pack
