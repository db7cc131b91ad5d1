#include "archive/inflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace archive {

static_assert(std::endian::native == std::endian::little, "the bit buffer is filled in LE order");

namespace {

constexpr std::size_t kWindow = 32768;
constexpr unsigned kMaxBits = 15;
constexpr unsigned kLitRoot = 11, kDistRoot = 8, kLenRoot = 7;
// Table sizes: the root table and every subtable a complete code of that
// many symbols can need (for 288 and 32 symbols of at most 15 bits).
constexpr std::size_t kLitEnough = 2342, kDistEnough = 402, kLenEnough = 1 << kLenRoot;
// The fast loop's room: two literals, then a match of 258 bytes copied in
// words of 8.
constexpr std::size_t kFastOut = 2 + 264;

// A table entry: bits 16-31 the value (a literal, a base length or
// distance, a subtable's offset), bits 12-15 the kind, bits 8-11 the extra
// bits that follow the code, bits 0-7 the code's length (past the root for
// a subtable's entries; a subtable pointer's own is its index width).
constexpr std::uint32_t kLiteral = 1u << 15, kSub = 1u << 14, kEnd = 1u << 13, kBad = 1u << 12;

constexpr std::uint32_t Entry(std::uint32_t value, std::uint32_t kind, std::uint32_t extra = 0) {
  return value << 16 | kind | extra << 8;
}

constexpr std::uint64_t Mask(unsigned n) { return (std::uint64_t{1} << n) - 1; }

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                     4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                     9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the code lengths' own lengths.
constexpr std::array<std::uint8_t, 19> kLenOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                    11, 4,  12, 3, 13, 2, 14, 1, 15};

std::uint32_t LitEntry(unsigned sym) {
  if (sym < 256) return Entry(sym, kLiteral);
  if (sym == 256) return Entry(0, kEnd);
  if (sym < 286) return Entry(kLengthBase[sym - 257], 0, kLengthExtra[sym - 257]);
  return Entry(0, kBad);
}

std::uint32_t DistEntry(unsigned sym) {
  if (sym < 30) return Entry(kDistBase[sym], 0, kDistExtra[sym]);
  return Entry(0, kBad);
}

std::uint32_t LenEntry(unsigned sym) { return Entry(sym, 0); }

unsigned Reverse(unsigned code, unsigned bits) {
  unsigned out = 0;
  for (unsigned i = 0; i < bits; ++i, code >>= 1) out = out << 1 | (code & 1);
  return out;
}

// Fills table (capacity entries) for the canonical code of lengths[0, n).
// False for lengths that make no code: over-subscribed, or incomplete where
// zlib refuses it (anything but a single code of one bit, and any code of
// the code lengths). No code at all gives a table of bad entries.
bool Build(std::uint32_t* table, std::size_t capacity, unsigned root, const std::uint8_t* lengths,
           unsigned n, std::uint32_t (*entry)(unsigned), bool completeOnly) {
  std::array<unsigned, kMaxBits + 1> count{};
  for (unsigned i = 0; i < n; ++i) ++count[lengths[i]];
  count[0] = 0;
  unsigned max = kMaxBits;
  while (max > 0 && count[max] == 0) --max;
  int left = 1;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    left = (left << 1) - static_cast<int>(count[len]);
    if (left < 0) return false;
  }
  if (left > 0 && max != 0 && (completeOnly || max != 1)) return false;
  if (max == 0 && completeOnly) return false;
  if (left > 0) std::fill(table, table + (std::size_t{1} << root), Entry(0, kBad) | 1);

  std::array<unsigned, kMaxBits + 2> offset{};
  for (unsigned len = 1; len <= kMaxBits; ++len) offset[len + 1] = offset[len] + count[len];
  std::array<std::uint16_t, 288> sorted{};
  for (unsigned sym = 0; sym < n; ++sym) {
    if (lengths[sym]) sorted[offset[lengths[sym]]++] = static_cast<std::uint16_t>(sym);
  }

  const unsigned rootMask = (1u << root) - 1;
  std::size_t next = std::size_t{1} << root;  // the first free subtable entry
  unsigned prefix = ~0u, sub = 0, subBits = 0;
  unsigned code = 0, at = 0;
  std::array<unsigned, kMaxBits + 1> rest = count;  // codes of each length not yet placed
  for (unsigned len = 1; len <= max; ++len, code <<= 1) {
    for (unsigned k = 0; k < count[len]; ++k, ++code) {
      unsigned sym = sorted[at++];
      unsigned rev = Reverse(code, len);
      if (len <= root) {
        std::uint32_t e = entry(sym) | len;
        for (unsigned i = rev; i <= rootMask; i += 1u << len) table[i] = e;
      } else {
        if ((rev & rootMask) != prefix) {
          // A new subtable, wide enough for every code that shares the prefix.
          prefix = rev & rootMask;
          subBits = len - root;
          for (int room = 1 << subBits; subBits + root < max;) {
            room -= static_cast<int>(rest[subBits + root]);
            if (room <= 0) break;
            ++subBits;
            room <<= 1;
          }
          if (next + (std::size_t{1} << subBits) > capacity) return false;
          sub = static_cast<unsigned>(next);
          table[prefix] = Entry(sub, kSub) | subBits;
          next += std::size_t{1} << subBits;
        }
        std::uint32_t e = entry(sym) | (len - root);
        for (unsigned i = rev >> root; i < (1u << subBits); i += 1u << (len - root)) {
          table[sub + i] = e;
        }
      }
      --rest[len];
    }
  }
  return true;
}

