// Gzip streams: their headers and members, what the content is taken for,
// and the failures of each stage.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/sniff.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "tests/archive_builders.h"
#include "tests/fixture.h"

namespace {

using namespace testing_archive;

class GzipTest : public TempDirTest {};

std::string Out(const std::string& rel) { return platform::Join("out", rel); }

TarItem File(const std::string& name, const std::string& content) {
  return {.name = name, .content = content};
}

const std::string kTar = BuildTar({File("zembril/a.txt", "in a tar\n")});

// A member with every optional header field: extra, name, comment, header
// CRC. The name and the comment are length bytes long, and so is the extra
// field's data, as far as it can be.
std::string GzipWithFields(const std::string& content, bool goodHeaderCrc = true,
                           std::size_t length = 8) {
  std::string h = "\x1f\x8b\x08\x1e";
  h += Le(0, 4) + '\0' + '\x03';
  std::string data(std::min<std::size_t>(length, 0xFFFF - 4), 'e');
  std::string extra = "AB" + Le(data.size(), 2) + data;
  h += Le(extra.size(), 2) + extra;
  h += std::string(length, 'n') + '\0' + std::string(length, 'c') + '\0';
  std::uint32_t crc = Crc(h) & 0xFFFF;
  h += Le(goodHeaderCrc ? crc : crc ^ 1, 2);
  return h + Deflate(content) + Le(Crc(content), 4) + Le(content.size(), 4);
}

std::string Flip(std::string data, std::size_t at) {
  data[at] = static_cast<char>(data[at] ^ 0x55);
  return data;
}

TEST_F(GzipTest, AllHeaderFields) {
  // Fields longer than one read of the file (256 KiB) too.
  for (std::size_t length : {std::size_t{8}, std::size_t{300 << 10}}) {
    SCOPED_TRACE(length);
    ASSERT_FALSE(platform::RemoveAll("out"));
    ASSERT_EQ(Text(UnpackGzipData(GzipWithFields(kTar, true, length), "out")), "ok");
    EXPECT_EQ(Get(Out("zembril/a.txt")), "in a tar\n");
    ASSERT_FALSE(platform::RemoveAll("out"));
    EXPECT_EQ(Text(UnpackGzipData(GzipWithFields(kTar, false, length), "out")),
              "Gunzip: header crc mismatch");
  }
}

TEST_F(GzipTest, MembersReadAsOneStream) {
  // Cut inside the first 512 bytes, and an empty member in between.
  std::string tar =
      BuildTar({File("zembril/a.txt", std::string(3000, 'a')), File("zembril/b", "b")});
  std::string data = Gzip(tar.substr(0, 100)) + Gzip("") + Gzip(tar.substr(100));
  ASSERT_EQ(Text(UnpackGzipData(data, "out")), "ok");
  EXPECT_EQ(Get(Out("zembril/a.txt")), std::string(3000, 'a'));
  EXPECT_EQ(Get(Out("zembril/b")), "b");
}

struct Whole {
  const char* what;
  std::string content;
};

// Content that is no tar archive becomes the destination itself, a file.
TEST_F(GzipTest, OtherContentBecomesOneFile) {
  std::string png = "\x89PNG\r\n\x1a\n" + std::string(600, 'p');
  std::string tar = BuildTar({File("zembril/a", "a")});
  // Names of other formats' signatures at the start of a tar header: those
  // groups are tested before the archives.
  std::string exe = BuildTar({File("MZ-tool/x", "x")});
  std::string pdf = BuildTar({File("%PDF-guide.txt", "x")});
  std::string text(100'000, 't');
  const std::vector<Whole> cases = {
      {"text", text},
      {"empty", ""},
      {"png", png},
      {"a gzip stream in it", Gzip(tar)},
      {"a tar header named like an executable", exe},
      {"a tar header named like a document", pdf},
  };
  for (const Whole& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(platform::RemoveAll("out"));
    ASSERT_EQ(Text(UnpackGzipData(Gzip(c.content), "out")), "ok");
    auto info = platform::Lstat("out");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind, platform::FileInfo::Kind::file);
    EXPECT_FALSE(info->readOnly);
    EXPECT_EQ(Get("out"), c.content);
  }
}

TEST_F(GzipTest, ZipInsideIsNotUnpacked) {
  ASSERT_EQ(Text(UnpackGzipFile(FixturePath("zip.gz"), "out")), "ok");
  EXPECT_EQ(Get("out"), Get(FixturePath("infozip.zip")));
}

TEST_F(GzipTest, PlainContentFromGzip) {
  ASSERT_EQ(Text(UnpackGzipFile(FixturePath("plain.gz"), "out")), "ok");
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += "just text, no archive\n";
  EXPECT_EQ(Get("out"), expected);
}

struct Failure {
  const char* what;
  std::string data;
  std::string error;
};

std::vector<Failure> Failures() {
  const std::string text(5000, 'x');
  const std::string gz = Gzip(text);
  const std::string header = gz.substr(0, 10);
  const std::string eof = "unexpected end of the compressed data";
  std::string big = BuildTar({File("zembril/a", std::string(5000, 'a')), File("zembril/b", "b")});
  std::string two = BuildTar({File("zembril/a", std::string(512, 'a')), File("zembril/b", "b")});
  // Stored blocks: the first 5 bytes after the header head a block, so
  // cutting at 15 + n leaves n bytes of content.
  return {
      {"empty file", "", "Gunzip: " + eof},
      {"no gzip at all", "plain text, not compressed", "Gunzip: incorrect header check"},
      {"header cut short", gz.substr(0, 5), "Gunzip: " + eof},
      {"unknown method", "\x1f\x8b\x07" + gz.substr(3), "Gunzip: unknown compression method"},
      {"header CRC wrong", GzipWithFields(kTar, false), "Gunzip: header crc mismatch"},
      // From here on the failure's own text stands alone.
      {"first block corrupt", header + "\x07rubbish", "invalid block type"},
      {"content CRC wrong", Flip(gz, gz.size() - 8), "incorrect data check"},
      {"content length wrong", Flip(gz, gz.size() - 4), "incorrect length check"},
      {"trailer cut off", gz.substr(0, gz.size() - 8), eof},
      {"rubbish after the member", gz + "rubbish!",
       "at byte " + std::to_string(gz.size()) +
           ", after the last gzip member: \"rubbish!\", neither another member nor zero padding"},
      {"half a gzip magic after the member", gz + "\x1f\x8c" + std::string(20, 'y'),
       "at byte " + std::to_string(gz.size()) +
           ", after the last gzip member: \"\\x1F\\x8Cyyyyyyyyyyyyyy\", neither another member "
           "nor zero padding"},
      {"zeros, then other bytes", gz + std::string(1024, '\0') + "PK\x03\x04",
       "at byte " + std::to_string(gz.size() + 1024) +
           ", after the last gzip member and 1024 zero bytes: \"PK\\x03\\x04\", neither another "
           "member nor zero padding"},
      {"rubbish after a tar archive", Gzip(kTar) + "<html>",
       "Read tar stream: at byte " + std::to_string(Gzip(kTar).size()) +
           ", after the last gzip member: \"<html>\", neither another member nor zero padding"},
      {"tar cut inside a file", GzipStored(big).substr(0, 15 + 2000),
       "Read contents of file " + Out("zembril/a") + ": " + eof},
      {"tar cut inside a header", GzipStored(two).substr(0, 15 + 1024 + 100),
       "Read tar stream: " + eof},
  };
}

TEST_F(GzipTest, FailuresByStage) {
  for (const Failure& c : Failures()) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(platform::RemoveAll("out"));
    EXPECT_EQ(Text(UnpackGzipData(c.data, "out")), c.error);
  }
}

