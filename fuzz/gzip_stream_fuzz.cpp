// The gzip stream as it comes: headers, members, checksums, the kind told by
// the first bytes, and the content written whole or unpacked as tar.

#include <cstdint>

#include "archive/archive.h"
#include "fuzz/box.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::BeginInput(false);
  {
    platform::File file = fuzz::MemoryFile(data, size);
    fuzz::Armed armed;
    (void)archive::UnpackGzip(file, fuzz::kDest);
  }
  fuzz::EndInput();
  return 0;
}
