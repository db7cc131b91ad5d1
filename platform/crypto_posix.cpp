// SHA-256 and ECDSA P-256 through OpenSSL's libcrypto.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/x509.h>

#include <array>
#include <memory>
#include <vector>

#include "platform/crypto.h"

namespace platform {

namespace {

// Adapts a libcrypto free function to unique_ptr, so each handle is released on every return path.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;

Error CryptoError(std::string_view op) { return {std::string(op) + ": libcrypto failed"}; }

// Parses the 91-byte SubjectPublicKeyInfo; a null Key on failure, which VerifyP256 turns into
// false rather than an error.
Key ImportKey(const PublicKey& key) {
  auto der = EncodePublicKey(key);
  const unsigned char* p = der.data();
  return Key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
}

using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Number = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;

// The key pair in libcrypto, from d and the point. d goes through libcrypto's
// secure heap, which its parameters then take too, and is cleared with it.
Key ImportKeyPair(const PrivateKey& key) {
  // BN_clear_free clears d on every return, including the failures below.
  Number d(BN_secure_new());
  if (!d || !BN_bin2bn(key.d.data(), static_cast<int>(key.d.size()), d.get())) return nullptr;
  // The public key as libcrypto takes it: one 0x04 byte, then X and Y, 65 bytes in all.
  std::array<unsigned char, 65> point;
  point[0] = 0x04;  // uncompressed
  std::copy(key.point.begin(), key.point.end(), point.begin() + 1);
  ParamBuilder build(OSSL_PARAM_BLD_new());
  // A length of 0 makes libcrypto measure the string with strlen.
  char group[] = "prime256v1";
  if (!build ||
      !OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) ||
      !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) ||
      !OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                        point.size())) {
    return nullptr;
  }
  Params params(OSSL_PARAM_BLD_to_param(build.get()));
  KeyContext ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* pkey = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_KEYPAIR, params.get()) <= 0) {
    return nullptr;
  }
  return Key(pkey);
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

Result<bool> VerifyP256(const PublicKey& key, const Digest& digest, const RawSignature& signature) {
  // A point that is not on the curve is no key of ours: it verifies nothing.
  Key pkey = ImportKey(key);
  if (!pkey) return false;
  // libcrypto verifies the DER form, so the raw r and s are framed first.
  std::vector<unsigned char> der = EncodeSignature(signature);
  KeyContext ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  if (der.empty() || !ctx || EVP_PKEY_verify_init(ctx.get()) <= 0) {
    return CryptoError("verify");
  }
  // Only 1 means valid; 0 for a bad signature and negative results both give false.
  return EVP_PKEY_verify(ctx.get(), der.data(), der.size(), digest.data(), digest.size()) == 1;
}

Result<RawSignature> SignP256(const PrivateKey& key, const Digest& digest) {
  Key pkey = ImportKeyPair(key);
  if (!pkey) return Error{"sign: libcrypto refuses the key"};
  KeyContext ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  // size goes in as the buffer's capacity and comes back as the signature's length.
  std::array<unsigned char, 80> der;  // a P-256 signature takes at most 72
  std::size_t size = der.size();
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
      EVP_PKEY_sign(ctx.get(), der.data(), &size, digest.data(), digest.size()) <= 0) {
    return CryptoError("sign");
  }
  // Back from DER to r then s; bytes that do not parse are reported as a failure to sign.
  auto raw = ParseSignature(std::span(der.data(), size));
  if (!raw) return CryptoError("sign");
  return *raw;
}

}  // namespace platform
