// Gzip streams: one thread inflates into a short queue of buffers while this
// one reads them, so that decompressing and writing overlap. The reader also
// checks each member's CRC-32: inflating alone keeps its thread busy.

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
#include "archive/inflate.h"
#include "archive/sniff.h"
#include "archive/source.h"
#include "archive/tar.h"

namespace archive {

namespace {

constexpr std::size_t kChunk = 256 << 10;
constexpr std::size_t kQueued = 4;  // full buffers waiting: bounds the memory

// Where a member's content ends in a chunk, and what its trailer says of it.
struct MemberEnd {
  std::size_t at = 0;
  std::uint32_t crc = 0, length = 0;
};

struct Chunk {
  std::vector<char> data;
  std::size_t size = 0;
  std::vector<MemberEnd> ends{};
};

// The gzip file's bytes, a buffer at a time.
class FileInput final : public InflateInput {
 public:
  explicit FileInput(platform::File& file) : file_(file) {}

  // Reads the next buffer; at the end of the file, eof is set.
  Status More() override;
  // Reads when nothing waits, unless the file has ended.
  [[nodiscard]] Status Input() { return avail > 0 || eof ? std::nullopt : More(); }
  // Reads on until want bytes wait, or the end of the file.
  [[nodiscard]] Status Peek(std::size_t want);
  // Takes n bytes, which wait, into crc.
  const unsigned char* Take(std::size_t n, uLong& crc);
  // Where the next byte lies in the file.
  std::uint64_t at() const { return read_ - avail; }

  bool eof = false;

 private:
  // Reads after the bytes that wait, which move to the front.
  [[nodiscard]] Status ReadOn();

  platform::File& file_;
  std::vector<unsigned char> buf_ = std::vector<unsigned char>(kChunk);
  std::uint64_t read_ = 0;  // bytes of the file read so far
};

Status FileInput::ReadOn() {
  if (avail > 0) std::memmove(buf_.data(), next, avail);
  auto n = file_.Read(std::span(reinterpret_cast<char*>(buf_.data()) + avail, buf_.size() - avail));
  if (!n) return n.error();
  eof = *n == 0;
  read_ += *n;
  next = buf_.data();
  avail += *n;
  return std::nullopt;
}

Status FileInput::More() {
  avail = 0;
  return ReadOn();
}

Status FileInput::Peek(std::size_t want) {
  while (avail < want && !eof) {
    if (auto err = ReadOn()) return err;
  }
  return std::nullopt;
}

const unsigned char* FileInput::Take(std::size_t n, uLong& crc) {
  const unsigned char* from = next;
  crc = crc32(crc, from, static_cast<uInt>(n));
  next += n;
  avail -= n;
  return from;
}

// The decompressed content of a gzip file, several members read as one.
class Gunzip : public Source {
 public:
  explicit Gunzip(platform::File& file) : in_(file), thread_([this] { Run(); }) {}
  ~Gunzip() override;
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

  Result<std::span<const char>> Next(std::size_t max) override;

  // Whether the failure that Next returned lies in the first gzip header.
  bool headerFailed() const { return headerFailed_; }

 private:
  void Run();
  [[nodiscard]] Status Inflate();
  [[nodiscard]] Status Padding();
  [[nodiscard]] Status Header();
  [[nodiscard]] Result<MemberEnd> Trailer();
  // Checks the members that end in current_, up to where the first bad one ends.
  void Verify();
  // Hands a full buffer over and takes an empty one; false once stopped.
  bool Push(Chunk& chunk);

