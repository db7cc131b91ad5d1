#pragma once
// Raw deflate data (RFC 1951) inflated about twice as fast as zlib does it:
// a 64-bit bit buffer filled eight bytes at a time, tables that give a
// literal or a whole length in one look-up, and matches copied a word at a
// time. The compressed bytes are pulled from the caller as they are needed;
// the output goes into the caller's buffers, as many calls as it takes.
// Failures read as zlib's do ("invalid block type").

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/result.h"

namespace archive {

// The compressed bytes at hand, and the way to more of them.
class InflateInput {
 public:
  const unsigned char* next = nullptr;
  std::size_t avail = 0;

  // Sets next and avail to the following bytes; avail stays 0 at the end of
  // the input.
  [[nodiscard]] virtual Status More() = 0;

 protected:
  ~InflateInput() = default;
};

class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Starts on a new stream.
  void Reset();

  // Inflates into out until it is full or the stream ends, and sets produced
  // to the bytes written, which are good even when it fails. Once the
  // stream has ended (done()), in starts at the first byte after it.
  [[nodiscard]] Status Inflate(InflateInput& in, std::span<char> out, std::size_t& produced);

  bool done() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace archive
