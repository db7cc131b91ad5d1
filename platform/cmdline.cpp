/*
 * Converts between a command line and its argument list, by the rules the header states.
 * SplitCommandLine skips blanks and hands each argument to NextArgument, which holds back runs of
 * backslashes until the next character decides them. QuoteCommandLine joins the arguments as Quote
 * escapes them.
 */
#include "platform/cmdline.h"

namespace platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads one argument from the front of line, which starts with a non-blank.
std::string NextArgument(std::string_view& line) {
  std::string arg;
  bool quoted = false;
  std::size_t slashes = 0;
  std::size_t i = 0;
  for (; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') {
      // Three backslashes before a quote give one backslash and a literal quote; two give one
      // backslash and toggle the quoted part.
      arg.append(slashes / 2, '\\');
      if (slashes % 2 == 1) {
        arg += '"';
      } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        arg += '"';  // "" inside a quoted part: one quote, and the part ends
        ++i;
        quoted = false;
      } else {
        quoted = !quoted;
      }
      slashes = 0;
      continue;
    }
    arg.append(slashes, '\\');
    slashes = 0;
    if (IsBlank(c) && !quoted) break;
    arg += c;
  }
  arg.append(slashes, '\\');
  line.remove_prefix(i);
  return arg;
}

std::string Quote(const std::string& arg) {
  if (arg.empty()) return "\"\"";
  bool blank = arg.find_first_of(" \t") != std::string::npos;
  if (arg.find_first_of("\"\\") == std::string::npos) return blank ? '"' + arg + '"' : arg;

  std::string out;
  if (blank) out += '"';
  std::size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
    } else {
      // The n backslashes already copied plus n+1 more make 2n+1, which the split reads back as n
      // and a literal quote.
      if (c == '"') out.append(slashes + 1, '\\');
      slashes = 0;
    }
    out += c;
  }
  if (blank) {
    // Trailing backslashes are doubled so that the closing quote stays a delimiter.
    out.append(slashes, '\\');
    out += '"';
  }
  return out;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  while (!line.empty()) {
    if (IsBlank(line.front())) {
      line.remove_prefix(1);
      continue;
    }
    args.push_back(NextArgument(line));
  }
  return args;
}

std::string QuoteCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += ' ';
    line += Quote(arg);
  }
  return line;
}

}  // namespace platform
