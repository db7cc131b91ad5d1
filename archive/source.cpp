/*
 * Loops over Source::Next: ReadFull copies each view into buf, Discard only counts them; an empty
 * view ends either loop early without error.
 */
#include "archive/source.h"

#include <algorithm>
#include <cstring>

namespace archive {

Result<std::size_t> ReadFull(Source& source, std::span<char> buf) {
  std::size_t done = 0;
  while (done < buf.size()) {
    auto chunk = source.Next(buf.size() - done);
    if (!chunk) return chunk.error();
    if (chunk->empty()) break;
    std::memcpy(buf.data() + done, chunk->data(), chunk->size());
    done += chunk->size();
  }
  return done;
}

Result<std::uint64_t> Discard(Source& source, std::uint64_t n) {
  std::uint64_t done = 0;
  while (done < n) {
    // Capped at 1 MiB a request, so the cast cannot truncate a large n.
    auto chunk = source.Next(static_cast<std::size_t>(std::min<std::uint64_t>(n - done, 1 << 20)));
    if (!chunk) return chunk.error();
    if (chunk->empty()) break;
    done += chunk->size();
  }
  return done;
}

}  // namespace archive
