/*
 * Checks and makes detached ECDSA P-256 signatures over a file's SHA-256 digest. Checking reads
 * the signature from path + ".sig", parses it, hashes the open file, and tries each key in order,
 * giving the index of the first key that verifies. Signing hashes the file, signs the digest, and
 * verifies the result against the key's public point before DER-encoding it. The public functions
 * only add "Verify path" or "Sign path" before any error.
 */
#include "platform/signature.h"

#include <array>

namespace platform {

namespace {

// The signature file's bytes. Anything longer than any P-256 signature is
// read only far enough to be refused.
Result<std::vector<std::uint8_t>> ReadSignature(const std::string& path) {
  auto file = OpenRead(path);
  if (!file) return file.error();
  std::array<char, 256> buf;
  auto n = file->ReadAt(buf, 0);
  if (!n) return n.error();
  // One ReadAt at offset 0 into 256 bytes: only the *n bytes actually read are kept and passed on.
  return std::vector<std::uint8_t>(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
}

Result<std::size_t> Check(File& file, const std::string& sigPath, std::span<const PublicKey> keys) {
  auto der = ReadSignature(sigPath);
  if (!der) return der.error();
  auto signature = ParseSignature(*der);
  // A parse failure replaces the parser's own detail with this message naming sigPath.
  if (!signature) return Error{sigPath + " holds no ECDSA P-256 signature"};
  auto digest = Sha256(file);
  if (!digest) return digest.error();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto ok = VerifyP256(keys[i], *digest, *signature);
    // An error from VerifyP256 ends the search at once; the remaining keys are not tried.
    if (!ok) return ok.error();
    if (*ok) return i;
  }
  return Error{"the signature does not match any built-in key"};
}

Result<std::vector<std::uint8_t>> SignDigest(File& file, const PrivateKey& key) {
  auto digest = Sha256(file);
  if (!digest) return digest.error();
  auto signature = SignP256(key, *digest);
  if (!signature) return signature.error();
  auto ok = VerifyP256(key.point, *digest, *signature);
  if (!ok) return ok.error();
  if (!*ok) return Error{"the key's public point is not its own"};
  return EncodeSignature(*signature);
}

}  // namespace

Result<std::size_t> VerifiedBy(File& file, const std::string& path,
                               std::span<const PublicKey> keys) {
  auto which = Check(file, path + ".sig", keys);
  if (!which) return Wrap("Verify " + path, which.error());
  return which;
}

Status Verify(File& file, const std::string& path, std::span<const PublicKey> keys) {
  auto which = VerifiedBy(file, path, keys);
  if (!which) return which.error();
  return std::nullopt;
}

Result<std::vector<std::uint8_t>> Sign(File& file, const std::string& path, const PrivateKey& key) {
  auto der = SignDigest(file, key);
  if (!der) return Wrap("Sign " + path, der.error());
  return der;
}

}  // namespace platform
