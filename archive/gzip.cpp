// Gzip streams: one thread inflates into a short queue of buffers while this
// one reads them, so that decompressing and writing overlap.

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "archive/extract.h"
#include "archive/sniff.h"
#include "archive/source.h"
#include "archive/tar.h"

namespace archive {

namespace {

constexpr std::size_t kChunk = 256 << 10;
constexpr std::size_t kQueued = 4;  // full buffers waiting: bounds the memory

struct Chunk {
  std::vector<char> data;
  std::size_t size = 0;
};

// The decompressed content of a gzip file, several members read as one.
class Gunzip : public Source {
 public:
  explicit Gunzip(platform::File& file) : file_(file), thread_([this] { Run(); }) {}
  ~Gunzip() override;
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

  Result<std::span<const char>> Next(std::size_t max) override;

  // Whether the failure that Next returned lies in the first gzip header.
  bool headerFailed() const { return headerFailed_; }

 private:
  void Run();
  [[nodiscard]] Status Inflate();
  [[nodiscard]] Status Input(z_stream& zs, bool& eof);
  // Reads on until want bytes wait in the input, or the end of the file.
  [[nodiscard]] Status Peek(z_stream& zs, bool& eof, std::size_t want);
  [[nodiscard]] Status Padding(z_stream& zs, bool& eof);
  // Hands a full buffer over and takes an empty one; false once stopped.
  bool Push(Chunk& chunk);

  platform::File& file_;
  std::vector<char> in_ = std::vector<char>(kChunk);
  std::uint64_t read_ = 0;  // bytes of the file read so far

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Chunk> full_;
  std::vector<Chunk> empty_;
  bool done_ = false;     // by the inflating thread, with result_
  bool stopped_ = false;  // by the reader: nothing more is wanted
  Status result_;
  bool headerFailed_ = false;

  Chunk current_;  // the reader's
  std::size_t pos_ = 0;

  std::thread thread_;  // last: starts when everything else is ready
};

Gunzip::~Gunzip() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Gunzip::Run() {
  Status result;
  // An exception must not escape the thread: it would end the process unheard.
  try {
    result = Inflate();
  } catch (const std::bad_alloc&) {
    result = Error{"out of memory"};
  } catch (const std::exception& e) {
    result = Error{e.what()};
  }
  std::lock_guard lock(mu_);
  done_ = true;
  result_ = std::move(result);
  cv_.notify_all();
}

bool Gunzip::Push(Chunk& chunk) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return stopped_ || full_.size() < kQueued; });
  if (stopped_) return false;
  full_.push_back(std::move(chunk));
  cv_.notify_all();
  if (empty_.empty()) {
    chunk = Chunk{std::vector<char>(kChunk)};
  } else {
    chunk = std::move(empty_.back());
    empty_.pop_back();
  }
  chunk.size = 0;
  return true;
}

Status Gunzip::Input(z_stream& zs, bool& eof) {
  if (zs.avail_in > 0 || eof) return std::nullopt;
  auto n = file_.Read(in_);
  if (!n) return n.error();
  eof = *n == 0;
  read_ += *n;
  zs.next_in = reinterpret_cast<Bytef*>(in_.data());
  zs.avail_in = static_cast<uInt>(*n);
  return std::nullopt;
}

Status Gunzip::Peek(z_stream& zs, bool& eof, std::size_t want) {
  while (zs.avail_in < want && !eof) {
    std::memmove(in_.data(), zs.next_in, zs.avail_in);
    auto n = file_.Read(std::span(in_).subspan(zs.avail_in));
    if (!n) return n.error();
    eof = *n == 0;
    read_ += *n;
    zs.next_in = reinterpret_cast<Bytef*>(in_.data());
    zs.avail_in += static_cast<uInt>(*n);
  }
  return std::nullopt;
}

bool StartsMember(const z_stream& zs) {
  return zs.next_in[0] == 0x1f && (zs.avail_in < 2 || zs.next_in[1] == 0x8b);
}

// Zero bytes after the last member are padding, as tape blocks and some
// downloads leave it; anything else is refused, saying what it is.
Status Gunzip::Padding(z_stream& zs, bool& eof) {
  std::uint64_t zeros = 0;
  for (;;) {
    Bytef* end = zs.next_in + zs.avail_in;
    Bytef* other = std::find_if(zs.next_in, end, [](Bytef c) { return c != 0; });
    zeros += static_cast<std::uint64_t>(other - zs.next_in);
    zs.avail_in = static_cast<uInt>(end - other);
    zs.next_in = other;
    if (zs.avail_in > 0) break;
    if (eof) return std::nullopt;
    if (auto err = Input(zs, eof)) return err;
  }
  std::uint64_t at = read_ - zs.avail_in;
  if (auto err = Peek(zs, eof, 16)) return err;
  std::string_view found(reinterpret_cast<const char*>(zs.next_in),
                         std::min<uInt>(zs.avail_in, 16));
  std::string text = "at byte " + std::to_string(at) + ", after the last gzip member";
  if (zeros > 0) text += " and " + std::to_string(zeros) + " zero bytes";
  return Error{text + ": " + Quote(found) + ", neither another member nor zero padding"};
}

