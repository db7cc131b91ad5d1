#pragma once
// The vendor's signature of a packed archive: archive + ".sig", the DER
// signature `openssl dgst -sha256 -sign` writes, which updaters built with
// the matching public key require.

#include <string>

#include "base/result.h"
#include "platform/crypto.h"

namespace pack {

// Signs the bytes of the complete archive at path with key into path + ".sig"
// (written under a temporary name, then renamed). On a failure no signature
// is left beside the archive, not even an older one.
[[nodiscard]] Status SignArchive(const std::string& path, const platform::PrivateKey& key);

}  // namespace pack
