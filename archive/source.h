#pragma once
// A sequential stream of bytes, read in place: the tar reader consumes the
// output of the inflating thread through it without copying.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"

namespace archive {

class Source {
 public:
  virtual ~Source() = default;
  // The next bytes, at most max of them (max > 0); empty only at the end of
  // the data. The view stays valid until the next call.
  virtual Result<std::span<const char>> Next(std::size_t max) = 0;
};

// Fills buf from source; fewer bytes only at the end of the data.
[[nodiscard]] Result<std::size_t> ReadFull(Source& source, std::span<char> buf);

// Reads and drops n bytes; fewer only at the end of the data.
[[nodiscard]] Result<std::uint64_t> Discard(Source& source, std::uint64_t n);

}  // namespace archive
