// The portable half of starting processes.

#include "platform/process.h"

#include "platform/fs.h"

namespace platform {

namespace {

bool IsFile(const std::string& path) {
  auto info = Stat(path);
  return info && info->kind != FileInfo::Kind::directory;
}

}  // namespace

std::optional<std::string> ResolveProgram(const std::string& program, std::string_view pathext) {
  if (IsFile(program)) return program;
  if (pathext.empty()) pathext = ".com;.exe;.bat;.cmd";
  while (!pathext.empty()) {
    std::size_t end = pathext.find(';');
    std::string_view ext = pathext.substr(0, end);
    pathext.remove_prefix(end == std::string_view::npos ? pathext.size() : end + 1);
    if (ext.empty()) continue;
    std::string candidate = program + std::string(ext);
    if (IsFile(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace platform
