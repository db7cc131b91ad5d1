#include "archive/link_copy.h"

#include "platform/fs.h"
#include "platform/path.h"

namespace archive {

namespace {

using platform::FileInfo;

Status CopyFile(const std::string& from, const std::string& to, bool readOnly) {
  auto in = platform::OpenRead(from);
  if (!in) return in.error();
  auto out = platform::Create(to, readOnly ? 0444 : 0644);
  if (!out) return out.error();
  char buf[1 << 16];
  for (;;) {
    auto n = in->Read(buf);
    if (!n) return n.error();
    if (*n == 0) return out->Close();
    if (auto err = out->Write(std::span<const char>(buf, *n))) return err;
  }
}

// Whether path is clear of link entries: none at it or above it.
bool Plain(const Extractor& ex, const std::string& path) {
  return !ex.BelowLink(platform::Join(path, "x"));
}

// Copies the tree at from to to; false when it holds what a copy may not
// take: a link, or a link entry that became a folder (links to files, made
// first, are copied as the files they became).
Result<bool> CopyTree(const Extractor& ex, const std::string& from, const std::string& to) {
  auto info = platform::Lstat(from);
  if (!info) return info.error();
  if (info->kind == FileInfo::Kind::symlink || info->kind == FileInfo::Kind::other) return false;
  if (info->kind == FileInfo::Kind::file) {
    if (auto err = CopyFile(from, to, info->readOnly)) return *err;
    return true;
  }
  if (!Plain(ex, from)) return false;
  if (auto err = platform::MkdirAll(to, 0755)) return *err;
  auto names = platform::ListDir(from);
  if (!names) return names.error();
  for (const std::string& name : *names) {
    auto copied = CopyTree(ex, platform::Join(from, name), platform::Join(to, name));
    if (!copied || !*copied) return copied;
  }
  return true;
}

}  // namespace

Result<bool> CopyInsteadOfLink(const Extractor& ex, const Link& link) {
  std::string target = platform::IsAbsolute(link.target)
                           ? platform::Clean(link.target)
                           : platform::Join(platform::Dir(link.path), link.target);
  auto full = platform::FullPath(target);
  auto dest = platform::FullPath(ex.dest());
  auto place = platform::FullPath(link.path);
  if (!full || !dest || !place || !platform::IsWithin(*full, *dest) || *full == *dest ||
      platform::IsWithin(*place, *full) || !platform::Lstat(*full)) {
    return false;
  }
  // In the extractor's own spelling, which its notes of link places use.
  std::string source = ex.Destination(full->substr(dest->size() + 1));
  if (!Plain(ex, source)) return false;
  auto copied = CopyTree(ex, source, link.path);
  if (copied && !*copied) (void)platform::RemoveAll(link.path);
  return copied;
}

}  // namespace archive
