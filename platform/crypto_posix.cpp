// SHA-256 and ECDSA P-256 through OpenSSL's libcrypto.

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "platform/crypto.h"

namespace platform {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Signature = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

Error CryptoError(std::string_view op) { return {std::string(op) + ": libcrypto failed"}; }

Key ImportKey(const PublicKey& key) {
  auto der = EncodePublicKey(key);
  const unsigned char* p = der.data();
  return Key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
}

// r and s as the DER value that libcrypto verifies.
std::vector<unsigned char> EncodeSignature(const RawSignature& raw) {
  Signature sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(raw.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(raw.data() + 32, 32, nullptr);
  if (!sig || !r || !s || !ECDSA_SIG_set0(sig.get(), r, s)) {
    BN_free(r);
    BN_free(s);
    return {};
  }
  int n = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (n <= 0) return {};
  std::vector<unsigned char> der(static_cast<std::size_t>(n));
  unsigned char* p = der.data();
  i2d_ECDSA_SIG(sig.get(), &p);
  return der;
}

}  // namespace

Result<Digest> Sha256(const std::function<Result<std::span<const char>>()>& next) {
  MdContext ctx(EVP_MD_CTX_new());
  if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr)) return CryptoError("sha256");
  for (;;) {
    auto chunk = next();
    if (!chunk) return chunk.error();
    if (chunk->empty()) break;
    if (!EVP_DigestUpdate(ctx.get(), chunk->data(), chunk->size())) return CryptoError("sha256");
  }
  Digest digest;
  if (!EVP_DigestFinal_ex(ctx.get(), digest.data(), nullptr)) return CryptoError("sha256");
  return digest;
}

Result<bool> VerifyP256(const PublicKey& key, const Digest& digest,
                        const RawSignature& signature) {
  // A point that is not on the curve is no key of ours: it verifies nothing.
  Key pkey = ImportKey(key);
  if (!pkey) return false;
  std::vector<unsigned char> der = EncodeSignature(signature);
  KeyContext ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  if (der.empty() || !ctx || EVP_PKEY_verify_init(ctx.get()) <= 0) {
    return CryptoError("verify");
  }
  return EVP_PKEY_verify(ctx.get(), der.data(), der.size(), digest.data(), digest.size()) == 1;
}

}  // namespace platform
