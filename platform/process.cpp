// The portable half of starting processes.

#include "platform/process.h"

#include "platform/fs.h"

namespace platform {

namespace {

// A failing Stat (a missing or unreadable name) counts as no file, and so does a directory; any
// other kind counts as a file.
bool IsFile(const std::string& path) {
  auto info = Stat(path);
  return info && info->kind != FileInfo::Kind::directory;
}

// lowerEnd must already be lower case. Only A–Z in text are folded, so "X.BAT" ends with ".bat",
// while all other bytes must match exactly.
bool EndsWithFolded(std::string_view text, std::string_view lowerEnd) {
  if (text.size() < lowerEnd.size()) return false;
  text = text.substr(text.size() - lowerEnd.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lowerEnd[i]) return false;
  }
  return true;
}

bool Startable(std::string_view ext) {
  for (std::string_view known : {".com", ".exe", ".bat", ".cmd"}) {
    // The size check turns the suffix test into a whole match: ".EXE" passes, but ".xexe" does
    // not.
    if (ext.size() == known.size() && EndsWithFolded(ext, known)) return true;
  }
  return false;
}

// Why cmd.exe would change arg, or nothing.
std::optional<std::string> BatchArgumentRefusal(std::string_view arg) {
  // An argument holding a space or tab is quoted. This splits the characters below into those that
  // are always refused and those refused only when unquoted.
  bool blank = arg.find_first_of(" \t") != std::string_view::npos;
  for (char c : arg) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return "it holds a control character";
    if (std::string_view("\"%!").contains(c)) {
      return std::string("it holds \"") + c + "\", which cmd.exe interprets";
    }
    // Between the quotes that an argument with blanks gets these are plain.
    if (!blank && std::string_view("&|<>^(),;=").contains(c)) {
      return std::string("it holds \"") + c + "\", which cmd.exe interprets";
    }
  }
  if (blank && arg.ends_with('\\')) {
    return "it ends in a backslash that the quoting doubles, and cmd.exe keeps both";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ResolveProgram(const std::string& program, std::string_view pathext) {
  if (IsFile(program)) return program;
  if (pathext.empty()) pathext = ".com;.exe;.bat;.cmd";
  while (!pathext.empty()) {
    std::size_t end = pathext.find(';');
    std::string_view ext = pathext.substr(0, end);
    // Each step drops one entry and its ";", and the last entry empties the view. Empty entries,
    // as in ".exe;;.bat", fail Startable and are skipped.
    pathext.remove_prefix(end == std::string_view::npos ? pathext.size() : end + 1);
    if (!Startable(ext)) continue;
    std::string candidate = program + std::string(ext);
    if (IsFile(candidate)) return candidate;
  }
  return std::nullopt;
}

bool IsBatchFile(std::string_view path) {
  return EndsWithFolded(path, ".bat") || EndsWithFolded(path, ".cmd");
}

std::optional<std::string> BatchRefusal(const std::vector<std::string>& args) {
  // The loop starts at 1 because args[0] is not checked; the number in the message is this index.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (auto why = BatchArgumentRefusal(args[i])) {
      return "a batch file is not started with argument " + std::to_string(i) + ": " + *why;
    }
  }
  return std::nullopt;
}

}  // namespace platform
