/*
 * One zlib deflate stream, restarted by Reset for each archive; Deflate appends its output to a
 * caller's string, which can be cleared and reused for every chunk.
 */
#include "pack/deflate.h"

namespace pack {

Deflater::Deflater(int windowBits) {
  ready_ = deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8,
                        Z_DEFAULT_STRATEGY) == Z_OK;
}

Deflater::~Deflater() {
  if (ready_) deflateEnd(&zs_);
}

Status Deflater::Reset() {
  if (!ready_ || deflateReset(&zs_) != Z_OK) return Error{"cannot start deflating"};
  return std::nullopt;
}

Status Deflater::Deflate(std::span<const char> data, bool finish, std::string& out) {
  zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs_.avail_in = static_cast<uInt>(data.size());
  int flush = finish ? Z_FINISH : Z_NO_FLUSH;
  for (;;) {
    std::size_t before = out.size();
    // There is room for all pending output plus 64 bytes, and out is trimmed back to what zlib
    // wrote. Z_BUF_ERROR only means no progress. Without finish, output that zlib still holds
    // waits for the next call.
    std::size_t room = deflateBound(&zs_, zs_.avail_in) + 64;
    out.resize(before + room);
    zs_.next_out = reinterpret_cast<Bytef*>(out.data() + before);
    zs_.avail_out = static_cast<uInt>(room);
    int rc = deflate(&zs_, flush);
    out.resize(out.size() - zs_.avail_out);
    if (rc == Z_STREAM_END) return std::nullopt;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return Error{zs_.msg ? zs_.msg : "deflate failed"};
    if (zs_.avail_in == 0 && !finish) return std::nullopt;
  }
}

}  // namespace pack
