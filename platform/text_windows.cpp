// Text services of Windows.

#include <algorithm>

#include "base/utf8.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace platform {

using win32::Narrow;
using win32::Widen;

namespace {

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// LCMapStringEx rather than CharLowerBuffW, which would import user32.dll.
// Into a buffer of the size it asks for: the mapped text may differ in
// length, and after a failure the buffer holds nothing valid.
std::string LowerValid(std::string_view text) {
  std::wstring wide = Widen(text);
  if (wide.empty()) return {};
  int size = static_cast<int>(wide.size());
  int need = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), size, nullptr, 0,
                           nullptr, nullptr, 0);
  std::wstring lower(static_cast<std::size_t>(std::max(need, 0)), L'\0');
  if (need > 0 && LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), size,
                                lower.data(), need, nullptr, nullptr, 0) == need) {
    return Narrow(lower);
  }
  // The role names are ASCII: they still fold without the system.
  return AsciiLower(text);
}

}  // namespace

std::string ToLower(std::string_view text) {
  // Bytes that are not UTF-8 stay as they are; the runs between them are
  // lowered by the system.
  std::string out;
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto [c, n] = DecodeUtf8(text.substr(i));
    if (n == 1 && c >= 0x80) {
      out += LowerValid(text.substr(run, i - run));
      out += text[i];
      run = i + 1;
    }
    i += n;
  }
  out += LowerValid(text.substr(run));
  return out;
}

}  // namespace platform
