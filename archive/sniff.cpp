#include "archive/sniff.h"

#include <array>
#include <string>

namespace archive {

namespace {

using namespace std::string_view_literals;

// One or two runs of bytes at fixed offsets. A second run only ever comes
// with a first one at offset 0: a run alone in the middle of a tar header
// would match bytes of the first entry's name.
struct Signature {
  std::string_view kind;
  std::size_t offset;
  std::string_view bytes;
  std::size_t offset2 = 0;
  std::string_view bytes2 = {};
};

// Tested in order: application formats, images, video, audio, fonts,
// documents, and archives last.
constexpr auto kSignatures = std::to_array<Signature>({
    // Application formats.
    {"exe", 0, "MZ"sv},
    {"elf", 0,
     "\x7F"
     "ELF"sv},
    {"wasm", 0, "\0asm"sv},
    {"class", 0, "\xCA\xFE\xBA\xBE"sv},
    {"macho", 0, "\xCF\xFA\xED\xFE"sv},
    {"macho", 0, "\xCE\xFA\xED\xFE"sv},
    {"dex", 0, "dex\n"sv},
    {"swf", 0, "FWS"sv},
    {"swf", 0, "CWS"sv},
    {"crx", 0, "Cr24"sv},
    // Images.
    {"jpg", 0, "\xFF\xD8\xFF"sv},
    {"png", 0, "\x89PNG\r\n\x1A\n"sv},
    {"gif", 0, "GIF87a"sv},
    {"gif", 0, "GIF89a"sv},
    {"webp", 0, "RIFF"sv, 8, "WEBP"sv},
    {"tif", 0, "II*\0"sv},
    {"tif", 0, "MM\0*"sv},
    {"bmp", 0, "BM"sv},
    {"ico", 0, "\0\0\1\0"sv},
    {"psd", 0, "8BPS"sv},
    {"jxr", 0, "II\xBC"sv},
    {"avif", 4, "ftypavif"sv},
    {"heif", 4, "ftypheic"sv},
    {"heif", 4, "ftypmif1"sv},
    {"exr", 0, "\x76\x2F\x31\x01"sv},
    // Video.
    {"mp4", 4, "ftyp"sv},
    {"mkv", 0, "\x1A\x45\xDF\xA3"sv},
    {"avi", 0, "RIFF"sv, 8, "AVI "sv},
    {"flv", 0, "FLV\x01"sv},
    {"mpg", 0, "\0\0\x01\xBA"sv},
    {"mpg", 0, "\0\0\x01\xB3"sv},
    {"wmv", 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"sv},
    // Audio.
    {"mp3", 0, "ID3"sv},
    {"mp3", 0, "\xFF\xFB"sv},
    {"mp3", 0, "\xFF\xF3"sv},
    {"mp3", 0, "\xFF\xF2"sv},
    {"aac", 0, "\xFF\xF1"sv},
    {"aac", 0, "\xFF\xF9"sv},
    {"ogg", 0, "OggS"sv},
    {"flac", 0, "fLaC"sv},
    {"wav", 0, "RIFF"sv, 8, "WAVE"sv},
    {"aiff", 0, "FORM"sv, 8, "AIFF"sv},
    {"mid", 0, "MThd"sv},
    {"amr", 0, "#!AMR"sv},
    {"ape", 0, "MAC "sv},
    // Fonts.
    {"woff", 0, "wOFF"sv},
    {"woff2", 0, "wOF2"sv},
    {"ttf", 0, "\0\1\0\0\0"sv},
    {"otf", 0, "OTTO"sv},
    {"ttc", 0, "ttcf"sv},
    // Documents.
    {"pdf", 0, "%PDF-"sv},
    {"ps", 0, "%!PS"sv},
    {"rtf", 0, "{\\rtf"sv},
    {"ole", 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv},
    {"djvu", 0, "AT&TFORM"sv},
    {"chm", 0, "ITSF"sv},
    {"sqlite", 0, "SQLite format 3\0"sv},
    {"xml", 0, "<?xml"sv},
    // Archives. A tar header says "ustar" after its name and link name.
    {"tar", 257, "ustar"sv},
    {"zip", 0, "PK\x03\x04"sv},
    {"zip", 0, "PK\x05\x06"sv},
    {"zip", 0, "PK\x07\x08"sv},
    {"rar", 0, "Rar!\x1A\x07"sv},
    {"7z", 0, "7z\xBC\xAF\x27\x1C"sv},
    {"gz", 0, "\x1F\x8B"sv},
    {"bz2", 0, "BZh"sv},
    {"xz", 0,
     "\xFD"
     "7zXZ\0"sv},
    {"zst", 0, "\x28\xB5\x2F\xFD"sv},
    {"lz4", 0, "\x04\x22\x4D\x18"sv},
    {"lz", 0, "LZIP"sv},
    {"Z", 0, "\x1F\x9D"sv},
    {"cab", 0, "MSCF"sv},
    {"ar", 0, "!<arch>\n"sv},
    {"rpm", 0, "\xED\xAB\xEE\xDB"sv},
});

bool RunFits(std::string_view head, std::size_t offset, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = offset + i < head.size() ? head[offset + i] : '\0';
    if (c != bytes[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view SniffKind(std::string_view head) {
  for (const Signature& s : kSignatures) {
    if (RunFits(head, s.offset, s.bytes) && RunFits(head, s.offset2, s.bytes2)) return s.kind;
  }
  return "";
}

}  // namespace archive
