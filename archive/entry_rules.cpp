#include "archive/entry_rules.h"

#include <array>
#include <cstdio>

#include "archive/extract.h"
#include "base/utf8.h"
#include "platform/path.h"
#include "platform/text.h"

namespace archive {

namespace {

bool IsNameSeparator(char c) { return c == '/' || c == '\\'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsUpper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (Upper(text[i]) != upper[i]) return false;
  }
  return true;
}

// Windows opens a device instead of a file for these, whatever follows the
// first dot and however many spaces end the stem.
bool IsDeviceName(std::string_view element) {
  std::string_view stem = element.substr(0, element.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view device : kNames) {
    if (EqualsUpper(stem, device)) return true;
  }
  if (stem.size() < 4 ||
      !(EqualsUpper(stem.substr(0, 3), "COM") || EqualsUpper(stem.substr(0, 3), "LPT"))) {
    return false;
  }
  std::string_view digit = stem.substr(3);
  // Windows counts the superscript digits too.
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Windows answers to an 8.3 short name such as FORNAL~1.EXE for a file of
// another, long name: an element of that form could replace that file.
bool LooksLikeShortName(std::string_view element) {
  std::size_t dot = element.rfind('.');
  std::string_view stem = element.substr(0, dot == std::string_view::npos ? element.size() : dot);
  std::size_t digits = 0;
  while (digits < stem.size() && IsDigit(stem[stem.size() - 1 - digits])) ++digits;
  return digits > 0 && digits < stem.size() && stem[stem.size() - 1 - digits] == '~';
}

std::optional<std::string> UnsafeElement(std::string_view element) {
  for (char c : element) {
    if (IsControl(static_cast<unsigned char>(c))) return "it holds a control character";
  }
  std::string quoted = Quote(element);
  // A drive letter or an alternate data stream.
  if (element.find(':') != std::string_view::npos) return "element " + quoted + " holds \":\"";
  // Windows drops a trailing dot or space, so the name would mean another file.
  if (element.back() == '.' || element.back() == ' ') {
    return "element " + quoted + " ends in a dot or a space";
  }
  if (IsDeviceName(element)) return "element " + quoted + " is a reserved device name";
  if (LooksLikeShortName(element)) {
    return "element " + quoted + " has the form of a short name (\"~\" and digits)";
  }
  return std::nullopt;
}

std::string FoldCase(std::string_view path) { return platform::ToLower(path); }

}  // namespace

std::optional<std::string> UnsafeName(std::string_view name) {
  // Longer than any path a POSIX system takes, and each step that walks a
  // name's folders would cost its length times its depth.
  if (name.size() > kMaxNameLength) {
    return "it is longer than " + std::to_string(kMaxNameLength) + " bytes";
  }
  int depth = 0;
  std::size_t i = 0;
  while (i <= name.size()) {
    std::size_t end = i;
    while (end < name.size() && !IsNameSeparator(name[end])) ++end;
    std::string_view element = name.substr(i, end - i);
    i = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (--depth < 0) return "it leaves the destination folder";
      continue;
    }
    ++depth;
    if (auto why = UnsafeElement(element)) return why;
  }
  // The folders above the last element.
  if (depth - 1 > kMaxDepth) {
    return "it lies below more than " + std::to_string(kMaxDepth) + " folders";
  }
  return std::nullopt;
}

std::optional<std::string> UnsafeLinkTarget(std::string_view link, std::string_view target) {
  std::string quoted = Quote(target);
  if (!target.empty() && IsNameSeparator(target[0])) return "its target " + quoted + " is absolute";
  if (target.size() >= 2 && target[1] == ':') return "its target " + quoted + " names a drive";
  // The folders the link's own folder lies below its top folder: so many
  // ".." it may climb.
  int below = -1;
  for (std::size_t i = 0; i < link.size(); ++i) {
    if (IsNameSeparator(link[i])) ++below;
  }
  int ups = 0;
  bool down = false;
  for (std::size_t i = 0; i <= target.size();) {
    std::size_t end = i;
    while (end < target.size() && !IsNameSeparator(target[end])) ++end;
    std::string_view element = target.substr(i, end - i);
    i = end + 1;
    if (element.empty() || element == ".") continue;
    if (element != "..") {
      down = true;
    } else if (down) {
      // Read by the system, "a/.." is where a leads, then up: a link at a
      // could make that anywhere.
      return "its target " + quoted + " goes up after going down";
    } else if (++ups > below) {
      return "its target " + quoted + " leads out of its top folder";
    }
  }
  return std::nullopt;
}

std::string Quote(std::string_view name) {
  std::string out = "\"";
  while (!name.empty()) {
    auto [c, n] = DecodeUtf8(name);
    if ((n == 1 && c >= 0x80) || IsControl(static_cast<unsigned char>(name[0]))) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(name[0]));
      out += buf;
    } else {
      out.append(name.substr(0, n));
    }
    name.remove_prefix(n);
  }
  out += '"';
  return out;
}