struct FixedTables {
  std::array<std::uint32_t, kLitEnough> lit{};
  std::array<std::uint32_t, kDistEnough> dist{};
  FixedTables() {
    std::array<std::uint8_t, 288> lengths{};
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.end(), 8);
    Build(lit.data(), lit.size(), kLitRoot, lengths.data(), 288, LitEntry, false);
    lengths.fill(5);
    Build(dist.data(), dist.size(), kDistRoot, lengths.data(), 32, DistEntry, false);
  }
};

const FixedTables& Fixed() {
  static const FixedTables tables;
  return tables;
}

}  // namespace

struct Inflater::State {
  enum class Step { header, stored, codes, done, failed };
  Step step = Step::header;
  bool last = false;
  std::uint64_t bits = 0;  // the next bits of the input, lowest first; none above count
  unsigned count = 0;
  std::size_t stored = 0;  // bytes of a stored block still to copy
  unsigned matchLeft = 0;  // of a match cut short by the end of the output
  unsigned matchDistance = 0;
  std::size_t history = 0;   // bytes of window that hold output (at most kWindow)
  std::size_t windowAt = 0;  // where the window's next byte goes
  const std::uint32_t* lit = nullptr;
  const std::uint32_t* dist = nullptr;
  Error failure{};
  std::array<std::uint32_t, kLitEnough> litTable{};
  std::array<std::uint32_t, kDistEnough> distTable{};
  std::array<char, kWindow> window{};  // the output before this call's, a ring

  Status Run(InflateInput& in, char* begin, char*& out, char* end);
  Status Fail(std::string text) {
    step = Step::failed;
    failure = Error{std::move(text)};
    return failure;
  }

  // More input when none waits; the end of it fails the stream.
  Status Refill(InflateInput& in);
  // The careful path, one byte of input at a time and only when needed, so
  // that the bits held never include a whole byte of an earlier input.
  Status Pull(InflateInput& in);
  Status Need(InflateInput& in, unsigned n);
  std::uint32_t Take(unsigned n) {
    auto v = static_cast<std::uint32_t>(bits & Mask(n));
    bits >>= n;
    count -= n;
    return v;
  }
  Result<std::uint32_t> Decode(InflateInput& in, const std::uint32_t* table, unsigned root);
  Status Header(InflateInput& in);
  Status Tables(InflateInput& in);
  Status Symbol(InflateInput& in, char* begin, char*& out);
  void CopyMatch(char* begin, char*& out, char* end);
  void Fast(InflateInput& in, char* begin, char*& out, char* end, Status& err);
  void Remember(const char* begin, std::size_t n);
};

Status Inflater::State::Refill(InflateInput& in) {
  if (in.avail > 0) return std::nullopt;
  if (auto err = in.More()) return Fail(err->text());
  if (in.avail == 0) return Fail("unexpected end of the compressed data");
  return std::nullopt;
}

