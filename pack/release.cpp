/*
 * Walks the release folder depth first into Items named under "zembril", collecting every problem
 * instead of stopping at the first. ReadRelease then sorts the items by name, warns of empty
 * folders, and runs the updater's name rules and a letter-case check over the sorted list. Any
 * problem turns the whole result into one error that lists them all.
 */
#include "pack/release.h"

#include <algorithm>
#include <map>

#include "archive/extract.h"
#include "base/utf8.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/text.h"

namespace pack {

namespace {

using platform::FileInfo;

// Fills release with items and warnings as it goes; ReadRelease reads problems afterwards and adds
// the name checks to it.
class Walk {
 public:
  Walk(const WalkOptions& options, Release& release) : options_(options), release_(release) {}

  void Folder(const std::string& path, const std::string& name);
  std::vector<std::string> problems;

 private:
  void Entry(const std::string& path, const std::string& name);
  void Link(const std::string& path, const std::string& name);
  void Add(Item item, const FileInfo& info);

  const WalkOptions& options_;
  Release& release_;
};

bool OnWindows() { return platform::NativeStyle() == platform::PathStyle::windows; }

void Walk::Folder(const std::string& path, const std::string& name) {
  // The folder's own entry, with its name ending in "/". On Windows it keeps 0755 and unixMode
  // false; on POSIX it takes its own bits when Stat succeeds.
  Item dir{Item::Kind::directory, name + "/", path, 0755, !OnWindows(), 0, {}};
  if (auto info = platform::Stat(path); info && !OnWindows()) dir.mode = info->mode & 0777;
  release_.items.push_back(std::move(dir));
  auto names = platform::ListDir(path);
  if (!names) {
    problems.push_back(names.error().text());
    return;
  }
  for (const std::string& element : *names) {
    Entry(platform::Join(path, element), name + "/" + element);
  }
}

void Walk::Add(Item item, const FileInfo& info) {
  item.size = info.size;
  // Windows has no permission bits, so only its read-only flag is kept: 0444 or 0644.
  if (OnWindows()) {
    item.mode = info.readOnly ? 0444 : 0644;
  } else {
    item.mode = info.mode & 0777;
    item.unixMode = true;
  }
  release_.bytes += item.size;
  release_.items.push_back(std::move(item));
}

void Walk::Link(const std::string& path, const std::string& name) {
  auto target = platform::ReadLink(path);
  if (!target) {
    problems.push_back(target.error().text());
    return;
  }
  std::string slashed = *target;
  // Windows link targets use backslashes; the archive stores "/" between elements.
  if (OnWindows()) std::replace(slashed.begin(), slashed.end(), '\\', '/');
  release_.items.push_back(Item{Item::Kind::symlink, name, path, 0777, true, 0, slashed});
  release_.warnings.push_back(name +
                              ": a symbolic link; Windows users without the privilege "
                              "to make links get a copy of what it points to");
}

void Walk::Entry(const std::string& path, const std::string& name) {
  // Lstat sees the link itself. Without --links the link is followed by Stat: a link to a file
  // packs its target's size and mode under the link's name, and a dangling link or a link to a
  // folder is a problem.
  auto info = platform::Lstat(path);
  if (!info) {
    problems.push_back(info.error().text());
    return;
  }
  if (info->kind == FileInfo::Kind::symlink && options_.links) return Link(path, name);
  if (info->kind == FileInfo::Kind::symlink) {
    info = platform::Stat(path);
    if (!info) {
      problems.push_back(info.error().text());
      return;
    }
    if (info->kind == FileInfo::Kind::directory) {
      problems.push_back("pack " + name +
                         ": a symbolic link to a folder; pass --links to pack it as a link");
      return;
    }
  }
  switch (info->kind) {
    case FileInfo::Kind::directory:
      return Folder(path, name);
    case FileInfo::Kind::file:
      return Add(Item{Item::Kind::file, name, path, 0, false, 0, {}}, *info);
    // Any other kind the platform reports is refused.
    default:
      problems.push_back("pack " + name + ": neither a file, a folder nor a link");
  }
}

std::string WithoutSlash(const std::string& name) {
  return name.ends_with('/') ? name.substr(0, name.size() - 1) : name;
}

archive::EntryKind EntryKindOf(Item::Kind kind) {
  switch (kind) {
    case Item::Kind::directory:
      return archive::EntryKind::directory;
    case Item::Kind::symlink:
      return archive::EntryKind::symlink;
    default:
      return archive::EntryKind::file;
  }
}

// What the updater's own rules say of each name: the extractor that only
// lists refuses exactly what an update would.
void CheckNames(const Release& release, std::vector<std::string>& problems) {
  // Refusals gather in listing.refusals and are copied out only after every name has been placed.
  // Placed links are added so the rules on link targets apply too. A name that is not valid UTF-8
  // is never placed.
  archive::Listing listing;
  archive::Extractor ex("zembril_update", listing);
  for (const Item& item : release.items) {
    std::string name = WithoutSlash(item.name);
    if (!IsValidUtf8(name)) {
      problems.push_back("pack " + archive::Quote(name) + ": the name is not valid UTF-8");
      continue;
    }
    // On POSIX it is part of the name; an update on Windows takes it for a folder.
    if (name.find('\\') != std::string::npos) {
      problems.push_back("pack " + archive::Quote(name) + ": \"\\\" separates folders on Windows");
    }
    auto path = ex.Place(name, EntryKindOf(item.kind));
    if (item.kind == Item::Kind::symlink && path) {
      ex.AddLink({name, *path, platform::FromSlash(item.target), false});
    }
  }
  for (const Error& refusal : listing.refusals) problems.push_back("pack " + refusal.text());
}

// Windows takes names that differ in letter case only for one.
void CheckCase(const Release& release, std::vector<std::string>& problems) {
  // Keys are lowercase names, and the first spelling seen stays. Sorted, "zembril/README" comes
  // before "zembril/Readme", so the latter is reported against the former.
  std::map<std::string, std::string> seen;
  for (const Item& item : release.items) {
    std::string name = WithoutSlash(item.name);
    auto [it, fresh] = seen.emplace(platform::ToLower(name), name);
    if (!fresh) {
      problems.push_back("pack " + archive::Quote(name) + ": Windows takes it and " +
                         archive::Quote(it->second) + " for one name");
    }
  }
}

// The update moves files only: a folder with none below it is not installed.
// Sorted, the names below a folder follow it.
void WarnEmpty(Release& release) {
  const auto& items = release.items;
  // All names with a folder's prefix form one run right after it. Example: zembril/a/,
  // zembril/a/b/, zembril/c warns of both folders, since neither holds a file or a link.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind != Item::Kind::directory) continue;
    bool holds = false;
    for (std::size_t k = i + 1; k < items.size() && items[k].name.starts_with(items[i].name); ++k) {
      if (items[k].kind != Item::Kind::directory) holds = true;
      if (holds) break;
    }
    if (!holds) release.warnings.push_back(items[i].name + ": an empty folder, not installed");
  }
}

}  // namespace

Result<Release> ReadRelease(const std::string& folder, const WalkOptions& options) {
  // Stat follows a link, so the release folder may itself be a link.
  auto info = platform::Stat(folder);
  if (!info) return info.error();
  if (info->kind != FileInfo::Kind::directory) return PathError("pack", folder, "not a folder");
  Release release;
  Walk walk(options, release);
  walk.Folder(folder, "zembril");
  // Sorting first fixes WarnEmpty's runs and which of two case-clashing names is reported. It also
  // gives the same archive whatever order ListDir returned.
  std::sort(release.items.begin(), release.items.end(),
            [](const Item& a, const Item& b) { return a.name < b.name; });
  WarnEmpty(release);
  CheckNames(release, walk.problems);
  CheckCase(release, walk.problems);
  if (walk.problems.empty()) return release;
  std::string text;
  for (const std::string& problem : walk.problems) text += (text.empty() ? "" : "\n") + problem;
  return Error{std::move(text)};
}

}  // namespace pack
