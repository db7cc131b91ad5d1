// The inflater against zlib on the same raw deflate data: both must make
// the same bytes, fail or succeed alike, and leave the same input unused.
// The first byte sets the sizes of the input pieces and output buffers, so
// that every cut of a symbol, a match or a header is reached.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/inflate.h"

namespace {

constexpr std::size_t kMaxOut = 256 << 10;  // a bomb is cut here by both

[[noreturn]] void Differ(const char* what) {
  std::fprintf(stderr, "inflate_fuzz: %s\n", what);
  std::abort();
}

struct Inflated {
  std::string out;
  bool ended = false;  // the stream's end was reached
  bool failed = false;
  std::size_t unused = 0;  // input bytes after the stream's end
};

Inflated WithZlib(const std::uint8_t* data, std::size_t size) {
  Inflated r;
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) Differ("inflateInit2");
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  std::string buf(64 << 10, '\0');
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = static_cast<uInt>(buf.size());
    int rc = inflate(&zs, Z_NO_FLUSH);
    r.out.append(buf.data(), buf.size() - zs.avail_out);
    if (rc == Z_STREAM_END) {
      r.ended = true;
      r.unused = zs.avail_in;
      break;
    }
    // Z_BUF_ERROR with no input left: the data ends before the stream does.
    if (rc != Z_OK || r.out.size() >= kMaxOut) {
      r.failed = rc != Z_OK;
      break;
    }
  }
  inflateEnd(&zs);
  return r;
}

class Pieces final : public archive::InflateInput {
 public:
  Pieces(const std::uint8_t* data, std::size_t size, std::size_t piece)
      : at_(data), left_(size), piece_(piece) {}
  Status More() override {
    avail = std::min(left_, piece_);
    next = at_;
    at_ += avail;
    left_ -= avail;
    return std::nullopt;
  }
  std::size_t left() const { return left_ + avail; }

 private:
  const std::uint8_t* at_;
  std::size_t left_, piece_;
};

Inflated Ours(const std::uint8_t* data, std::size_t size, std::size_t inPiece,
              std::size_t outPiece) {
  Inflated r;
  archive::Inflater inflater;
  Pieces in(data, size, inPiece);
  std::string buf(outPiece, '\0');
  while (!inflater.done() && r.out.size() < kMaxOut) {
    std::size_t n = 0;
    Status err = inflater.Inflate(in, buf, n);
    r.out.append(buf.data(), n);
    if (err) {
      r.failed = true;
      return r;
    }
  }
  r.ended = inflater.done();
  r.unused = in.left();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr std::size_t kIn[] = {1, 3, 8, 17, 300, 1 << 20};
  static constexpr std::size_t kOut[] = {1, 2, 259, 270, 4096, 1 << 20};
  std::size_t inPiece = kIn[data[0] % 6], outPiece = kOut[(data[0] / 6) % 6];
  Inflated want = WithZlib(data + 1, size - 1);
  Inflated got = Ours(data + 1, size - 1, inPiece, outPiece);
  std::size_t common = std::min({want.out.size(), got.out.size(), kMaxOut});
  if (want.out.compare(0, common, got.out, 0, common) != 0) Differ("different bytes");
  // zlib may stop at the cap mid-call, past it by less than a buffer.
  if (want.out.size() < kMaxOut && got.out.size() < kMaxOut) {
    if (want.out.size() != got.out.size()) Differ("different lengths");
    if (want.ended != got.ended || want.failed != got.failed) Differ("a failure of one only");
    if (want.ended && want.unused != got.unused) Differ("different input left after the end");
  }
  return 0;
}
