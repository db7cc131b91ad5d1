#include "archive/extract.h"

#include "archive/link_copy.h"
#include "platform/path.h"

namespace archive {

Status Output::Write(std::span<const char> data) {
  size_ += data.size();
  return listing_ ? std::nullopt : file_.Write(data);
}

Status Output::WriteHole(std::uint64_t n) {
  size_ += n;
  return listing_ ? std::nullopt : file_.WriteHole(n);
}

Status Output::Close() {
  if (closer_) return closer_->Close(std::move(file_));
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

Output Extractor::Record(Listing::Item item) {
  listing_->items.push_back(std::move(item));
  return Output(*this, listing_->items.size() - 1);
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
  // Parents first, so that each folder is made by one call.
  if (std::string parent = platform::Dir(dir); dir.size() > dest_.size() && parent != dir) {
    if (auto err = EnsureFolder(parent)) return err;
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
  closer_.Settle(path);  // an earlier entry at the same path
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
  return Output(std::move(*file), &closer_);
}

void Extractor::Skip(std::string_view name, std::string_view why) {
  if (listing_) listing_->skipped.push_back(Quote(name) + ": " + std::string(why));
}

// Hard links, then symbolic links to files, then to folders: where copies
// stand in for symbolic links, the copy of a folder then holds the copies
// of the links to files inside it, whatever their order in the archive.
Status Extractor::MakeLinks() {
  if (auto err = closer_.Wait()) return err;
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
