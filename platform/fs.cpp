// What the file-system contract builds from its own parts, the same on
// every platform.

#include "platform/fs.h"

namespace platform {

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

}  // namespace platform
