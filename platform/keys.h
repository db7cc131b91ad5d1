#pragma once
// P-256 keys in the PEM files openssl writes: public keys as `openssl ec
// -pubout` writes them ("PUBLIC KEY", SubjectPublicKeyInfo), private keys as
// `openssl ecparam -genkey` ("EC PRIVATE KEY", SEC1) and `openssl genpkey`
// ("PRIVATE KEY", PKCS#8) write them. Only the framing is read here; whether
// the numbers make a key is for the system's crypto to say.

#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/crypto.h"

namespace platform {

// The key in pem; the error's text is the reason alone. A private key comes
// with its public point, which openssl always writes: a key without it is
// refused (the point is not computed here).
[[nodiscard]] Result<PublicKey> ParsePublicKeyPem(std::string_view pem);
[[nodiscard]] Result<PrivateKey> ParsePrivateKeyPem(std::string_view pem);

// The key in the file at path: "Read key PATH: reason" when there is none.
// The private key file's bytes are wiped once parsed, and never part of an
// error's text.
[[nodiscard]] Result<PublicKey> ReadPublicKey(const std::string& path);
[[nodiscard]] Result<PrivateKey> ReadPrivateKey(const std::string& path);

}  // namespace platform
