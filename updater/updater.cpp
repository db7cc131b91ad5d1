#include "updater/updater.h"

#include "platform/fs.h"
#include "platform/path.h"

using platform::FileInfo;

bool Exist(const std::string& path) { return platform::Stat(path).has_value(); }

Status Mv(const std::string& src, const std::string& dst) {
  auto info = platform::Lstat(src);
  if (!info) return info.error();
  if (info->kind == FileInfo::Kind::directory) {
    auto names = platform::ListDir(src);
    if (!names) return names.error();
    for (const std::string& name : *names) {
      if (auto err = Mv(platform::Join(src, name), platform::Join(dst, name))) return err;
    }
    return std::nullopt;
  }
  if (auto err = platform::MkdirAll(platform::Dir(dst), 0755)) return err;
  // Windows refuses to rename onto a read-only file, and archives may carry
  // read-only files: without this, one such file would fail every later update.
  if (auto target = platform::Lstat(dst);
      target && target->readOnly && target->kind == FileInfo::Kind::file) {
    (void)platform::MakeWritable(dst);
  }
  return platform::Rename(src, dst);
}

void removeAll(const std::string& pattern) {
  for (const std::string& path : platform::Glob(pattern)) (void)platform::Remove(path);
}
