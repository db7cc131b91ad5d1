#include "archive/extract.h"

#include <array>
#include <cstdio>

#include "archive/link_copy.h"
#include "base/utf8.h"
#include "platform/text.h"
#include "platform/path.h"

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

Status Output::Write(std::span<const char> data) {
  size_ += data.size();
  return listing_ ? std::nullopt : file_.Write(data);
}

Status Output::WriteHole(std::uint64_t n) {
  size_ += n;
  return listing_ ? std::nullopt : file_.WriteHole(n);
}

Status Output::Close() {
  if (!listing_) return file_.Close();
  std::lock_guard lock(listing_->mu_);
  listing_->listing_->items[item_].size = size_;
  return std::nullopt;
}

Extractor::Extractor(const std::string& dest) : dest_(platform::Clean(dest)) {
  if (dest_ == ".") {
    prefix_ = 0;
  } else {
    prefix_ = dest_.size() + (platform::IsSeparator(dest_.back()) ? 0 : 1);
  }
  auto info = platform::Lstat(dest_);
  dirs_[dest_] = info ? DirState{false, info->kind == platform::FileInfo::Kind::directory}
                      : DirState{true, false};
}

// As a fresh destination, so that nothing on disk is looked at.
Extractor::Extractor(const std::string& dest, Listing& listing) : Extractor(dest) {
  listing_ = &listing;
  dirs_[dest_] = DirState{true, false};
}

Result<std::string> Extractor::Refuse(Error refusal, std::string path) {
  if (!listing_) return refusal;
  listing_->refusals.push_back(std::move(refusal));
  return path;
}

Output Extractor::Record(Listing::Item item) {
  listing_->items.push_back(std::move(item));
  return Output(*this, listing_->items.size() - 1);
}

