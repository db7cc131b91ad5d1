// SHA-256 and ECDSA P-256 through CNG. bcrypt.dll is loaded when first needed,
// from the system folder only: a static import would let a bcrypt.dll in the
// installation folder, or one an update delivers, be loaded before main runs.

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/crypto.h"
#include "platform/win32.h"

// After <windows.h>, whose types it uses without including it.
#include <bcrypt.h>

namespace platform {

namespace {

// Entry points looked up by name at run time instead of through a static import.
struct Bcrypt {
  decltype(&BCryptOpenAlgorithmProvider) open = nullptr;
  decltype(&BCryptCloseAlgorithmProvider) close = nullptr;
  decltype(&BCryptCreateHash) createHash = nullptr;
  decltype(&BCryptHashData) hashData = nullptr;
  decltype(&BCryptFinishHash) finishHash = nullptr;
  decltype(&BCryptDestroyHash) destroyHash = nullptr;
  decltype(&BCryptImportKeyPair) importKey = nullptr;
  decltype(&BCryptDestroyKey) destroyKey = nullptr;
  decltype(&BCryptVerifySignature) verify = nullptr;
  decltype(&BCryptSignHash) sign = nullptr;
};

template <class F>
void Bind(HMODULE dll, const char* name, F& f) {
  // GetProcAddress returns a generic function pointer; the cast through void* gives the exact
  // type, and a missing name leaves null.
  f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

// The functions, or nothing when the library or one of them is missing. The
// library stays loaded for the process.
const Bcrypt* Load() {
  // A function-local static: loaded once, even with threads, and a failed load is remembered, not
  // retried.
  static const std::optional<Bcrypt> bcrypt = []() -> std::optional<Bcrypt> {
    // LOAD_LIBRARY_SEARCH_SYSTEM32 restricts the search to the system folder.
    HMODULE dll = LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dll) return std::nullopt;
    Bcrypt b;
    Bind(dll, "BCryptOpenAlgorithmProvider", b.open);
    Bind(dll, "BCryptCloseAlgorithmProvider", b.close);
    Bind(dll, "BCryptCreateHash", b.createHash);
    Bind(dll, "BCryptHashData", b.hashData);
    Bind(dll, "BCryptFinishHash", b.finishHash);
    Bind(dll, "BCryptDestroyHash", b.destroyHash);
    Bind(dll, "BCryptImportKeyPair", b.importKey);
    Bind(dll, "BCryptDestroyKey", b.destroyKey);
    Bind(dll, "BCryptVerifySignature", b.verify);
    Bind(dll, "BCryptSignHash", b.sign);
    // All ten functions are required; a library lacking any of them counts as missing.
    if (!b.open || !b.close || !b.createHash || !b.hashData || !b.finishHash || !b.destroyHash ||
        !b.importKey || !b.destroyKey || !b.verify || !b.sign) {
      return std::nullopt;
    }
    return b;
  }();
  return bcrypt ? &*bcrypt : nullptr;
}

Error CngError(std::string_view op, NTSTATUS status) {
  char code[16];
  // The status as eight hex digits; status 1 prints as 0x00000001.
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
  return {std::string(op) + ": CNG failed with status " + code};
}

// An algorithm provider, closed when it goes out of scope.
class Provider {
 public:
  // The status is kept so the destructor closes only a handle that was actually opened.
  Provider(const Bcrypt& b, const wchar_t* algorithm) : b_(b) {
    status_ = b_.open(&handle_, algorithm, nullptr, 0);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  ~Provider() {
    if (BCRYPT_SUCCESS(status_)) b_.close(handle_, 0);
  }
  NTSTATUS status() const { return status_; }
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  const Bcrypt& b_;
  BCRYPT_ALG_HANDLE handle_ = nullptr;
  NTSTATUS status_;
};

}  // namespace

Result<Digest> Sha256(const std::function<Result<std::span<const char>>()>& next) {
  const Bcrypt* b = Load();
  if (!b) return Error{"sha256: bcrypt.dll cannot be loaded from the system folder"};
  Provider sha(*b, BCRYPT_SHA256_ALGORITHM);
  if (!BCRYPT_SUCCESS(sha.status())) return CngError("sha256", sha.status());
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (NTSTATUS s = b->createHash(sha.get(), &hash, nullptr, 0, nullptr, 0, 0); !BCRYPT_SUCCESS(s)) {
    return CngError("sha256", s);
  }
  // Destroys the hash handle on every return after it is created, including an error from next.
  struct Destroy {
    const Bcrypt* b;
    BCRYPT_HASH_HANDLE h;
    ~Destroy() { b->destroyHash(h); }
  } destroy{b, hash};
  for (;;) {
    auto chunk = next();
    if (!chunk) return chunk.error();
    if (chunk->empty()) break;
    // CNG takes a non-const pointer to the input bytes.
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(chunk->data()));
    if (NTSTATUS s = b->hashData(hash, data, static_cast<ULONG>(chunk->size()), 0);
        !BCRYPT_SUCCESS(s)) {
      return CngError("sha256", s);
    }
  }
  Digest digest;
  if (NTSTATUS s = b->finishHash(hash, digest.data(), digest.size(), 0); !BCRYPT_SUCCESS(s)) {
    return CngError("sha256", s);
  }
  return digest;
}

Result<bool> VerifyP256(const PublicKey& key, const Digest& digest, const RawSignature& signature) {
  const Bcrypt* b = Load();
  if (!b) return Error{"verify: bcrypt.dll cannot be loaded from the system folder"};
  Provider ecdsa(*b, BCRYPT_ECDSA_P256_ALGORITHM);
  if (!BCRYPT_SUCCESS(ecdsa.status())) return CngError("verify", ecdsa.status());
  // The public key blob: its header, then X and Y.
  std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + key.size());
  // A P-256 public blob: the magic value, a 32-byte coordinate length, then X and Y.
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, key.data(), key.size());
  BCRYPT_KEY_HANDLE handle = nullptr;
  // A point that is not on the curve is no key of ours: it verifies nothing.
  if (!BCRYPT_SUCCESS(b->importKey(ecdsa.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle,
                                   blob.data(), static_cast<ULONG>(blob.size()), 0))) {
    // A failed import is an answer, not an error: the signature cannot be valid under that key.
    return false;
  }
  // CNG takes r then s as 64 raw bytes, so no DER framing is needed here.
  NTSTATUS s = b->verify(handle, nullptr, const_cast<PUCHAR>(digest.data()), digest.size(),
                         const_cast<PUCHAR>(signature.data()), signature.size(), 0);
  b->destroyKey(handle);
  // Every failing status, a bad signature included, gives false.
  return BCRYPT_SUCCESS(s);
}

