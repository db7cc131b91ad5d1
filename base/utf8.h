#pragma once
// UTF-8 decoding and encoding, for the few places that work on characters.

#include <string>
#include <string_view>
#include <utility>

// The code point at the front of s (not empty) and its length in bytes. A
// byte that does not start a valid sequence counts as one character: itself.
std::pair<char32_t, std::size_t> DecodeUtf8(std::string_view s);

void AppendUtf8(std::string& out, char32_t c);

bool IsValidUtf8(std::string_view s);
