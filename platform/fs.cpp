// What the file-system contract builds from its own parts, the same on
// every platform.

#include "platform/fs.h"

#include <utility>

#include "platform/fs_native.h"
#include "platform/path.h"

namespace platform {

namespace {

bool IsFolder(const std::string& path) {
  auto info = Stat(path);
  return info && info->kind == FileInfo::Kind::directory;
}

}  // namespace

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      path_(std::move(other.path_)),
      position_(other.position_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (isOpen()) native::Close(handle_);
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
    position_ = other.position_;
  }
  return *this;
}

File::~File() {
  if (isOpen()) native::Close(handle_);
}

Result<std::string> ReadFile(const std::string& path) {
  std::string data;
  if (auto err = ReadInto(path, data)) return *err;
  return data;
}

Status ReadInto(const std::string& path, std::string& data) {
  auto file = OpenRead(path);
  if (!file) return file.error();
  char buf[1 << 16];
  for (;;) {
    auto n = file->Read(buf);
    if (!n) return n.error();
    if (*n == 0) return std::nullopt;
    data.append(buf, *n);
  }
}

Status WriteFile(const std::string& path, std::string_view data, unsigned mode) {
  auto file = Create(path, mode);
  if (!file) return file.error();
  if (auto err = file->Write(data)) return err;
  return file->Close();
}

Result<std::vector<std::string>> ListDir(const std::string& path) {
  auto entries = ReadDir(path);
  if (!entries) return entries.error();
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (DirEntry& entry : *entries) names.push_back(std::move(entry.name));
  return names;
}

// The folder is made first and looked at only when that fails: most folders
// asked for are new, and their parents were asked for before them.
Status MkdirAll(const std::string& path, unsigned mode) {
  auto err = native::Mkdir(path, mode);
  if (!err) return std::nullopt;
  if (auto info = Stat(path)) {
    // There before, or made meanwhile by someone else: fine, if a folder.
    if (info->kind == FileInfo::Kind::directory) return std::nullopt;
    return native::NotAFolder(path);
  }
  std::string parent = Dir(path);
  if (parent == path || parent == "." || parent == "/") return err;
  if (auto up = MkdirAll(parent, mode)) return up;
  err = native::Mkdir(path, mode);
  if (err && IsFolder(path)) return std::nullopt;
  return err;
}

namespace {

// Descends into what the listing calls a folder: on Windows a reparse point
// that is no link (a cloud placeholder, a deduplicated folder) holds entries
// of its own.
Status RemoveTree(const std::string& path, FileInfo::Kind kind) {
  if (kind == FileInfo::Kind::directory) {
    // Most folders removed here are empty already (what a move left behind):
    // only the others are listed.
    auto removed = RemoveFolder(path);
    if (!removed) return removed.error();
    if (*removed) return std::nullopt;
    auto entries = ReadDir(path);
    if (!entries) return entries.error();
    Status first;
    for (const DirEntry& entry : *entries) {
      auto err = RemoveTree(Join(path, entry.name), entry.kind);
      if (err && !first) first = err;
    }
    if (first) return first;
    removed = RemoveFolder(path);
    if (!removed) return removed.error();
    // Entries came into it meanwhile: the failure in the system's words.
    if (!*removed) return Remove(path);
    return std::nullopt;
  }
  return Remove(path);
}

}  // namespace

Status RemoveAll(const std::string& path) {
  auto info = Lstat(path);
  if (!info) return info.error().missing ? Status() : Status(info.error());
  return RemoveTree(path, info->kind);
}

}  // namespace platform
