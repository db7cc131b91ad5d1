#pragma once
// What an update with an archive would do, found by the updater's own
// readers and entry rules without writing a file.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace pack {

struct Problem {
  enum class Kind { fails, differs, note };
  Kind kind = Kind::fails;
  std::string on = "both";  // "windows", "posix" or "both"
  std::string entry;        // the entry's name, when the problem has one
  std::string text;
};

struct Report {
  std::string archive;
  std::string format;   // "zip", "tar.gz" or "gzip"
  bool hasTop = false;  // entries under the top folder zembril
  std::uint64_t files = 0, folders = 0, links = 0, bytes = 0;
  std::vector<Problem> problems;

  bool installs() const;
};

// The report on the archive at path; an error only when it cannot be opened.
[[nodiscard]] Result<Report> Check(const std::string& path);

std::string ReportText(const Report& report);
std::string ReportJson(const Report& report);

}  // namespace pack