  FileInput in_;  // the inflating thread's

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
  uLong crc_ = crc32(0, Z_NULL, 0);  // of the member's content read so far
  std::uint32_t length_ = 0;         // of it, modulo 2^32 as the trailer counts
  Status bad_;                       // a member's check failed where current_ ends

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
  chunk.ends.clear();
  return true;
}

bool StartsMember(const FileInput& in) {
  return in.next[0] == 0x1f && (in.avail < 2 || in.next[1] == 0x8b);
}

// Zero bytes after the last member are padding, as tape blocks and some
// downloads leave it; anything else is refused, saying what it is.
Status Gunzip::Padding() {
  std::uint64_t zeros = 0;
  for (;;) {
    const unsigned char* end = in_.next + in_.avail;
    const unsigned char* other =
        std::find_if(in_.next, end, [](unsigned char c) { return c != 0; });
    zeros += static_cast<std::uint64_t>(other - in_.next);
    in_.avail = static_cast<std::size_t>(end - other);
    in_.next = other;
    if (in_.avail > 0) break;
    if (in_.eof) return std::nullopt;
    if (auto err = in_.Input()) return err;
  }
  std::uint64_t at = in_.at();
  if (auto err = in_.Peek(16)) return err;
  std::string_view found(reinterpret_cast<const char*>(in_.next),
                         std::min<std::size_t>(in_.avail, 16));
  std::string text = "at byte " + std::to_string(at) + ", after the last gzip member";
  if (zeros > 0) text += " and " + std::to_string(zeros) + " zero bytes";
  return Error{text + ": " + Quote(found) + ", neither another member nor zero padding"};
}

// A member's header (RFC 1952), up to its deflate data. The texts are zlib's.
Status Gunzip::Header() {
  constexpr unsigned kHeaderCrc = 2, kExtra = 4, kName = 8, kComment = 16, kReserved = 0xE0;
  const Error cut{"unexpected end of the compressed data"};
  uLong crc = crc32(0, Z_NULL, 0);
  if (auto err = in_.Peek(10)) return err;
  if (in_.avail < 2) return cut;
  if (in_.next[0] != 0x1f || in_.next[1] != 0x8b) return Error{"incorrect header check"};
  if (in_.avail < 10) return cut;
  const unsigned char* fixed = in_.Take(10, crc);
  if (fixed[2] != 8) return Error{"unknown compression method"};
  unsigned flags = fixed[3];
  if (flags & kReserved) return Error{"unknown header flags set"};
  if (flags & kExtra) {
    if (auto err = in_.Peek(2)) return err;
    if (in_.avail < 2) return cut;
    const unsigned char* n = in_.Take(2, crc);
    for (std::size_t left = std::size_t{n[0]} + (std::size_t{n[1]} << 8); left > 0;) {
      if (auto err = in_.Input()) return err;
      if (in_.avail == 0) return cut;
      std::size_t part = std::min(left, in_.avail);
      in_.Take(part, crc);
      left -= part;
    }
  }
  for (unsigned text : {kName, kComment}) {
    if (!(flags & text)) continue;
    for (bool ended = false; !ended;) {  // up to its NUL, in as many inputs as it takes
      if (auto err = in_.Input()) return err;
      if (in_.avail == 0) return cut;
      const unsigned char* nul = std::find(in_.next, in_.next + in_.avail, 0);
      ended = nul != in_.next + in_.avail;
      in_.Take(static_cast<std::size_t>(nul - in_.next) + ended, crc);
    }
  }
  if (flags & kHeaderCrc) {
    if (auto err = in_.Peek(2)) return err;
    if (in_.avail < 2) return cut;
    uLong ignored = 0;
    const unsigned char* stored = in_.Take(2, ignored);
    if (uLong{stored[0]} + (uLong{stored[1]} << 8) != (crc & 0xFFFF)) {
      return Error{"header crc mismatch"};
    }
  }
  return std::nullopt;
}

// The member's CRC-32 and length, from its trailer.
Result<MemberEnd> Gunzip::Trailer() {
  if (auto err = in_.Peek(8)) return *err;
  if (in_.avail < 8) return Error{"unexpected end of the compressed data"};
  uLong ignored = 0;
  const unsigned char* t = in_.Take(8, ignored);
  auto le32 = [](const unsigned char* b) {
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
  };
  return MemberEnd{0, le32(t), le32(t + 4)};
}

// Raw deflate data between headers and trailers read here; their checks
// are left to the reader (Verify).
Status Gunzip::Inflate() {
  Inflater inflater;
  Chunk out{std::vector<char>(kChunk)};
  bool first = true;
  // What was inflated before a failure is still handed over: the failure
  // belongs to the bytes after it.
  auto fail = [&](const Error& err, bool inHeader = false) {
    headerFailed_ = first && inHeader;
    if (out.size > 0 || !out.ends.empty()) Push(out);
    return err;
  };
  for (;;) {
    if (auto err = Header()) return fail(*err, true);
    inflater.Reset();
    while (!inflater.done()) {
      std::size_t n = 0;
      Status err = inflater.Inflate(in_, std::span(out.data).subspan(out.size), n);
      out.size += n;
      if (err) return fail(*err);
      if (out.size == out.data.size() && !inflater.done() && !Push(out)) return std::nullopt;
    }
    auto member = Trailer();
    if (!member) return fail(member.error());
    member->at = out.size;
    out.ends.push_back(*member);
    if (out.size == out.data.size() && !Push(out)) return std::nullopt;
    first = false;
    // Another member, or the end: zero padding, or nothing at all.
    if (auto err = in_.Input()) return fail(*err);
    if (in_.avail == 0 && in_.eof) break;
    if (auto err = in_.Peek(2)) return fail(*err);
    if (!StartsMember(in_)) {
      if (auto err = Padding()) return fail(*err);
      break;
    }
  }
  if (out.size > 0 || !out.ends.empty()) Push(out);
  return std::nullopt;
}

void Gunzip::Verify() {
  std::size_t from = 0;
  for (const MemberEnd& end : current_.ends) {
    crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(current_.data.data() + from),
                 static_cast<uInt>(end.at - from));
    length_ += static_cast<std::uint32_t>(end.at - from);
    if (crc_ != end.crc || length_ != end.length) {
      bad_ = Error{crc_ != end.crc ? "incorrect data check" : "incorrect length check"};
      current_.size = end.at;
      return;
    }
    crc_ = crc32(0, Z_NULL, 0);
    length_ = 0;
    from = end.at;
  }
  crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(current_.data.data() + from),
               static_cast<uInt>(current_.size - from));
  length_ += static_cast<std::uint32_t>(current_.size - from);
}

Result<std::span<const char>> Gunzip::Next(std::size_t max) {
  while (pos_ == current_.size) {
    if (bad_) return *bad_;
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
    lock.unlock();
    Verify();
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
