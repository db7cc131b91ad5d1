/*
 * Decodes one UTF-8 sequence at a time, falling back to the lone lead byte for anything invalid.
 * It also encodes a code point, and checks a whole string by decoding until a fallback yields a
 * byte of 0x80 or above.
 */
#include "base/utf8.h"

std::pair<char32_t, std::size_t> DecodeUtf8(std::string_view s) {
  auto b = static_cast<unsigned char>(s[0]);
  // Leading bits give the length: 110 gives 2, 1110 gives 3, 11110 gives 4. Continuation bytes and
  // 0xF8 and above get 0.
  std::size_t n = b < 0x80 ? 1 : b >> 5 == 6 ? 2 : b >> 4 == 14 ? 3 : b >> 3 == 30 ? 4 : 0;
  if (n <= 1 || n > s.size()) return {b, 1};
  // For n of 2, 3 or 4, 0x7F >> n keeps 5, 4 or 3 payload bits of the lead byte.
  char32_t c = b & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    auto t = static_cast<unsigned char>(s[i]);
    if (t >> 6 != 2) return {b, 1};
    c = c << 6 | (t & 0x3F);
  }
  // Overlong forms, surrogates and values past Unicode are not characters.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // For example, C0 80 decodes to 0, which is below 0x80, so it is rejected.
  if (c < kMin[n] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return {b, 1};
  return {c, n};
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsValidUtf8(std::string_view s) {
  while (!s.empty()) {
    auto [c, n] = DecodeUtf8(s);
    // ASCII bytes also decode with length 1, so only a value of 0x80 or above marks a fallback.
    if (n == 1 && c >= 0x80) return false;
    s.remove_prefix(n);
  }
  return true;
}
