#pragma once
// The archive being written: buffered, counted, and in place only when it is
// whole. It is written under a temporary name in the output's folder and
// renamed at the end; on a failure nothing is left behind.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/fs.h"

namespace pack {

class Writer {
 public:
  explicit Writer(platform::File& file) : file_(file) { buffer_.reserve(kBuffer); }

  [[nodiscard]] Status Write(std::span<const char> data);
  [[nodiscard]] Status Write(const std::string& data) {
    return Write(std::span(data.data(), data.size()));
  }
  [[nodiscard]] Status Flush();
  // Bytes written so far.
  std::uint64_t offset() const { return offset_; }

 private:
  static constexpr std::size_t kBuffer = 1 << 20;
  platform::File& file_;
  std::vector<char> buffer_;
  std::uint64_t offset_ = 0;
};

// Runs write on a temporary file beside path, then renames it to path.
[[nodiscard]] Status WriteOutput(const std::string& path,
                                 const std::function<Status(Writer&)>& write);

// Little-endian fields appended to a record.
void Put16(std::string& out, std::uint64_t v);
void Put32(std::string& out, std::uint64_t v);
void Put64(std::string& out, std::uint64_t v);

}  // namespace pack
