// The zip reader's central directory, end records, local headers and names:
// an archive either yields entries that all land inside the destination, or
// is refused. Nothing may be written.

#include <cstdint>

#include "archive/extract.h"
#include "archive/zip.h"
#include "archive/zip_reader.h"
#include "base/utf8.h"
#include "fuzz/box.h"
#include "platform/path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::BeginInput(false);
  {
    platform::File file = fuzz::MemoryFile(data, size);
    fuzz::Armed armed;
    archive::Extractor ex(fuzz::kDest);
    auto zip = archive::ReadZipDirectory(file);
    auto places = zip ? archive::PlaceZipEntries(*zip, ex) : zip.error();
    if (places) {
      for (std::uint32_t i = 0; i < zip->entries.size(); ++i) {
        const archive::ZipEntry& e = zip->entries[i];
        std::string name(zip->Name(e));
        std::string path = places->Of(i, name);
        if (!platform::IsWithin(path, ex.dest()))
          fuzz::Fail("entry " + name + " placed at " + path);
        if (!IsValidUtf8(name)) fuzz::Fail("entry name is not UTF-8: " + name);
        if (e.kind != archive::ZipEntry::Kind::directory && e.method != 0 && e.method != 8) {
          fuzz::Fail("entry " + name + " accepted with method " + std::to_string(e.method));
        }
        if (e.dataOffset + e.compressedSize > size) {
          fuzz::Fail("entry " + name + " reaches past the end of the file");
        }
      }
    }
  }
  fuzz::EndInput();
  return 0;
}