TEST_F(GzipTest, ZeroBytesAfterTheLastMemberArePadding) {
  // Past the 256 KiB the reader takes from the file at a time, too.
  const std::string tar = BuildTar({File("zembril/a.txt", std::string(3000, 'a'))});
  const std::pair<const char*, std::string> cases[] = {
      {"1 KiB", Gzip(tar) + std::string(1024, '\0')},
      {"one byte", Gzip(tar) + std::string(1, '\0')},
      {"300 KiB", Gzip(tar) + std::string(300 << 10, '\0')},
      {"after two members",
       Gzip(tar.substr(0, 700)) + Gzip(tar.substr(700)) + std::string(512, '\0')},
  };
  for (const auto& [what, data] : cases) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(platform::RemoveAll("out"));
    ASSERT_EQ(Text(UnpackGzipData(data, "out")), "ok");
    EXPECT_EQ(Get(Out("zembril/a.txt")), std::string(3000, 'a'));
  }
  // Content that becomes one file keeps none of the padding.
  ASSERT_FALSE(platform::RemoveAll("out"));
  ASSERT_EQ(Text(UnpackGzipData(Gzip("plain text") + std::string(1024, '\0'), "out")), "ok");
  EXPECT_EQ(Get("out"), "plain text");
}

TEST_F(GzipTest, ADamagedTarStreamFailsTheChecksum) {
  // Tar has no checksum of its own: a changed byte of file content that still
  // inflates is caught only by the gzip trailer, read past the end marker.
  std::string stored = GzipStored(kTar);
  std::size_t content = stored.find("in a tar");
  ASSERT_NE(content, std::string::npos);
  std::string deflated = Gzip(kTar);
  const std::pair<const char*, std::string> cases[] = {
      {"file content", Flip(stored, content)},
      {"the trailer's checksum", Flip(deflated, deflated.size() - 8)},
      {"the trailer's length", Flip(deflated, deflated.size() - 1)},
  };
  for (const auto& [what, data] : cases) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(platform::RemoveAll("out"));
    EXPECT_EQ(Text(UnpackGzipData(data, "out")).rfind("Read tar stream: incorrect", 0), 0u)
        << Text(UnpackGzipData(data, "out"));
  }
}

