#pragma once
// What an update with an archive would do, found by the updater's own
// readers and entry rules without writing a file.

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/crypto.h"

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
  // With public keys given: whether the signature was checked, and the key
  // file that verified it (empty when none did; the refusal is a problem).
  bool signatureChecked = false;
  std::string signedBy;

  bool installs() const;
};

// A public key and the file it was read from, which names it in the report.
struct KeyFile {
  std::string path;
  platform::PublicKey key;
};

// The report on the archive at path; an error only when it cannot be opened.
// With keys, path + ".sig" is verified as by an updater built with them.
[[nodiscard]] Result<Report> Check(const std::string& path, const std::vector<KeyFile>& keys = {});

std::string ReportText(const Report& report);
std::string ReportJson(const Report& report);

}  // namespace pack