Status Inflater::State::Pull(InflateInput& in) {
  if (auto err = Refill(in)) return err;
  bits |= std::uint64_t{*in.next++} << count;
  count += 8;
  --in.avail;
  return std::nullopt;
}

Status Inflater::State::Need(InflateInput& in, unsigned n) {
  while (count < n) {
    if (auto err = Pull(in)) return err;
  }
  return std::nullopt;
}

// The entry of the next code, its bits dropped: looked up with the bits at
// hand (those missing read as zeros), more pulled only when the code found
// is longer than what is held.
Result<std::uint32_t> Inflater::State::Decode(InflateInput& in, const std::uint32_t* table,
                                              unsigned root) {
  for (;;) {
    std::uint32_t e = table[bits & Mask(root)];
    unsigned used = 0;
    if (e & kSub) {
      used = root;
      e = table[(e >> 16) + ((bits >> root) & Mask(e & 0xFF))];
    }
    used += e & 0xFF;
    if (used <= count) {
      Take(used);
      return e;
    }
    if (auto err = Pull(in)) return *err;
  }
}

Status Inflater::State::Header(InflateInput& in) {
  if (last) {
    // What is left of the last byte is padding.
    Take(count & 7);
    step = Step::done;
    return std::nullopt;
  }
  if (auto err = Need(in, 3)) return err;
  last = Take(1);
  switch (Take(2)) {
    case 0: {
      Take(count & 7);
      if (auto err = Need(in, 32)) return err;
      std::uint32_t length = Take(16), check = Take(16);
      if (length != (~check & 0xFFFF)) return Fail("invalid stored block lengths");
      stored = length;
      step = Step::stored;
      return std::nullopt;
    }
    case 1:
      lit = Fixed().lit.data();
      dist = Fixed().dist.data();
      step = Step::codes;
      return std::nullopt;
    case 2:
      if (auto err = Tables(in)) return err;
      step = Step::codes;
      return std::nullopt;
    default:
      return Fail("invalid block type");
  }
}

