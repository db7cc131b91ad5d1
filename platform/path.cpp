#include "platform/path.h"

#include <algorithm>
#include <vector>

namespace platform {

bool IsSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::windows && c == '\\');
}

char Separator(PathStyle style) { return style == PathStyle::windows ? '\\' : '/'; }

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of the volume at the start of a Windows path: "C:" or
// "\\host\share". 0 for POSIX paths and for paths without one.
std::size_t VolumeLength(std::string_view path, PathStyle style) {
  if (style != PathStyle::windows) return 0;
  if (path.size() >= 2 && path[1] == ':' && IsLetter(path[0])) return 2;
  if (path.size() < 3 || !IsSeparator(path[0], style) || !IsSeparator(path[1], style) ||
      IsSeparator(path[2], style)) {
    return 0;
  }
  // "\\host\share": the volume runs to the separator after the share.
  std::size_t i = 2;
  while (i < path.size() && !IsSeparator(path[i], style)) ++i;
  if (i == path.size()) return 0;
  ++i;
  std::size_t share = i;
  while (i < path.size() && !IsSeparator(path[i], style)) ++i;
  return i == share ? 0 : i;
}

}  // namespace

std::string Clean(std::string_view path, PathStyle style) {
  const char sep = Separator(style);
  std::string volume{path.substr(0, VolumeLength(path, style))};
  for (char& c : volume) {
    if (IsSeparator(c, style)) c = sep;
  }
  path.remove_prefix(volume.size());
  const bool rooted = !path.empty() && IsSeparator(path.front(), style);

  std::vector<std::string_view> parts;
  std::size_t leadingDotDots = 0;
  for (std::size_t i = 0; i < path.size();) {
    std::size_t end = i;
    while (end < path.size() && !IsSeparator(path[end], style)) ++end;
    std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      parts.push_back(part);
    } else if (parts.size() > leadingDotDots) {
      parts.pop_back();
    } else if (!rooted) {
      parts.push_back(part);
      ++leadingDotDots;
    }
  }

  std::string out = std::move(volume);
  if (rooted) out += sep;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out.empty() ? std::string(".") : out;
}

std::string Join(std::string_view a, std::string_view b, PathStyle style) {
  if (a.empty()) return Clean(b, style);
  if (b.empty()) return Clean(a, style);
  std::string both{a};
  both += Separator(style);
  both += b;
  return Clean(both, style);
}

std::string_view Base(std::string_view path, PathStyle style) {
  path.remove_prefix(VolumeLength(path, style));
  std::size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1], style)) --i;
  return path.substr(i);
}

std::string Dir(std::string_view path, PathStyle style) {
  std::size_t volume = VolumeLength(path, style);
  std::size_t i = path.size();
  while (i > volume && !IsSeparator(path[i - 1], style)) --i;
  std::string dir{path.substr(0, volume)};
  dir += Clean(path.substr(volume, i - volume), style);
  return dir;
}

bool IsAbsolute(std::string_view path, PathStyle style) {
  return (!path.empty() && IsSeparator(path[0], style)) ||
         (style == PathStyle::windows && path.size() >= 2 && path[1] == ':');
}

// Counted in characters, as the OEM code page of a short name has one byte
// for each; none of the characters that short names leave out. A short name
// that another file's name does not already spell (in capitals) is one the
// system made, and every made one has "~" in its base: the numeric tail
// ("~1"), with or without a hash before it.
bool MayBeShortName(std::string_view name, PathStyle style) {
  if (style != PathStyle::windows || name.empty() || name.starts_with('.')) return false;
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  if (base.find('~') == std::string_view::npos) return false;
  std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  auto length = [](std::string_view part) {
    return std::count_if(part.begin(), part.end(), [](char c) { return (c & 0xC0) != 0x80; });
  };
  bool allowed = name.find_first_of("+,;=[]") == std::string_view::npos &&
                 ext.find('.') == std::string_view::npos;
  return allowed && length(base) <= 8 && length(ext) <= 3 &&
         (dot == std::string_view::npos || !ext.empty());
}

std::string FromSlash(std::string_view path, PathStyle style) {
  std::string out{path};
  for (char& c : out) {
    if (c == '/') c = Separator(style);
  }
  return out;
}

bool IsWithin(std::string_view path, std::string_view base, PathStyle style) {
  if (base == ".") {
    bool climbs = path == ".." || (path.starts_with("..") && IsSeparator(path[2], style));
    bool absolute = (!path.empty() && IsSeparator(path[0], style)) || VolumeLength(path, style) > 0;
    return !climbs && !absolute;
  }
  if (!path.starts_with(base)) return false;
  if (path.size() == base.size()) return true;
  return IsSeparator(path[base.size()], style) || IsSeparator(base.back(), style);
}

}  // namespace platform
