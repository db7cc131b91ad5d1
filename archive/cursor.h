#pragma once
// Reads little-endian fields from a byte range, one field per call. Reading
// past the end yields zeros and marks the cursor, so a record is parsed in a
// straight line and checked once with ok().

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace archive {

class Cursor {
 public:
  explicit Cursor(std::span<const char> data) : data_(data) {}

  std::uint16_t u16() { return static_cast<std::uint16_t>(Take(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(Take(4)); }
  std::uint64_t u64() { return Take(8); }

  // The next n bytes; empty (and the cursor marked) when fewer remain.
  std::string_view bytes(std::size_t n) {
    if (n > remaining()) {
      failed_ = true;
      pos_ = data_.size();
      return {};
    }
    std::string_view out(data_.data() + pos_, n);
    pos_ += n;
    return out;
  }

  void skip(std::size_t n) { (void)bytes(n); }

  bool ok() const { return !failed_; }
  std::size_t remaining() const { return data_.size() - pos_; }
  std::size_t position() const { return pos_; }

 private:
  std::uint64_t Take(std::size_t n) {
    std::string_view b = bytes(n);
    std::uint64_t v = 0;
    for (std::size_t i = b.size(); i > 0; --i) v = v << 8 | static_cast<unsigned char>(b[i - 1]);
    return v;
  }

  std::span<const char> data_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace archive
