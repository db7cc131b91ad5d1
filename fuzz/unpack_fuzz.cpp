// The whole unpacking through its two entry points, into a fresh folder as
// the updater does: a gzip stream as it is, a tar archive compressed here
// first (so that mutations reach the tar reader through the inflating
// thread), anything else as a zip archive.

#include <zlib.h>

#include <cstdint>
#include <string>

#include "archive/archive.h"
#include "archive/sniff.h"
#include "fuzz/box.h"

namespace {

std::string Gzip(const std::uint8_t* data, std::size_t size) {
  z_stream zs{};
  if (deflateInit2(&zs, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    fuzz::Fail("deflateInit2");
  }
  std::string out(deflateBound(&zs, static_cast<uLong>(size)), '\0');
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) fuzz::Fail("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view head(reinterpret_cast<const char*>(data), size);
  bool gzip = head.starts_with("\x1F\x8B");
  std::string packed;
  if (!gzip && archive::SniffKind(head.substr(0, archive::kSniffLength)) == "tar") {
    packed = Gzip(data, size);
    gzip = true;
  }
  fuzz::BeginInput(false);
  {
    platform::File file =
        packed.empty()
            ? fuzz::MemoryFile(data, size)
            : fuzz::MemoryFile(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size());
    fuzz::Armed armed;
    if (gzip) {
      (void)archive::UnpackGzip(file, fuzz::kDest);
    } else {
      (void)archive::UnpackZip(file, fuzz::kDest);
    }
  }
  fuzz::EndInput();
  return 0;
}