TEST_F(GzipTest, LongStreamPastTheQueue) {
  // Far more than the buffers between the two threads hold at once.
  std::vector<TarItem> items;
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 40; ++i) {
    std::string content(100'000 + i * 5'000, static_cast<char>('a' + i % 26));
    content += std::to_string(i);
    items.push_back(File("zembril/f" + std::to_string(i), content));
    expected["zembril/f" + std::to_string(i)] = content;
  }
  ASSERT_EQ(Text(UnpackGzipData(Gzip(BuildTar(items)), "out")), "ok");
  for (const auto& [path, content] : expected) EXPECT_EQ(Get(Out(path)), content) << path;
}

struct SniffCase {
  const char* what;
  std::string head;
  std::string kind;
};

std::string TarHead(const std::string& name) { return TarEntry(File(name, "")).substr(0, 512); }

TEST(Sniff, KindsBySignature) {
  using namespace std::string_literals;
  const std::vector<SniffCase> cases = {
      {"tar of the update", TarHead("zembril/lib/x.dll"), "tar"},
      {"nothing", "", ""},
      {"text", "hello world", ""},
      {"executable", "MZ\x90\x00"s, "exe"},
      {"ELF",
       "\x7F"
       "ELF\x02",
       "elf"},
      {"PNG", "\x89PNG\r\n\x1a\n", "png"},
      {"GIF", "GIF89a", "gif"},
      {"WebP", "RIFF\x10\0\0\0WEBPVP8 "s, "webp"},
      {"AVI",
       "RIFF\x10\0\0\0"
       "AVI LIST"s,
       "avi"},
      {"WAVE", "RIFF\x10\0\0\0WAVEfmt "s, "wav"},
      {"AVIF is an image before it is video",
       "\0\0\0\x1c"
       "ftypavif"s,
       "avif"},
      {"MP4",
       "\0\0\0\x18"
       "ftypmp42"s,
       "mp4"},
      {"MP3", "ID3\x03", "mp3"},
      {"Ogg", "OggS", "ogg"},
      {"WOFF", "wOFF", "woff"},
      {"PDF", "%PDF-1.7", "pdf"},
      {"zip", "PK\x03\x04", "zip"},
      {"gzip", "\x1f\x8b\x08", "gz"},
      {"7z", "7z\xBC\xAF\x27\x1C", "7z"},
      {"xz",
       "\xFD"
       "7zXZ\0"s,
       "xz"},
      // Bytes past the end count as zero.
      {"short icon", "\0\0\1"s, "ico"},
      {"short tar", TarHead("zembril/x").substr(0, 300), "tar"},
      // Groups in order: documents before archives, tar first among these.
      {"tar named like a PDF", TarHead("%PDF-1.txt"), "pdf"},
      {"tar named like a zip", TarHead("PK\x03\x04.txt"), "tar"},
      {"tar without the magic", TarHead("zembril/x").replace(257, 5, "xxxxx"), ""},
  };
  for (const SniffCase& c : cases) {
    EXPECT_EQ(archive::SniffKind(c.head), c.kind) << c.what;
  }
}

}  // namespace
