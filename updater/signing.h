#pragma once
// Signed updates. A program built with signing keys installs an archive only
// when the signature file beside it, archive + ".sig" (the DER signature that
// `openssl dgst -sha256 -sign` writes), verifies against one of them. A
// program built without keys checks nothing.

#include <span>
#include <string>

#include "base/result.h"
#include "platform/crypto.h"
#include "platform/fs.h"

// The keys built into this program; empty when updates are not checked.
// Defined by the file that tools/embed-keys makes for each program.
std::span<const platform::PublicKey> SigningKeys();

// Whether the archive at path, open as file, is signed by one of keys:
// "Verify path: reason" when it is not, or when the signature or the archive
// cannot be read.
[[nodiscard]] Status Verify(platform::File& file, const std::string& path,
                            std::span<const platform::PublicKey> keys);
