/*
 * Reads P-256 keys out of PEM text. Blocks splits the text into labelled blocks, and Decode turns
 * a block's base64 body into DER held in a Secret. The DER is then checked against the
 * SubjectPublicKeyInfo, SEC1 or PKCS#8 layout. The private parsers walk each element with the Der
 * reader, while the public parser compares the input with a re-encoding of the point it took out.
 * The file text and the decoded DER live in Secrets, which are wiped when they leave scope, and
 * ReadKey ties file reading to a chosen parser.
 */
#include "platform/keys.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/fs.h"

namespace platform {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint8_t kOidEcPublicKey[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
constexpr std::uint8_t kOidP256[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
// ReadKeyFile refuses a file that fills this buffer, so a file of exactly this size is refused
// too.
constexpr std::size_t kMaxKeyFile = 64 * 1024;

constexpr const char* kDamaged = "its DER encoding is damaged or truncated";
constexpr const char* kNotP256 = "not a key on the named curve P-256 (prime256v1)";

// Bytes that are wiped when they go: a private key file, read or decoded.
class Secret {
 public:
  // All capacity bytes are allocated up front; size_ starts at 0, so bytes() is empty until resize
  // or push.
  explicit Secret(std::size_t capacity) : bytes_(capacity) {}
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  // Wipe is given the whole buffer, not only the size_ bytes in use.
  ~Secret() { Wipe(bytes_); }

  // The full capacity, for a reader to fill before resize records how much it wrote.
  std::span<std::uint8_t> room() { return bytes_; }
  void resize(std::size_t n) { size_ = n; }
  // Writes at size_, so callers must size the Secret to hold every push. DecodeBase64 emits fewer
  // bytes than its input has characters, and its callers size out to the body.
  void push(std::uint8_t b) { bytes_[size_++] = b; }
  Bytes bytes() const { return Bytes(bytes_.data(), size_); }
  std::string_view text() const { return {reinterpret_cast<const char*>(bytes_.data()), size_}; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t size_ = 0;
};

// std::equal with four iterators returns false on a length mismatch rather than reading past b.
bool Equal(Bytes a, Bytes b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// A DER reader: one element at a time off the front.
struct Der {
  Bytes rest;

  bool Peek(std::uint8_t tag) const { return !rest.empty() && rest[0] == tag; }

  // The contents of the next element when its tag is tag. Definite, minimal
  // lengths only, of at most two bytes (no key comes near 64 KiB).
  bool Take(std::uint8_t tag, Bytes& value) {
    if (rest.size() < 2 || rest[0] != tag) return false;
    std::size_t len = rest[1], head = 2;
    // In the long form, 0x80 plus a count of 1 or 2 gives that many big-endian length bytes. For
    // example, 30 81 90 is a 144-byte SEQUENCE after a 3-byte head. A long form that a shorter
    // form could express, such as 81 7f or 82 00 ff, is refused.
    if (len & 0x80) {
      std::size_t n = len & 0x7f;
      if (n == 0 || n > 2 || rest.size() < 2 + n) return false;
      len = 0;
      for (std::size_t i = 0; i < n; ++i) len = len << 8 | rest[2 + i];
      if (len < 0x80 || (n == 2 && len < 0x100)) return false;
      head += n;
    }
    // head is at most rest.size() here, so the subtraction cannot wrap.
    if (rest.size() - head < len) return false;
    value = rest.subspan(head, len);
    // rest changes only on success. On failure it is left as it was, so a caller can try another
    // tag.
    rest = rest.subspan(head + len);
    return true;
  }
};

// The uncompressed point of a BIT STRING's contents (no unused bits, 0x04,
// X, Y).
bool TakePoint(Bytes bits, PublicKey& out) {
  // The BIT STRING must be a zero unused-bits byte, the 0x04 marker, then exactly out.size()
  // bytes. Compressed points and any other length fail.
  if (bits.size() != 2 + out.size() || bits[0] != 0 || bits[1] != 0x04) return false;
  std::copy(bits.begin() + 2, bits.end(), out.begin());
  return true;
}

// SEC1 ECPrivateKey: version 1, d, [0] the curve, [1] the public point. In a
// PKCS#8 wrapper the curve is named outside (curveKnown).
std::optional<std::string> ParseSec1(Bytes der, bool curveKnown, PrivateKey& out) {
  Der outer{der};
  Bytes seq, version, d, params, pub, bits, oid;
  // The SEQUENCE must be the whole input; trailing bytes count as damage.
  if (!outer.Take(0x30, seq) || !outer.rest.empty()) return kDamaged;
  Der in{seq};
  if (!in.Take(0x02, version) || version.size() != 1 || version[0] != 1) return kDamaged;
  if (!in.Take(0x04, d) || d.empty()) return kDamaged;
  // [0] is optional. Without it the curve must have been named by a PKCS#8 wrapper, or the key is
  // refused.
  if (in.Take(0xa0, params)) {
    Der curve{params};
    if (!curve.Take(0x06, oid) || !curve.rest.empty() || !Equal(oid, kOidP256)) return kNotP256;
  } else if (!curveKnown) {
    return "the key names no curve";
  }
  // d may be shorter than out.d, when leading zero bytes were dropped, but never longer.
  if (d.size() > out.d.size()) return kDamaged;
  // The public point [1] is required because it is not computed here, and it must be the last
  // element.
  if (in.rest.empty()) return "the key holds no public point";
  if (!in.Take(0xa1, pub) || !in.rest.empty()) return kDamaged;
  Der point{pub};
  if (!point.Take(0x03, bits) || !point.rest.empty()) return kDamaged;
  if (!TakePoint(bits, out.point)) return "its public point is not an uncompressed P-256 point";
  // out.d is cleared, then d is copied right-aligned. A d one byte shorter than out.d therefore
  // leaves out.d[0] zero and keeps the big-endian value.
  std::fill(out.d.begin(), out.d.end(), 0);
  std::copy(d.begin(), d.end(), out.d.end() - static_cast<std::ptrdiff_t>(d.size()));
  return std::nullopt;
}

// PKCS#8 PrivateKeyInfo: version, { id-ecPublicKey, the curve }, the SEC1 key
// in an OCTET STRING, then optional attributes [0] and public key [1].
std::optional<std::string> ParsePkcs8(Bytes der, PrivateKey& out) {
  Der outer{der};
  Bytes seq, version, algorithm, oid, curve, key, extra;
  if (!outer.Take(0x30, seq) || !outer.rest.empty()) return kDamaged;
  Der in{seq};
  // Versions 0 and 1 are accepted here, while the inner SEC1 key must be version 1.
  if (!in.Take(0x02, version) || version.size() != 1 || version[0] > 1) return kDamaged;
  if (!in.Take(0x30, algorithm)) return kDamaged;
  Der alg{algorithm};
  if (!alg.Take(0x06, oid)) return kDamaged;
  if (!Equal(oid, kOidEcPublicKey)) return "not an EC key";
  // The curve parameter must be exactly kOidP256 with nothing after it.
  if (!alg.Take(0x06, curve) || !alg.rest.empty() || !Equal(curve, kOidP256)) return kNotP256;
  if (!in.Take(0x04, key)) return kDamaged;
  (void)in.Take(0xa0, extra);
  (void)in.Take(0x81, extra);
  // The optional attributes [0] and public key [1] are skipped when present, in that order;
  // anything left after them is damage.
  if (!in.rest.empty()) return kDamaged;
  // The curve was named above, so the inner key may omit [0].
  return ParseSec1(key, true, out);
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The bytes of a PEM block's body into out, which has room for them.
bool DecodeBase64(std::string_view body, Secret& out) {
  // A byte is emitted each time 8 or more bits have gathered. For example, "TW" gives 19 then 22:
  // acc is 1238 with 12 bits, so 1238 >> 4 = 0x4d is pushed and 4 bits wait.
  std::uint32_t acc = 0;
  int bits = 0;
  bool padded = false;
  for (char c : body) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      padded = true;
      continue;
    }
    int v = Base64Value(c);
    // Whitespace anywhere is skipped, including the line breaks of a PEM body. A character outside
    // the alphabet, or any character after '=', fails.
    if (v < 0 || padded) return false;
    // At most 13 bits are pending after a shift, so keeping the low 24 bits loses none.
    acc = (acc << 6 | static_cast<std::uint32_t>(v)) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  // Clears the leftover decoded bits before returning.
  acc = 0;
  return true;
}

struct Block {
  std::string_view label, body;
  bool whole = true;  // its END line is there
};

// The PEM blocks of text, in order.
std::vector<Block> Blocks(std::string_view text) {
  std::vector<Block> blocks;
  constexpr std::string_view kBegin = "-----BEGIN ", kDashes = "-----";
  // Each block runs from its BEGIN line to the END line with the same label. The next search
  // starts after that END line, so text between blocks is ignored.
  for (std::size_t at = text.find(kBegin); at != std::string_view::npos;
       at = text.find(kBegin, at)) {
    std::size_t labelAt = at + kBegin.size();
    std::size_t labelEnd = text.find(kDashes, labelAt);
    // A BEGIN with no closing dashes ends the scan.
    if (labelEnd == std::string_view::npos) break;
    Block block{text.substr(labelAt, labelEnd - labelAt), {}};
    std::string end = "-----END " + std::string(block.label) + "-----";
    std::size_t bodyAt = labelEnd + kDashes.size();
    std::size_t endAt = text.find(end, bodyAt);
    // A block without its END line is kept with whole false and the rest of the text as its body,
    // and scanning stops. Decode then reports it.
    block.whole = endAt != std::string_view::npos;
    block.body = text.substr(bodyAt, block.whole ? endAt - bodyAt : std::string_view::npos);
    blocks.push_back(block);
    if (!block.whole) break;
    at = endAt + end.size();
  }
  return blocks;
}

// The body of block, decoded into out; the reason when it cannot be.
std::optional<std::string> Decode(const Block& block, Secret& out) {
  if (!block.whole) return "the PEM block has no END line";
  // "Proc-Type:" is the header of a legacy encrypted PEM block. It is refused before decoding so
  // that the reason names encryption.
  if (block.body.find("Proc-Type:") != std::string_view::npos) {
    return "an encrypted key: give it unencrypted";
  }
  if (!DecodeBase64(block.body, out)) return "the PEM block is not base64";
  return std::nullopt;
}

// Matches "PRIVATE KEY", "EC PRIVATE KEY" and "ENCRYPTED PRIVATE KEY" alike.
bool IsPrivateLabel(std::string_view label) { return label.ends_with("PRIVATE KEY"); }

// The file's bytes into out, which is wiped after.
Status ReadKeyFile(const std::string& path, Secret& out) {
  auto file = OpenRead(path);
  if (!file) return file.error();
  auto room = out.room();
  // One read from offset 0 into the whole capacity. A read that fills it means the file may be
  // larger, so the file is refused rather than parsed truncated.
  auto n = file->ReadAt(std::span(reinterpret_cast<char*>(room.data()), room.size()), 0);
  if (!n) return n.error();
  if (*n == room.size()) return PathError("read", path, "too big for a key file");
  // Only after this does text() cover the bytes read.
  out.resize(*n);
  return std::nullopt;
}

}  // namespace

Result<PublicKey> ParsePublicKeyPem(std::string_view pem) {
  for (const Block& block : Blocks(pem)) {
    // EC PARAMETERS blocks are skipped. The first other block decides the result, so a PUBLIC KEY
    // that comes after an unrelated block is never reached.
    if (block.label == "EC PARAMETERS") continue;
    if (IsPrivateLabel(block.label)) {
      return Error{"a private key, not a public one: give its public key (openssl ec -pubout)"};
    }
    if (block.label != "PUBLIC KEY") break;
    // The base64 body has more characters than the bytes it decodes to, so this is enough room.
    Secret der(block.body.size());
    if (auto why = Decode(block, der)) return Error{*why};
    PublicKey key;
    auto bytes = der.bytes();
    // The DER must equal EncodePublicKey's output byte for byte. The lengths are compared here,
    // the last key.size() bytes are taken as the point, and the re-encoding is compared with the
    // whole input, which checks every header byte.
    if (bytes.size() != EncodePublicKey(key).size()) {
      return Error{"not an uncompressed ECDSA P-256 public key"};
    }
    std::copy(bytes.end() - static_cast<std::ptrdiff_t>(key.size()), bytes.end(), key.begin());
    if (!Equal(EncodePublicKey(key), bytes)) {
      return Error{"not an uncompressed ECDSA P-256 public key"};
    }
    return key;
  }
  return Error{"no PUBLIC KEY block"};
}

Result<PrivateKey> ParsePrivateKeyPem(std::string_view pem) {
  for (const Block& block : Blocks(pem)) {
    if (block.label == "EC PARAMETERS") continue;
    if (block.label == "PUBLIC KEY") return Error{"a public key, not a private one"};
    if (block.label == "ENCRYPTED PRIVATE KEY") {
      return Error{"an encrypted key: give it unencrypted"};
    }
    if (block.label != "EC PRIVATE KEY" && block.label != "PRIVATE KEY") {
      return Error{"a \"" + std::string(block.label) + "\" block, not an EC private key"};
    }
    Secret der(block.body.size());
    if (auto why = Decode(block, der)) return Error{*why};
    PrivateKey key;
    // "PRIVATE KEY" is PKCS#8 and names the curve itself; "EC PRIVATE KEY" is bare SEC1 and must
    // carry [0].
    auto why = block.label == "PRIVATE KEY" ? ParsePkcs8(der.bytes(), key)
                                            : ParseSec1(der.bytes(), false, key);
    if (why) return Error{*why};
    return key;
  }
  return Error{"no EC PRIVATE KEY or PRIVATE KEY block"};
}

namespace {

// The key in the PEM file at path, read into memory that is wiped afterwards.
template <class Key>
Result<Key> ReadKey(const std::string& path, Result<Key> (*parse)(std::string_view)) {
  // The file text lives in this Secret and is wiped on return, after parse has copied what it
  // needs into the key.
  Secret text(kMaxKeyFile);
  if (auto err = ReadKeyFile(path, text)) return Wrap("Read key " + path, *err);
  auto key = parse(text.text());
  // A parser's reason is wrapped with the path by PathError; read failures go through Wrap
  // instead.
  if (!key) return PathError("Read key", path, key.error().text());
  return key;
}

}  // namespace

Result<PublicKey> ReadPublicKey(const std::string& path) {
  return ReadKey(path, ParsePublicKeyPem);
}

Result<PrivateKey> ReadPrivateKey(const std::string& path) {
  return ReadKey(path, ParsePrivateKeyPem);
}

}  // namespace platform