// A dynamic block's codes: the code lengths' code, then the lengths of both.
Status Inflater::State::Tables(InflateInput& in) {
  if (auto err = Need(in, 14)) return err;
  unsigned nlit = Take(5) + 257, ndist = Take(5) + 1, nlen = Take(4) + 4;
  if (nlit > 286 || ndist > 30) return Fail("too many length or distance symbols");
  std::array<std::uint8_t, 19> lenLengths{};
  for (unsigned i = 0; i < nlen; ++i) {
    if (auto err = Need(in, 3)) return err;
    lenLengths[kLenOrder[i]] = static_cast<std::uint8_t>(Take(3));
  }
  std::array<std::uint32_t, kLenEnough> lenTable{};
  if (!Build(lenTable.data(), lenTable.size(), kLenRoot, lenLengths.data(), 19, LenEntry, true)) {
    return Fail("invalid code lengths set");
  }
  std::array<std::uint8_t, 286 + 30> lengths{};
  for (unsigned have = 0; have < nlit + ndist;) {
    auto e = Decode(in, lenTable.data(), kLenRoot);
    if (!e) return e.error();
    unsigned sym = *e >> 16;
    if (sym < 16) {
      lengths[have++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    unsigned repeat = 0;
    std::uint8_t value = 0;
    if (sym == 16) {
      if (have == 0) return Fail("invalid bit length repeat");
      if (auto err = Need(in, 2)) return err;
      value = lengths[have - 1];
      repeat = 3 + Take(2);
    } else if (sym == 17) {
      if (auto err = Need(in, 3)) return err;
      repeat = 3 + Take(3);
    } else {
      if (auto err = Need(in, 7)) return err;
      repeat = 11 + Take(7);
    }
    if (have + repeat > nlit + ndist) return Fail("invalid bit length repeat");
    std::fill_n(lengths.begin() + have, repeat, value);
    have += repeat;
  }
  if (lengths[256] == 0) return Fail("invalid code -- missing end-of-block");
  if (!Build(litTable.data(), litTable.size(), kLitRoot, lengths.data(), nlit, LitEntry, false)) {
    return Fail("invalid literal/lengths set");
  }
  if (!Build(distTable.data(), distTable.size(), kDistRoot, lengths.data() + nlit, ndist, DistEntry,
             false)) {
    return Fail("invalid distances set");
  }
  lit = litTable.data();
  dist = distTable.data();
  return std::nullopt;
}

// Copies what fits of the pending match; its bytes come from the window
// where they lie before this call's output.
void Inflater::State::CopyMatch(char* begin, char*& out, char* end) {
  for (; matchLeft > 0 && out < end; --matchLeft, ++out) {
    auto back = static_cast<std::size_t>(out - begin);
    *out = matchDistance <= back ? out[-static_cast<std::ptrdiff_t>(matchDistance)]
                                 : window[(windowAt + kWindow - (matchDistance - back)) % kWindow];
  }
}

// One literal, length or end of block, on the careful path.
Status Inflater::State::Symbol(InflateInput& in, char* begin, char*& out) {
  auto e = Decode(in, lit, kLitRoot);
  if (!e) return e.error();
  if (*e & kLiteral) {
    *out++ = static_cast<char>(*e >> 16);
    return std::nullopt;
  }
  if (*e & kEnd) {
    step = Step::header;
    return std::nullopt;
  }
  if (*e & kBad) return Fail("invalid literal/length code");
  unsigned extra = (*e >> 8) & 0xF;
  if (auto err = Need(in, extra)) return err;
  unsigned length = (*e >> 16) + Take(extra);
  auto d = Decode(in, dist, kDistRoot);
  if (!d) return d.error();
  if (*d & kBad) return Fail("invalid distance code");
  extra = (*d >> 8) & 0xF;
  if (auto err = Need(in, extra)) return err;
  unsigned distance = (*d >> 16) + Take(extra);
  if (distance > history + static_cast<std::size_t>(out - begin)) {
    return Fail("invalid distance too far back");
  }
  matchLeft = length;
  matchDistance = distance;
  return std::nullopt;
}

// The fast path, while the input holds 8 bytes and the output room for a
// whole match: one refill of the bit buffer per symbol (at least 56 bits
// then, and a length with its distance takes at most 48).
void Inflater::State::Fast(InflateInput& in, char* begin, char*& out, char* end, Status& err) {
  const unsigned char* ip = in.next;
  const unsigned char* const ipEnd = in.next + in.avail;
  std::uint64_t bb = bits;
  unsigned bc = count;
  char* o = out;
  const std::uint32_t* const lt = lit;
  const std::uint32_t* const dt = dist;
  auto refill = [&] {
    std::uint64_t word;
    std::memcpy(&word, ip, 8);
    bb |= word << bc;
    ip += (63 - bc) >> 3;
    bc |= 56;
  };
  auto drop = [&](unsigned n) {
    bb >>= n;
    bc -= n;
  };
  while (ipEnd - ip >= 16 && end - o >= static_cast<std::ptrdiff_t>(kFastOut)) {
    refill();
    std::uint32_t e = lt[bb & Mask(kLitRoot)];
    if (e & kLiteral) {
      // Up to three literals on one refill: each takes at most 15 bits.
      drop(e & 0xFF);
      *o++ = static_cast<char>(e >> 16);
      e = lt[bb & Mask(kLitRoot)];
      if (e & kLiteral) {
        drop(e & 0xFF);
        *o++ = static_cast<char>(e >> 16);
        e = lt[bb & Mask(kLitRoot)];
        if (e & kLiteral) {
          drop(e & 0xFF);
          *o++ = static_cast<char>(e >> 16);
          continue;
        }
      }
      refill();  // the bits of e stay where they are
    }
    if (e & kSub) {
      drop(kLitRoot);
      e = lt[(e >> 16) + (bb & Mask(e & 0xFF))];
    }
    drop(e & 0xFF);
    if (e & kLiteral) {
      *o++ = static_cast<char>(e >> 16);
      continue;
    }
    if (e & (kEnd | kBad)) {
      if (e & kBad) {
        err = Fail("invalid literal/length code");
      } else {
        step = Step::header;
      }
      break;
    }
    unsigned extra = (e >> 8) & 0xF;
    unsigned length = (e >> 16) + static_cast<unsigned>(bb & Mask(extra));
    drop(extra);
    e = dt[bb & Mask(kDistRoot)];
    if (e & kSub) {
      drop(kDistRoot);
      e = dt[(e >> 16) + (bb & Mask(e & 0xFF))];
    }
    drop(e & 0xFF);
    if (e & kBad) {
      err = Fail("invalid distance code");
      break;
    }
    extra = (e >> 8) & 0xF;
    unsigned distance = (e >> 16) + static_cast<unsigned>(bb & Mask(extra));
    drop(extra);
    auto back = static_cast<std::size_t>(o - begin);
    if (distance > back) {
      if (distance > history + back) {
        err = Fail("invalid distance too far back");
        break;
      }
      matchLeft = length;
      matchDistance = distance;
      char* at = o;  // o's own address, taken, would keep it out of a register
      CopyMatch(begin, at, end);
      o = at;
      continue;
    }
    const char* from = o - distance;
    char* to = o;
    o += length;
    if (distance >= 8) {
      do {
        std::memcpy(to, from, 8);
        to += 8;
        from += 8;
      } while (to < o);
    } else if (distance == 1) {
      std::memset(to, *from, length);
    } else {
      // Each word read holds distance good bytes at its front: step by those.
      do {
        std::uint64_t word;
        std::memcpy(&word, from, 8);
        std::memcpy(to, &word, 8);
        to += distance;
        from += distance;
      } while (to < o);
    }
  }
  // The whole bytes held go back to the input.
  ip -= bc >> 3;
  bc &= 7;
  bits = bb & Mask(bc);
  count = bc;
  in.avail -= static_cast<std::size_t>(ip - in.next);
  in.next = ip;
  out = o;
}

Status Inflater::State::Run(InflateInput& in, char* begin, char*& out, char* end) {
  for (;;) {
    switch (step) {
      case Step::done:
        return std::nullopt;
      case Step::failed:
        return failure;
      case Step::header:
        if (auto err = Header(in)) return err;
        break;
      case Step::stored:
        while (stored > 0) {
          if (out == end) return std::nullopt;
          if (auto err = Refill(in)) return err;
          std::size_t n = std::min({stored, static_cast<std::size_t>(end - out), in.avail});
          std::memcpy(out, in.next, n);
          out += n;
          in.next += n;
          in.avail -= n;
          stored -= n;
        }
        step = Step::header;
        break;
      case Step::codes: {
        CopyMatch(begin, out, end);
        if (out == end) return std::nullopt;
        Status err;
        Fast(in, begin, out, end, err);
        if (err) return err;
        if (step != Step::codes || out == end) break;
        if (auto failed = Symbol(in, begin, out)) return failed;
        break;
      }
    }
  }
}

void Inflater::State::Remember(const char* begin, std::size_t n) {
  if (n >= kWindow) {
    std::memcpy(window.data(), begin + n - kWindow, kWindow);
    windowAt = 0;
  } else {
    std::size_t first = std::min(n, kWindow - windowAt);
    std::memcpy(window.data() + windowAt, begin, first);
    std::memcpy(window.data(), begin + first, n - first);
    windowAt = (windowAt + n) % kWindow;
  }
  history = std::min(history + n, kWindow);
}

Inflater::Inflater() : s_(std::make_unique<State>()) {}
Inflater::~Inflater() = default;

void Inflater::Reset() {
  auto& s = *s_;
  s.step = State::Step::header;
  s.last = false;
  s.bits = 0;
  s.count = 0;
  s.stored = 0;
  s.matchLeft = 0;
  s.history = 0;
  s.windowAt = 0;
}

bool Inflater::done() const { return s_->step == State::Step::done; }

Status Inflater::Inflate(InflateInput& in, std::span<char> out, std::size_t& produced) {
  char* o = out.data();
  Status err = s_->Run(in, out.data(), o, out.data() + out.size());
  produced = static_cast<std::size_t>(o - out.data());
  s_->Remember(out.data(), produced);
  return err;
}

}  // namespace archive