Error Refusal(std::string_view name, std::string_view reason) {
  std::string text = "Refuse entry " + Quote(name);
  text.append(": ").append(reason);
  return Error{std::move(text)};
}

Result<std::string> Extractor::Refuse(Error refusal, std::string path) {
  if (!listing_) return refusal;
  listing_->refusals.push_back(std::move(refusal));
  return path;
}

Result<std::string> Extractor::Place(std::string_view name, EntryKind kind,
                                     std::string_view shown) {
  auto path = Judge(name, shown.empty() ? name : shown);
  if (!path) return path;
  if (kind == EntryKind::symlink) {
    NoteLink(*path);
  } else if (kind != EntryKind::hardlink) {
    DropLink(*path);
  }
  return path;
}

Result<std::string> Extractor::Judge(std::string_view name, std::string_view shown) {
  if (auto why = UnsafeName(name)) return Refuse(Refusal(shown, *why), Destination(name));
  std::string path = Destination(name);
  if (!platform::IsWithin(path, dest_)) {
    return Refuse(Refusal(shown, "it leaves the destination folder"), path);
  }
  if (BelowLink(path)) {
    return Refuse(Refusal(shown, "a link entry of the archive lies among its folders"), path);
  }
  if (auto err = CheckParents(shown, path)) return *err;
  return path;
}

std::string Extractor::Destination(std::string_view name) const {
  return platform::Join(dest_, name);
}

Result<std::string> Extractor::PlaceHardlinkTarget(std::string_view name, std::string_view target) {
  auto why = UnsafeName(target);
  std::string path = Destination(target);
  if (why || !platform::IsWithin(path, dest_)) {
    return Refuse(Refusal(name, "its target " + Quote(target) + " is unsafe: " +
                                    why.value_or("it leaves the destination folder")),
                  path);
  }
  if (auto err = CheckParents(name, path)) return *err;
  return path;
}

void Extractor::NoteLink(const std::string& path) {
  std::string key = FoldCase(path);
  linkKeyLengths_.insert(key.size());
  linkKeys_.insert(std::move(key));
}

// Only the parents of a noted link's length are looked up: a deep name costs
// its length, not its length times its depth.
bool Extractor::BelowLink(const std::string& path) const {
  if (linkKeys_.empty()) return false;
  std::string key = FoldCase(path);
  for (std::size_t end : ParentEnds(key)) {
    if (linkKeyLengths_.contains(end) && linkKeys_.contains(key.substr(0, end))) return true;
  }
  return false;
}

std::vector<std::size_t> Extractor::ParentEnds(const std::string& path) const {
  std::vector<std::size_t> ends;
  for (std::size_t i = prefix_; i < path.size(); ++i) {
    if (platform::IsSeparator(path[i])) ends.push_back(i);
  }
  return ends;
}

// Looks at each parent folder on disk once: a link among them could carry
// the entry outside the destination. Of the folders that are missing only the
// topmost is noted, where the walk stops: the notes grow with the names, not
// with the square of their depth. A folder noted as there was noted after
// all above it, so the walk starts below the deepest one noted.
Status Extractor::CheckParents(std::string_view name, const std::string& path) {
  std::lock_guard lock(mu_);
  if (dirs_[dest_].fresh) return std::nullopt;
  auto ends = ParentEnds(path);
  std::size_t k = ends.size();
  for (; k > 0; --k) {
    auto it = dirs_.find(path.substr(0, ends[k - 1]));
    if (it == dirs_.end()) continue;
    if (it->second.fresh) return std::nullopt;
    break;
  }
  for (; k < ends.size(); ++k) {
    std::string dir = path.substr(0, ends[k]);
    auto info = platform::Lstat(dir);
    if (!info) {
      dirs_.emplace(std::move(dir), DirState{true, false});
      return std::nullopt;
    }
    if (info->kind == platform::FileInfo::Kind::symlink) {
      return Refusal(name, "its folder " + dir + " is a link");
    }
    // A file in the way makes the creation fail later, with its own message.
    if (info->kind != platform::FileInfo::Kind::directory) return std::nullopt;
    dirs_.emplace(dir, DirState{false, true});
  }
  return std::nullopt;
}

void Extractor::AddLink(Link link) {
  DropLink(link.path);
  if (!link.hard) NoteLink(link.path);
  linkAt_[link.path] = links_.size();
  links_.push_back(std::move(link));
  dropped_.push_back(false);
}

void Extractor::DropLink(const std::string& path) {
  auto it = linkAt_.find(path);
  if (it == linkAt_.end()) return;
  dropped_[it->second] = true;
  linkAt_.erase(it);
  linkKeys_.erase(FoldCase(path));
}

}  // namespace archive
