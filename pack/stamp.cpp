/*
 * Turns the one epoch into zip's MS-DOS date and time fields, and parses SOURCE_DATE_EPOCH.
 */
#include "pack/stamp.h"

#include <algorithm>
#include <charconv>

namespace pack {

namespace {

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

// The calendar date of a day counted from 1970-01-01 (proleptic Gregorian).
Civil FromDays(std::int64_t days) {
  // Counted from 0000-03-01 in 400-year eras of 146097 days, years start in March, so January and
  // February belong to the next year. Example: day 0 gives era 4, dayOfYear 306 and mp 10, which
  // is 1970-01-01.
  days += 719468;
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  unsigned mp = (5 * dayOfYear + 2) / 153;
  unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
  unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2), month, day};
}

}  // namespace

Stamp MakeStamp(std::int64_t epoch) {
  constexpr std::int64_t kLast = 4354819198;  // 2107-12-31 23:59:58 UTC
  Stamp s;
  s.epoch = epoch;
  std::int64_t held = std::clamp(epoch, kDefaultEpoch, kLast);
  Civil c = FromDays(held / 86400);
  auto secs = static_cast<unsigned>(held % 86400);
  // Time has two-second resolution: hour in bits 11 to 15, minute in 5 to 10, halved seconds in 0
  // to 4. The date keeps years since 1980 in 7 bits. kDefaultEpoch gives dosTime 0 and dosDate 33.
  // s.epoch stays unheld.
  s.dosTime =
      static_cast<std::uint16_t>((secs / 3600) << 11 | (secs / 60 % 60) << 5 | secs % 60 / 2);
  s.dosDate = static_cast<std::uint16_t>((c.year - 1980) << 9 | c.month << 5 | c.day);
  return s;
}

std::optional<std::int64_t> ParseEpoch(std::string_view text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < 0) {
    return std::nullopt;
  }
  return v;
}

}  // namespace pack