// zlib reads the gzip headers (extra field, name, comment, header CRC) and
// checks each member's CRC-32 and length.
Status Gunzip::Inflate() {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Error{"cannot start inflating"};
  gz_header header{};
  inflateGetHeader(&zs, &header);
  struct End {
    z_stream& zs;
    ~End() { inflateEnd(&zs); }
  } end{zs};
  Chunk out{std::vector<char>(kChunk)};
  bool eof = false, first = true, memberEnded = false;
  // What was inflated before a failure is still handed over: the failure
  // belongs to the bytes after it.
  auto fail = [&](std::string reason) {
    headerFailed_ = first && header.done != 1;
    if (out.size > 0) Push(out);
    return Error{std::move(reason)};
  };
  for (;;) {
    if (auto err = Input(zs, eof)) return fail(err->text());
    if (memberEnded) {
      if (zs.avail_in == 0 && eof) break;
      if (zs.avail_in == 0) continue;
      if (auto err = Peek(zs, eof, 2)) return fail(err->text());
      if (!StartsMember(zs)) {
        if (auto err = Padding(zs, eof)) return fail(err->text());
        break;
      }
      inflateReset(&zs);
      memberEnded = first = false;
    }
    if (zs.avail_in == 0 && eof) return fail("unexpected end of the compressed data");
    zs.next_out = reinterpret_cast<Bytef*>(out.data.data() + out.size);
    zs.avail_out = static_cast<uInt>(out.data.size() - out.size);
    int rc = inflate(&zs, Z_NO_FLUSH);
    out.size = out.data.size() - zs.avail_out;
    if (rc == Z_STREAM_END) {
      memberEnded = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return fail(zs.msg ? zs.msg : "corrupt compressed data");
    }
    if (out.size == out.data.size() && !Push(out)) return std::nullopt;
  }
  if (out.size > 0) Push(out);
  return std::nullopt;
}

Result<std::span<const char>> Gunzip::Next(std::size_t max) {
  while (pos_ == current_.size) {
    std::unique_lock lock(mu_);
    if (!current_.data.empty()) empty_.push_back(std::move(current_));
    current_ = Chunk{};
    pos_ = 0;
    cv_.wait(lock, [&] { return done_ || !full_.empty(); });
    if (full_.empty()) {
      if (result_) return *result_;
      return std::span<const char>();
    }
    current_ = std::move(full_.front());
    full_.pop_front();
    cv_.notify_all();
  }
  std::size_t n = std::min(max, current_.size - pos_);
  std::span<const char> out(current_.data.data() + pos_, n);
  pos_ += n;
  return out;
}

// The bytes that told the kind, then the rest of the stream.
class Prefixed : public Source {
 public:
  Prefixed(std::string head, Source& rest) : head_(std::move(head)), rest_(rest) {}
  Result<std::span<const char>> Next(std::size_t max) override {
    if (pos_ == head_.size()) return rest_.Next(max);
    std::size_t n = std::min(max, head_.size() - pos_);
    std::span<const char> out(head_.data() + pos_, n);
    pos_ += n;
    return out;
  }

 private:
  std::string head_;
  std::size_t pos_ = 0;
  Source& rest_;
};

// Content that is no tar archive becomes the file dest itself. Failures here
// are told by their own text.
Status WriteWhole(Source& content, Extractor& ex) {
  auto file = ex.CreateWhole(0666);
  if (!file) return file.error();
  for (;;) {
    auto chunk = content.Next(kChunk);
    if (!chunk) return chunk.error();
    if (chunk->empty()) break;
    if (auto err = file->Write(*chunk)) return err;
  }
  return file->Close();
}

}  // namespace

Status UnpackGzip(platform::File& file, const std::string& dest) {
  Extractor ex(dest);
  return UnpackGzipInto(file, ex);
}

Status UnpackGzipInto(platform::File& file, Extractor& ex) {
  Gunzip gunzip(file);
  std::string head(kSniffLength, '\0');
  auto n = ReadFull(gunzip, head);
  if (!n) return gunzip.headerFailed() ? Wrap("Gunzip", n.error()) : n.error();
  head.resize(*n);
  std::string_view kind = SniffKind(head);
  Prefixed content(std::move(head), gunzip);
  if (kind != "tar") return WriteWhole(content, ex);
  if (auto err = UnpackTar(content, ex)) return err;
  // Tar keeps no checksum of file contents: the gzip trailer is the only
  // guard against a damaged stream, so the stream is read to its end.
  auto rest = Discard(content, UINT64_MAX);
  if (!rest) return Wrap("Read tar stream", rest.error());
  return std::nullopt;
}

}  // namespace archive
