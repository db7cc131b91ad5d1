#pragma once
// Signed updates. A program built with signing keys installs an archive only
// when the signature file beside it, archive + ".sig", verifies against one
// of them (platform::Verify). A program built without keys checks nothing.

#include <span>

#include "platform/crypto.h"

// The keys built into this program; empty when updates are not checked.
// Defined by the file that tools/embed-keys makes for each program.
std::span<const platform::PublicKey> SigningKeys();
