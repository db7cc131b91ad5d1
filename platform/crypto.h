#pragma once
// SHA-256 and ECDSA P-256 verification, from the system's own crypto: CNG
// (bcrypt.dll, loaded from the system folder) on Windows, OpenSSL's libcrypto
// on POSIX. Nothing here is written by hand but the DER framing.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "base/result.h"
#include "platform/fs.h"

namespace platform {

using Digest = std::array<std::uint8_t, 32>;
// A P-256 public key: the point's X then Y, 32 bytes each, big-endian.
using PublicKey = std::array<std::uint8_t, 64>;
// An ECDSA P-256 signature: r then s, 32 bytes each, big-endian.
using RawSignature = std::array<std::uint8_t, 64>;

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

// The DER SubjectPublicKeyInfo of key (what `openssl ec -pubout -outform DER`
// writes for it).
std::array<std::uint8_t, 91> EncodePublicKey(const PublicKey& key);

// r and s of a DER ECDSA-Sig-Value (what `openssl dgst -sign` writes for an
// EC key); nothing when the bytes are not exactly one such value with both
// numbers in 1..2^256-1.
std::optional<RawSignature> ParseSignature(std::span<const std::uint8_t> der);

}  // namespace platform
