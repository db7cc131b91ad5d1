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

Status MkdirAll(const std::string& path, unsigned mode) {
  auto info = Stat(path);
  if (info) {
    if (info->kind == FileInfo::Kind::directory) return std::nullopt;
    return native::NotAFolder(path);
  }
  std::string parent = Dir(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto err = MkdirAll(parent, mode)) return err;
  }
  auto err = native::Mkdir(path, mode);
  // Created meanwhile by someone else: fine, as long as it is a folder.
  if (err && IsFolder(path)) return std::nullopt;
  return err;
}

// Descends into what Lstat calls a folder: on Windows a reparse point that is
// no link (a cloud placeholder, a deduplicated folder) holds entries of its own.
Status RemoveAll(const std::string& path) {
  auto info = Lstat(path);
  if (!info) return info.error().missing ? Status() : Status(info.error());
  if (info->kind == FileInfo::Kind::directory) {
    auto names = ListDir(path);
    if (!names) return names.error();
    Status first;
    for (const std::string& name : *names) {
      auto err = RemoveAll(Join(path, name));
      if (err && !first) first = err;
    }
    if (first) return first;
  }
  return Remove(path);
}

}  // namespace platform
