// The inflater: what zlib's deflate wrote at every level and strategy comes
// back whole however the input and the output are cut, the bytes after a
// stream stay unread, and every kind of damage fails as zlib fails on it.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "archive/inflate.h"

namespace {

// The input handed over in pieces of a fixed size.
class Pieces final : public archive::InflateInput {
 public:
  Pieces(const std::string& data, std::size_t piece) : data_(data), piece_(piece) {}
  Status More() override {
    avail = std::min(piece_, data_.size() - at_);
    next = reinterpret_cast<const unsigned char*>(data_.data()) + at_;
    at_ += avail;
    return std::nullopt;
  }
  // What is still unread: the rest of the piece at hand and those after it.
  std::string rest() const {
    return std::string(reinterpret_cast<const char*>(next), avail) + data_.substr(at_);
  }

 private:
  const std::string& data_;
  std::size_t piece_, at_ = 0;
};

struct Inflated {
  std::string out;
  std::string error;  // empty when the stream ended
  std::string rest;   // the input after the stream
};

Inflated Inflate(const std::string& data, std::size_t inPiece, std::size_t outPiece) {
  Inflated r;
  archive::Inflater inflater;
  Pieces in(data, inPiece);
  std::string buf(outPiece, '\0');
  while (!inflater.done()) {
    std::size_t n = 0;
    Status err = inflater.Inflate(in, buf, n);
    r.out.append(buf.data(), n);
    if (err) {
      r.error = err->text();
      return r;
    }
  }
  r.rest = in.rest();
  return r;
}

std::string Compress(const std::string& data, int level, int strategy) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Text, incompressible bytes, a long run, and a block repeated 32 KiB
// later: the farthest a match reaches, across output buffers.
std::string Content() {
  std::mt19937 rng(7);
  std::string text;
  const char* words[] = {"import ", "anchors.fill: parent\n", "width: ", "0", "1", "{", "}\n"};
  while (text.size() < 60000) text += words[rng() % 7];
  std::string noise(40000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  std::string block = noise.substr(0, 300);
  return text + noise + std::string(5000, 'z') + block + noise.substr(300, 32768 - 300) + block;
}

TEST(InflateTest, MakesWhatZlibCompressedHoweverItIsCut) {
  const std::string content = Content();
  struct Strategy {
    const char* name;
    int value;
  };
  const Strategy strategies[] = {{"default", Z_DEFAULT_STRATEGY},
                                 {"filtered", Z_FILTERED},
                                 {"huffman only", Z_HUFFMAN_ONLY},
                                 {"rle", Z_RLE},
                                 {"fixed codes", Z_FIXED}};
  const std::pair<std::size_t, std::size_t> cuts[] = {
      {1 << 20, 1 << 20}, {1, 64 << 10}, {7, 1}, {64 << 10, 269}, {300, 3}};
  for (int level : {0, 1, 6, 9}) {
    for (const Strategy& s : strategies) {
      std::string stream = Compress(content, level, s.value);
      for (auto [inPiece, outPiece] : cuts) {
        SCOPED_TRACE("level " + std::to_string(level) + ", " + s.name + ", input in " +
                     std::to_string(inPiece) + ", output in " + std::to_string(outPiece));
        Inflated r = Inflate(stream, inPiece, outPiece);
        EXPECT_EQ(r.error, "");
        EXPECT_TRUE(r.out == content) << "made " << r.out.size() << " of " << content.size();
        EXPECT_EQ(r.rest, "");
      }
    }
  }
}

TEST(InflateTest, LeavesTheBytesAfterTheStreamUnread) {
  for (const std::string& content : {std::string(), std::string("a"), Content()}) {
    std::string stream = Compress(content, 6, Z_DEFAULT_STRATEGY) + "TRAILER!";
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
      Inflated r = Inflate(stream, piece, 4096);
      EXPECT_EQ(r.error, "");
      EXPECT_EQ(r.out.size(), content.size());
      EXPECT_EQ(r.rest, "TRAILER!") << "pieces of " << piece;
    }
  }
}

// Bits as deflate packs them: fields from the lowest bit up, Huffman codes
// from their first bit.
class Bits {
 public:
  Bits& Put(unsigned value, unsigned n) {
    for (unsigned i = 0; i < n; ++i, ++used_) {
      if (used_ % 8 == 0) out_ += '\0';
      if (value >> i & 1) out_.back() = static_cast<char>(out_.back() | 1 << used_ % 8);
    }
    return *this;
  }
  Bits& Code(unsigned code, unsigned n) {
    for (unsigned i = n; i-- > 0;) Put(code >> i & 1, 1);
    return *this;
  }
  // A symbol of the fixed literal/length code.
  Bits& Fixed(unsigned sym) {
    if (sym < 144) return Code(0x30 + sym, 8);
    if (sym < 256) return Code(0x190 + sym - 144, 9);
    if (sym < 280) return Code(sym - 256, 7);
    return Code(0xC0 + sym - 280, 8);
  }
  // A dynamic block's head: the counts, and the code lengths' own lengths
  // in their order (16, 17, 18, 0, 8, 7, ...).
  Bits& Dynamic(unsigned nlit, unsigned ndist, std::vector<unsigned> lenLengths) {
    Put(1, 1)
        .Put(2, 2)
        .Put(nlit - 257, 5)
        .Put(ndist - 1, 5)
        .Put(static_cast<unsigned>(lenLengths.size()) - 4, 4);
    for (unsigned l : lenLengths) Put(l, 3);
    return *this;
  }
  std::string bytes() const { return out_; }

