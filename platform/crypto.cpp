// The DER framing of keys and signatures, the same on every platform.

#include "platform/crypto.h"

#include <algorithm>
#include <vector>

namespace platform {

namespace {

// SubjectPublicKeyInfo { id-ecPublicKey, prime256v1 }, then the bit string
// holding the uncompressed point (0x04, X, Y). Every such key starts so.
constexpr std::uint8_t kP256KeyPrefix[91 - 64] = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
    0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kInteger = 0x02;

// Takes one DER INTEGER off the front of der into out (32 bytes, right
// aligned). Only the minimal, positive, non-zero encoding of at most 256 bits.
bool TakeInteger(std::span<const std::uint8_t>& der, std::span<std::uint8_t, 32> out) {
  if (der.size() < 2 || der[0] != kInteger) return false;
  std::size_t n = der[1];
  if (n == 0 || n > 33 || der.size() < 2 + n) return false;
  auto value = der.subspan(2, n);
  if (value[0] & 0x80) return false;                                  // negative
  if (value[0] == 0 && (n == 1 || !(value[1] & 0x80))) return false;  // not minimal, or zero
  if (value[0] == 0) value = value.subspan(1);
  if (value.size() > 32) return false;
  std::fill(out.begin(), out.end(), 0);
  std::copy(value.begin(), value.end(), out.end() - static_cast<std::ptrdiff_t>(value.size()));
  der = der.subspan(2 + n);
  return true;
}

// One INTEGER of the 32-byte big-endian number: leading zeros dropped, one
// zero put back where the high bit would make it negative.
void PutInteger(std::vector<std::uint8_t>& out, std::span<const std::uint8_t, 32> value) {
  auto first = std::find_if(value.begin(), value.end() - 1, [](std::uint8_t b) { return b != 0; });
  bool pad = (*first & 0x80) != 0;
  out.push_back(kInteger);
  out.push_back(static_cast<std::uint8_t>((value.end() - first) + pad));
  if (pad) out.push_back(0);
  out.insert(out.end(), first, value.end());
}

}  // namespace

PrivateKey::~PrivateKey() {
  Wipe(d);
  Wipe(point);
}

void Wipe(std::span<std::uint8_t> bytes) {
  volatile std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

void Wipe(std::span<char> bytes) {
  Wipe(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<Digest> Sha256(File& file) {
  // 1 MiB reads: a tenth fewer seconds than 64 KiB under Wine, the same natively.
  std::vector<char> buf(1 << 20);
  std::uint64_t offset = 0;
  return Sha256([&]() -> Result<std::span<const char>> {
    auto n = file.ReadAt(buf, offset);
    if (!n) return n.error();
    offset += *n;
    return std::span<const char>(buf.data(), *n);
  });
}

std::array<std::uint8_t, 91> EncodePublicKey(const PublicKey& key) {
  std::array<std::uint8_t, 91> der;
  auto end = std::copy(std::begin(kP256KeyPrefix), std::end(kP256KeyPrefix), der.begin());
  std::copy(key.begin(), key.end(), end);
  return der;
}

std::optional<RawSignature> ParseSignature(std::span<const std::uint8_t> der) {
  // Two integers of at most 33 bytes: the length always fits in one byte.
  if (der.size() < 2 || der[0] != kSequence || der[1] >= 0x80 || der[1] != der.size() - 2) {
    return std::nullopt;
  }
  der = der.subspan(2);
  RawSignature sig;
  auto r = std::span<std::uint8_t, 32>(sig.data(), 32);
  auto s = std::span<std::uint8_t, 32>(sig.data() + 32, 32);
  if (!TakeInteger(der, r) || !TakeInteger(der, s) || !der.empty()) return std::nullopt;
  return sig;
}

std::vector<std::uint8_t> EncodeSignature(const RawSignature& signature) {
  std::vector<std::uint8_t> der = {kSequence, 0};
  PutInteger(der, std::span<const std::uint8_t, 32>(signature.data(), 32));
  PutInteger(der, std::span<const std::uint8_t, 32>(signature.data() + 32, 32));
  der[1] = static_cast<std::uint8_t>(der.size() - 2);  // at most 70
  return der;
}

}  // namespace platform
