// The tar reader and the rules for entries, on a stream handed over in pieces
// of changing size (as the inflating thread does), into a destination folder
// that exists already.

#include <algorithm>
#include <cstdint>

#include "archive/extract.h"
#include "archive/source.h"
#include "archive/tar.h"
#include "fuzz/box.h"

namespace {

// The input in pieces whose sizes follow from its length: the same input
// always comes in the same pieces.
class Pieces : public archive::Source {
 public:
  Pieces(const std::uint8_t* data, std::size_t size)
      : data_(reinterpret_cast<const char*>(data)), size_(size), state_(size * 2654435761u + 1) {}

  Result<std::span<const char>> Next(std::size_t max) override {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    std::size_t piece = 1 + (state_ >> 33) % 1031;
    std::size_t n = std::min({max, piece, size_ - pos_});
    std::span<const char> out(data_ + pos_, n);
    pos_ += n;
    return out;
  }

 private:
  const char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::uint64_t state_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::BeginInput(true);
  {
    fuzz::Armed armed;
    Pieces source(data, size);
    archive::Extractor ex(fuzz::kDest);
    (void)archive::UnpackTar(source, ex);
  }
  fuzz::EndInput();
  return 0;
}
