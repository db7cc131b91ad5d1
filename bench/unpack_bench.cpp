// One measured operation per run, for bench/run.py. The driver takes the wall
// time and the peak memory of the whole process; the line this program
// prints gives the time of the operation alone, and of each step of an update.
//
//   unpack_bench unpack-zip ARCHIVE DEST     our zip unpacking
//   unpack_bench unpack-targz ARCHIVE DEST   our gzip (tar) unpacking
//   unpack_bench inflate-zip ARCHIVE THREADS every zip entry inflated into memory
//   unpack_bench gunzip ARCHIVE              the gzip stream inflated into memory
//   unpack_bench sha256 ARCHIVE              the hash a signed build checks
//   unpack_bench update INSTALL_DIR          Updater() in INSTALL_DIR
//   unpack_bench update-steps INSTALL_DIR    the same steps, each one timed

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "base/result.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "updater/updater.h"

namespace {

constexpr std::size_t kBuffer = 256 << 10;

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void Die(const std::string& text) {
  std::fprintf(stderr, "unpack_bench: %s\n", text.c_str());
  std::exit(1);
}

void Check(const Status& err) {
  if (err) Die(err->text());
}

platform::File Open(const std::string& path) {
  auto file = platform::OpenRead(path);
  if (!file) Die(file.error().text());
  return std::move(*file);
}

std::uint32_t U16(const unsigned char* p) { return p[0] | p[1] << 8; }
std::uint32_t U32(const unsigned char* p) { return U16(p) | U16(p + 2) << 16; }

struct Entry {
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t header = 0;  // of the local header, in the file
};

std::string ReadRange(platform::File& file, std::uint64_t offset, std::size_t length) {
  std::string data(length, '\0');
  auto n = file.ReadAt(data, offset);
  if (!n || *n != length) Die("short read of " + file.path());
  return data;
}

// The central directory of a plain zip archive (no zip64, no stub in front):
// enough for the archives the driver makes, and independent of the unpacker
// under test.
std::vector<Entry> ReadEntries(platform::File& file) {
  auto size = file.Size();
  if (!size) Die(size.error().text());
  std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(*size, 22 + 0xFFFF));
  std::string end = ReadRange(file, *size - tail, tail);
  std::size_t pos = end.rfind("PK\x05\x06");
  if (pos == std::string::npos || pos + 22 > end.size()) Die("no end of central directory");
  auto* e = reinterpret_cast<const unsigned char*>(end.data() + pos);
  std::uint32_t count = U16(e + 10), length = U32(e + 12), offset = U32(e + 16);
  if (count == 0xFFFF || offset == 0xFFFFFFFF) Die("zip64 archives are not read here");
  std::string dir = ReadRange(file, offset, length);
  std::vector<Entry> entries;
  for (std::size_t at = 0; entries.size() < count;) {
    if (at + 46 > dir.size()) Die("truncated central directory");
    auto* c = reinterpret_cast<const unsigned char*>(dir.data() + at);
    entries.push_back({static_cast<std::uint16_t>(U16(c + 10)), U32(c + 16), U32(c + 20),
                       U32(c + 24), U32(c + 42)});
    at += 46 + U16(c + 28) + U16(c + 30) + U16(c + 32);
  }
  return entries;
}

// Inflates (or copies) one entry into buffers that are thrown away, checking
// its CRC-32 as any unpacker must.
void InflateEntry(platform::File& file, const Entry& e, std::vector<char>& in,
                  std::vector<char>& out, z_stream& zs) {
  std::string local = ReadRange(file, e.header, 30);
  auto* l = reinterpret_cast<const unsigned char*>(local.data());
  std::uint64_t offset = e.header + 30 + U16(l + 26) + U16(l + 28);
  std::uint64_t left = e.compressedSize;
  auto fill = [&] {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, in.size()));
    auto got = file.ReadAt(std::span(in.data(), n), offset);
    if (!got || *got != n) Die("short read of " + file.path());
    offset += n;
    left -= n;
    return n;
  };
  uLong crc = crc32(0, Z_NULL, 0);
  auto sum = [&](const char* data, std::size_t n) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(n));
  };
  if (e.method == 0) {
    while (left > 0) sum(in.data(), fill());
  } else {
    if (inflateReset(&zs) != Z_OK) Die("inflateReset");
    zs.avail_in = 0;
    for (int rc = Z_OK; rc != Z_STREAM_END;) {
      if (zs.avail_in == 0 && left > 0) {
        zs.avail_in = static_cast<uInt>(fill());
        zs.next_in = reinterpret_cast<Bytef*>(in.data());
      }
      zs.next_out = reinterpret_cast<Bytef*>(out.data());
      zs.avail_out = static_cast<uInt>(out.size());
      rc = inflate(&zs, Z_NO_FLUSH);
      if (rc == Z_BUF_ERROR && zs.avail_in == 0 && left == 0) Die("truncated deflate data");
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) Die("corrupt deflate data");
      sum(out.data(), out.size() - zs.avail_out);
    }
  }
  if (crc != e.crc) Die("CRC-32 mismatch");
}

