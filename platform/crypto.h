#pragma once
// SHA-256 and ECDSA P-256 signing and verification, from the system's own crypto: CNG
// (bcrypt.dll, loaded from the system folder) on Windows, OpenSSL's libcrypto
// on POSIX. Nothing here is written by hand but the DER framing.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "platform/fs.h"

namespace platform {

using Digest = std::array<std::uint8_t, 32>;
// A P-256 public key: the point's X then Y, 32 bytes each, big-endian.
using PublicKey = std::array<std::uint8_t, 64>;
// An ECDSA P-256 signature: r then s, 32 bytes each, big-endian.
using RawSignature = std::array<std::uint8_t, 64>;

// A P-256 private key: the secret d and its public point (X then Y), 32 bytes
// each, big-endian. Every copy wipes its bytes when it goes.
struct PrivateKey {
  std::array<std::uint8_t, 32> d{};
  PublicKey point{};
  PrivateKey() = default;
  PrivateKey(const PrivateKey&) = default;
  PrivateKey& operator=(const PrivateKey&) = default;
  ~PrivateKey();
};

// Overwrites bytes with zeros in a way the compiler keeps: for key material.
void Wipe(std::span<std::uint8_t> bytes);
void Wipe(std::span<char> bytes);

// SHA-256 of the whole of file, read from offset 0 through its handle with
// ReadAt (the position is left as it was).
[[nodiscard]] Result<Digest> Sha256(File& file);

// SHA-256 of the bytes that next gives, chunk after chunk, until it gives an
// empty chunk or an error (which is returned).
[[nodiscard]] Result<Digest> Sha256(const std::function<Result<std::span<const char>>()>& next);

// Whether signature is a valid signature of digest under key. An error only
// when the system's crypto cannot be used at all.
[[nodiscard]] Result<bool> VerifyP256(const PublicKey& key, const Digest& digest,
                                      const RawSignature& signature);

// The signature of digest under key, r then s. An error when the system's
// crypto cannot be used or refuses the key.
[[nodiscard]] Result<RawSignature> SignP256(const PrivateKey& key, const Digest& digest);

// The DER SubjectPublicKeyInfo of key (what `openssl ec -pubout -outform DER`
// writes for it).
std::array<std::uint8_t, 91> EncodePublicKey(const PublicKey& key);

// r and s of a DER ECDSA-Sig-Value (what `openssl dgst -sign` writes for an
// EC key); nothing when the bytes are not exactly one such value with both
// numbers in 1..2^256-1.
std::optional<RawSignature> ParseSignature(std::span<const std::uint8_t> der);

// r and s as one DER ECDSA-Sig-Value, each the minimal positive INTEGER: the
// bytes `openssl dgst -sign` writes, which ParseSignature takes back.
std::vector<std::uint8_t> EncodeSignature(const RawSignature& signature);

}  // namespace platform