Result<RawSignature> SignP256(const PrivateKey& key, const Digest& digest) {
  const Bcrypt* b = Load();
  if (!b) return Error{"sign: bcrypt.dll cannot be loaded from the system folder"};
  Provider ecdsa(*b, BCRYPT_ECDSA_P256_ALGORITHM);
  if (!BCRYPT_SUCCESS(ecdsa.status())) return CngError("sign", ecdsa.status());
  // The private key blob: its header, then X, Y and d; wiped once imported.
  std::array<UCHAR, sizeof(BCRYPT_ECCKEY_BLOB) + 96> blob;
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, 32};
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, key.point.data(), key.point.size());
  std::memcpy(blob.data() + sizeof header + 64, key.d.data(), key.d.size());
  BCRYPT_KEY_HANDLE handle = nullptr;
  NTSTATUS s = b->importKey(ecdsa.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, &handle, blob.data(),
                            static_cast<ULONG>(blob.size()), 0);
  // Wiped whether or not the import succeeded.
  Wipe(blob);
  if (!BCRYPT_SUCCESS(s)) return CngError("sign: the key is refused", s);
  RawSignature signature;
  ULONG size = 0;
  // size comes back as the number of bytes written into signature.
  s = b->sign(handle, nullptr, const_cast<PUCHAR>(digest.data()), digest.size(), signature.data(),
              signature.size(), &size, 0);
  b->destroyKey(handle);
  if (!BCRYPT_SUCCESS(s)) return CngError("sign", s);
  // A P-256 signature is exactly 64 bytes here; any other length is refused.
  if (size != signature.size()) return Error{"sign: CNG gave a signature of another size"};
  return signature;
}

}  // namespace platform