// The least work an unpacking of the zip can do: every entry read and
// inflated, by threads taking the biggest entries first, nothing written.
void InflateZip(const std::string& path, int threads) {
  platform::File file = Open(path);
  std::vector<Entry> entries = ReadEntries(file);
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.compressedSize > b.compressedSize;
  });
  std::atomic<std::size_t> next = 0;
  auto work = [&] {
    std::vector<char> in(kBuffer), out(kBuffer);
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) Die("inflateInit2");
    for (std::size_t i; (i = next++) < entries.size();) InflateEntry(file, entries[i], in, out, zs);
    inflateEnd(&zs);
  };
  std::vector<std::thread> others;
  for (int i = 1; i < threads; ++i) others.emplace_back(work);
  work();
  for (std::thread& t : others) t.join();
}

// The least work an unpacking of the tar.gz can do: the whole stream
// inflated, every member's checksum checked, nothing written.
void Gunzip(const std::string& path) {
  platform::File file = Open(path);
  std::vector<char> in(kBuffer), out(kBuffer);
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) Die("inflateInit2");
  bool eof = false;
  for (;;) {
    if (zs.avail_in == 0 && !eof) {
      auto n = file.Read(in);
      if (!n) Die(n.error().text());
      eof = *n == 0;
      zs.next_in = reinterpret_cast<Bytef*>(in.data());
      zs.avail_in = static_cast<uInt>(*n);
    }
    if (zs.avail_in == 0 && eof) break;
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      if (inflateReset(&zs) != Z_OK) Die("inflateReset");  // another member may follow
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      Die(zs.msg ? zs.msg : "corrupt gzip data");
    }
  }
  inflateEnd(&zs);
}

void Unpack(bool zip, const std::string& path, const std::string& dest) {
  platform::File file = Open(path);
  Check(zip ? archive::UnpackZip(file, dest) : archive::UnpackGzip(file, dest));
  (void)file.Close();
}

// The update run, each step's time printed as "unpack=S purge=S move=S
// cleanup=S".
void UpdateSteps() {
  auto start = Clock::now();
  std::string times;
  Updater([&](std::string_view step) {
    char time[32];
    std::snprintf(time, sizeof time, "=%.6f", Since(start));
    times.append(times.empty() ? "" : " ").append(step).append(time);
    start = Clock::now();
  });
  std::printf("%s\n", times.c_str());
}

int Usage() {
  std::fputs(
      "usage: unpack_bench unpack-zip|unpack-targz ARCHIVE DEST\n"
      "       unpack_bench inflate-zip ARCHIVE THREADS\n"
      "       unpack_bench gunzip|sha256 ARCHIVE\n"
      "       unpack_bench update|update-steps INSTALL_DIR\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string& op = args[0];
  auto start = Clock::now();
  if ((op == "unpack-zip" || op == "unpack-targz") && args.size() == 3) {
    Unpack(op == "unpack-zip", args[1], args[2]);
  } else if (op == "inflate-zip" && args.size() == 3) {
    InflateZip(args[1], std::max(1, std::atoi(args[2].c_str())));
  } else if (op == "gunzip" && args.size() == 2) {
    Gunzip(args[1]);
  } else if (op == "sha256" && args.size() == 2) {
    platform::File file = Open(args[1]);
    auto digest = platform::Sha256(file);
    if (!digest) Check(digest.error());
  } else if ((op == "update" || op == "update-steps") && args.size() == 2) {
    Check(platform::ChangeDir(args[1]));
    // Updater() reads the process's command line: with two arguments after
    // the program's name it takes the default archive, ./zembril.zip first.
    if (op == "update") {
      Updater();
    } else {
      UpdateSteps();
    }
  } else {
    return Usage();
  }
  std::printf("seconds=%.6f\n", Since(start));
  return 0;
}
