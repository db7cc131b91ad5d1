#pragma once
// zlib's deflate at its default level, for one stream after another.

#include <zlib.h>

#include <span>
#include <string>

#include "base/result.h"

namespace pack {

class Deflater {
 public:
  // windowBits as for deflateInit2: negative for raw deflate, +16 for gzip.
  explicit Deflater(int windowBits);
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Starts a new stream.
  [[nodiscard]] Status Reset();
  // Compresses data (all of it at the end, with finish) and appends the
  // output to out.
  [[nodiscard]] Status Deflate(std::span<const char> data, bool finish, std::string& out);

  z_stream& stream() { return zs_; }

 private:
  z_stream zs_{};
  bool ready_ = false;
};

}  // namespace pack