Result<std::string> Extractor::Place(std::string_view name, std::string_view shown) {
  if (shown.empty()) shown = name;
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

// Called with mu_ held. Listing, the folder and its parents are noted as
// made, unless a file entry was made at one of them.
Status Extractor::EnsureFolder(const std::string& dir) {
  DirState& state = dirs_[dir];
  if (state.exists) return std::nullopt;
  if (listing_) {
    for (std::string at = dir; at.size() >= dest_.size(); at = platform::Dir(at)) {
      if (files_.contains(at)) return PathError("mkdir", at, "a file entry is in the way");
      dirs_[at].exists = true;
      if (at == dest_ || at == ".") break;
    }
    return std::nullopt;
  }
  if (auto err = platform::MkdirAll(dir, 0755)) return err;
  state.exists = true;
  dirs_[dest_].exists = true;
  return std::nullopt;
}

Status Extractor::MakeDirectory(const std::string& path) {
  std::lock_guard lock(mu_);
  if (auto err = EnsureFolder(path)) return Wrap("Create directory " + path, *err);
  if (listing_) Record({Listing::Item::Kind::directory, "", path, "", 0, 0});
  return std::nullopt;
}

Result<Output> Extractor::CreateWhole(unsigned mode) {
  if (listing_) return Record({Listing::Item::Kind::whole, "", dest_, "", mode, 0});
  auto file = platform::Create(dest_, mode);
  if (!file) return file.error();
  return Output(std::move(*file));
}

Result<Output> Extractor::CreateFile(const std::string& path, unsigned mode) {
  std::string dir = platform::Dir(path);
  bool fresh;
  {
    std::lock_guard lock(mu_);
    if (auto err = EnsureFolder(dir)) return Wrap("Create file " + path, *err);
    if (listing_) {
      if (dirs_[path].exists) {
        return Wrap("Create file " + path, PathError("open", path, "a folder is in the way"));
      }
      files_.insert(path);
      return Record({Listing::Item::Kind::file, "", path, "", mode, 0});
    }
    fresh = dirs_[dest_].fresh;
  }
  // In a destination that was there before, a link at path itself would be
  // followed; the entry replaces it instead.
  if (!fresh) {
    auto info = platform::Lstat(path);
    if (info && info->kind == platform::FileInfo::Kind::symlink) {
      if (auto err = platform::Remove(path)) return Wrap("Create file " + path, *err);
    }
  }
  auto file = platform::Create(path, mode);
  if (!file) return Wrap("Create file " + path, file.error());
  return Output(std::move(*file));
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

void Extractor::Skip(std::string_view name, std::string_view why) {
  if (listing_) listing_->skipped.push_back(Quote(name) + ": " + std::string(why));
}

// Hard links, then symbolic links to files, then to folders: where copies
// stand in for symbolic links, the copy of a folder then holds the copies
// of the links to files inside it, whatever their order in the archive.
Status Extractor::MakeLinks() {
  enum Pass { hard, toFile, toFolder };
  for (Pass pass : {hard, toFile, toFolder}) {
    for (std::size_t i = 0; i < links_.size(); ++i) {
      const Link& link = links_[i];
      if (dropped_[i] || link.hard != (pass == hard)) continue;
      if (pass != hard && TargetIsFolder(link) != (pass == toFolder)) continue;
      if (auto err = MakeLink(link)) return err;
    }
  }
  return std::nullopt;
}

bool Extractor::TargetIsFolder(const Link& link) const {
  auto info = platform::Stat(platform::Join(platform::Dir(link.path), link.target));
  return info && info->kind == platform::FileInfo::Kind::directory;
}

// Links made so far may now stand among the folders of this one. Folders
// found to be real stay so while links are made (a link never replaces a
// folder), so each is looked at once: below the deepest one known.
Status Extractor::CheckParentsOnDisk(std::string_view name, const std::string& path) {
  auto ends = ParentEnds(path);
  std::size_t k = ends.size();
  while (k > 0 && !realFolders_.contains(path.substr(0, ends[k - 1]))) --k;
  for (; k < ends.size(); ++k) {
    std::string dir = path.substr(0, ends[k]);
    auto info = platform::Lstat(dir);
    if (!info) return std::nullopt;
    if (info->kind == platform::FileInfo::Kind::symlink) {
      return Refusal(name, "its folder " + dir + " is a link");
    }
    realFolders_.insert(std::move(dir));
  }
  return std::nullopt;
}

// Listing, a link is made as the system would: into a folder made by then,
// a hard link to a file entry.
Status Extractor::ListLink(const Link& link) {
  auto dir = dirs_.find(platform::Dir(link.path));
  if (dir == dirs_.end() || !dir->second.exists) {
    return Wrap("Create link " + link.path, PathError("link", link.path, "its folder is missing"));
  }
  if (link.hard && !files_.contains(link.target)) {
    return Wrap("Create link " + link.path, PathError("link", link.target, "no such file"));
  }
  using Kind = Listing::Item::Kind;
  Record({link.hard ? Kind::hardlink : Kind::symlink, link.name, link.path, link.target, 0, 0});
  if (link.hard) files_.insert(link.path);
  return std::nullopt;
}

Status Extractor::MakeLink(const Link& link) {
  if (!link.hard) {
    if (auto why = UnsafeLinkTarget(std::string_view(link.path).substr(prefix_), link.target)) {
      return Refusal(link.name, *why);
    }
  }
  if (listing_) return ListLink(link);
  if (auto err = CheckParentsOnDisk(link.name, link.path)) return err;
  if (link.hard) {
    if (auto err = CheckParentsOnDisk(link.name, link.target)) return err;
  }
  // A later entry replaces what an earlier one left at the same place.
  auto info = platform::Lstat(link.path);
  if (info && info->kind != platform::FileInfo::Kind::directory) {
    if (auto err = platform::Remove(link.path)) return Wrap("Create link " + link.path, *err);
  }
  Status err = link.hard ? platform::Hardlink(link.target, link.path)
                         : platform::Symlink(link.target, link.path);
  if (err && err->linkNotPermitted) {
    auto copied = CopyInsteadOfLink(*this, link);
    if (!copied) return Wrap("Create link " + link.path, copied.error());
    if (*copied) return std::nullopt;
  }
  if (err) return Wrap("Create link " + link.path, *err);
  return std::nullopt;
}

}  // namespace archive
