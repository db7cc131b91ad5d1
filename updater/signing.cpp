/*
 * Checks a file against the signature stored beside it, under path + ".sig". The signature's bytes
 * are read and parsed as ECDSA P-256, the SHA-256 digest is taken once from the open file, and
 * that digest is tried against the keys in order. Verify puts "Verify " and the path in front of
 * any failure.
 */
#include "updater/signing.h"

#include <array>
#include <vector>

namespace {

// The signature file's bytes. Anything longer than any P-256 signature is
// read only far enough to be refused.
Result<std::vector<std::uint8_t>> ReadSignature(const std::string& path) {
  auto file = platform::OpenRead(path);
  if (!file) return file.error();
  std::array<char, 256> buf;
  auto n = file->ReadAt(buf, 0);
  if (!n) return n.error();
  return std::vector<std::uint8_t>(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
}

Status Check(platform::File& file, const std::string& sigPath,
             std::span<const platform::PublicKey> keys) {
  auto der = ReadSignature(sigPath);
  if (!der) return der.error();
  auto signature = platform::ParseSignature(*der);
  if (!signature) return Error{sigPath + " holds no ECDSA P-256 signature"};
  auto digest = platform::Sha256(file);
  if (!digest) return digest.error();
  for (const platform::PublicKey& key : keys) {
    auto ok = platform::VerifyP256(key, *digest, *signature);
    if (!ok) return ok.error();
    // An error from a key stops the search, and the first key that matches succeeds without trying
    // the rest.
    if (*ok) return std::nullopt;
  }
  return Error{"the signature does not match any built-in key"};
}

}  // namespace

Status Verify(platform::File& file, const std::string& path,
              std::span<const platform::PublicKey> keys) {
  if (auto err = Check(file, path + ".sig", keys)) return Wrap("Verify " + path, *err);
  return std::nullopt;
}
