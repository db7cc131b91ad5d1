#pragma once
// Detached signatures of whole files: path + ".sig" holds the DER signature
// that `openssl dgst -sha256 -sign KEY -out FILE.sig FILE` writes (ECDSA
// P-256 over the SHA-256 of the file's bytes), and that `openssl dgst -sha256
// -verify` checks.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/crypto.h"
#include "platform/fs.h"

namespace platform {

// Which of keys signed the file at path, open as file: the index of the first
// that verifies. "Verify path: reason" when none does, or when the signature
// or the file cannot be read.
[[nodiscard]] Result<std::size_t> VerifiedBy(File& file, const std::string& path,
                                             std::span<const PublicKey> keys);

// Whether the file at path, open as file, is signed by one of keys.
[[nodiscard]] Status Verify(File& file, const std::string& path, std::span<const PublicKey> keys);

// The DER signature of the bytes of file (at path) under key, as openssl
// writes it. It is verified against the key's own public point before it is
// given, so a key whose point is not its own signs nothing.
[[nodiscard]] Result<std::vector<std::uint8_t>> Sign(File& file, const std::string& path,
                                                     const PrivateKey& key);

}  // namespace platform
