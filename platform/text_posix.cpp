// Text services of POSIX systems.

#include <clocale>
#include <cwctype>

#include "base/utf8.h"
#include "platform/text.h"

namespace platform {

std::string ToLower(std::string_view text) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  std::string out;
  while (!text.empty()) {
    auto [c, n] = DecodeUtf8(text);
    text.remove_prefix(n);
    if (n == 1 && c >= 0x80) {
      out += static_cast<char>(c);  // not UTF-8: the byte as it is
    } else if (utf8) {
      AppendUtf8(out, static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), utf8)));
    } else {
      AppendUtf8(out, c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
  }
  return out;
}

}  // namespace platform