 private:
  std::string out_;
  unsigned used_ = 0;
};

// zlib's verdict on data: its text, or "" once the stream ends; what it
// made before either.
std::pair<std::string, std::string> Zlib(const std::string& data) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -MAX_WBITS), Z_OK);
  std::string out(1 << 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  std::string text = rc == Z_STREAM_END ? ""
                     : zs.msg           ? zs.msg
                                        : "unexpected end of the compressed data";
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return {text, out};
}

TEST(InflateTest, FailsWhereZlibFailsWithItsWords) {
  std::string fixed = Bits().Put(1, 1).Put(1, 2).bytes();
  struct Case {
    const char* what;
    std::string data;
    std::string error;
  };
  // Bytes after a bad symbol, so that the fast path meets it too.
  const std::string after(32, '\0');
  // The code lengths' code of the dynamic blocks below: 0 as "0", 1 as
  // "10", 2 as "11" (18 lengths given, up to that of 1).
  const std::vector<unsigned> zeroOneTwo = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
  auto lengths = [&](Bits& b, const std::vector<unsigned>& ls) -> Bits& {
    for (unsigned l : ls) l == 0 ? b.Code(0, 1) : b.Code(l == 1 ? 2 : 3, 2);
    return b;
  };
  std::vector<unsigned> twoLiterals(258, 0);  // 'a' and end of block, a bit each
  twoLiterals['a'] = twoLiterals[256] = 1;
  Bits farDistance = Bits().Put(1, 1).Put(1, 2);
  Bits badDistance = Bits().Put(1, 1).Put(1, 2);
  Bits badLength = Bits().Put(1, 1).Put(1, 2);
  Bits noEnd = Bits().Dynamic(257, 1, zeroOneTwo);
  Bits overfull = Bits().Dynamic(257, 1, zeroOneTwo);
  Bits badDistances = Bits().Dynamic(257, 1, zeroOneTwo);
  std::vector<unsigned> allOnes(258, 1);
  std::vector<unsigned> distTwo = twoLiterals;
  distTwo[257] = 2;  // one distance code of two bits: incomplete
  const Case cases[] = {
      {"empty input", "", "unexpected end of the compressed data"},
      {"cut inside a fixed block", fixed, "unexpected end of the compressed data"},
      {"block type 3", Bits().Put(1, 1).Put(3, 2).bytes(), "invalid block type"},
      {"stored lengths that disagree",
       Bits().Put(1, 1).Put(0, 2).Put(0, 5).Put(5, 16).Put(5, 16).bytes(),
       "invalid stored block lengths"},
      {"stored block cut short",
       Bits().Put(1, 1).Put(0, 2).Put(0, 5).Put(5, 16).Put(~5u & 0xFFFF, 16).bytes() + "ab",
       "unexpected end of the compressed data"},
      {"287 literal/length codes", Bits().Dynamic(287, 1, {0, 0, 0, 0}).bytes(),
       "too many length or distance symbols"},
      {"31 distance codes", Bits().Dynamic(257, 31, {0, 0, 0, 0}).bytes(),
       "too many length or distance symbols"},
      {"code lengths' code over-subscribed", Bits().Dynamic(257, 1, {1, 1, 1, 0}).bytes(),
       "invalid code lengths set"},
      {"a repeat with nothing before it",
       Bits().Dynamic(257, 1, {1, 0, 0, 1}).Code(1, 1).Put(0, 2).bytes(),
       "invalid bit length repeat"},
      {"no end-of-block code", lengths(noEnd, std::vector<unsigned>(258, 0)).bytes(),
       "invalid code -- missing end-of-block"},
      {"literal/length code over-subscribed", lengths(overfull, allOnes).bytes(),
       "invalid literal/lengths set"},
      {"distance code incomplete", lengths(badDistances, distTwo).bytes(), "invalid distances set"},
      {"literal/length code 286", badLength.Fixed('a').Fixed(286).bytes() + after,
       "invalid literal/length code"},
      {"distance code 30", badDistance.Fixed('a').Fixed(257).Code(30, 5).bytes() + after,
       "invalid distance code"},
      {"a match before the start", farDistance.Fixed('a').Fixed(257).Code(1, 5).bytes() + after,
       "invalid distance too far back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [zlibText, zlibOut] = Zlib(c.data);
    ASSERT_EQ(zlibText, c.error) << "the case is not what zlib makes of it";
    for (std::size_t piece : {std::size_t{1}, std::size_t{1} << 20}) {
      Inflated r = Inflate(c.data, piece, 300);
      EXPECT_EQ(r.error, c.error);
      EXPECT_EQ(r.out, zlibOut) << "what was made before the failure";
    }
  }
}

}  // namespace
