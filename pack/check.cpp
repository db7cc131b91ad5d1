/*
 * Checks an update archive as the updater would treat it, without installing anything. Check opens
 * the file, verifies the signature first when keys are given, and picks the format from the name.
 * It then runs the unpacker through an Extractor that fills a Listing with items, skipped entries
 * and refusals. Judge turns that listing into counts and Problems in the Report, and ReportText
 * and ReportJson render the result. A report installs only while no problem is of kind fails.
 */
#include "pack/check.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "archive/archive.h"
#include "archive/extract.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/signature.h"
#include "platform/text.h"

namespace pack {

namespace {

using archive::Listing;
using Kind = Listing::Item::Kind;

// Every listed path is judged relative to this staging folder, below which the top folder zembril
// must lie.
constexpr const char* kDest = "zembril_update";

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// How the updater reads the archive: by its ending, case-sensitive; an
// archive named otherwise is told by its first bytes, and unpacked by nothing.
std::string FormatOf(const std::string& path, platform::File& file, std::vector<Problem>& out) {
  if (path.ends_with(".zip")) return "zip";
  if (path.ends_with(".tar.gz")) return "tar.gz";
  // An unknown ending is already a failure, but a format is still chosen so the rest of the check
  // runs: "update.bin" starting with "PK" is read as zip, anything else as tar.gz.
  out.push_back({Problem::Kind::fails, "both", "",
                 "the updater unpacks only an archive whose name ends in \".zip\" or \".tar.gz\" "
                 "(in lower case): nothing would be unpacked"});
  char head[2] = {};
  // A file shorter than two bytes, or a failed read, falls through to tar.gz.
  auto n = file.ReadAt(head, 0);
  if (n && *n == 2 && head[0] == 'P' && head[1] == 'K') return "zip";
  return "tar.gz";
}

// The entry name in a refusal's text: Refuse entry "NAME": why.
std::string RefusedName(const std::string& text) {
  // For `Refuse entry "a/b": outside`, begin is the first quote and end is the first `": ` after
  // it, giving a/b; without either, the entry stays empty.
  std::size_t begin = text.find('"');
  std::size_t end = text.find("\": ", begin + 1);
  if (begin == std::string::npos || end == std::string::npos) return "";
  return text.substr(begin + 1, end - begin - 1);
}

struct Installed {
  Listing::Item item;
  std::string rel;  // below the staging folder, "/" between elements
};

class Judge {
 public:
  Judge(Report& report, const Listing& listing) : r_(report), listing_(listing) {}
  void Run();

 private:
  void Add(Problem::Kind kind, std::string on, std::string entry, std::string text) {
    r_.problems.push_back({kind, std::move(on), std::move(entry), std::move(text)});
  }
  void Collect();
  void Count();
  void TopLevel(const std::string& rel);
  void CaseMerges();

  Report& r_;
  const Listing& listing_;
  // Keyed by rel, so a later entry at the same destination replaces an earlier one, and the map's
  // sorted order drives every later loop.
  std::map<std::string, Installed> items_;  // the last item at each destination
  // Holds only folders strictly below zembril, never zembril itself.
  std::set<std::string> parents_;           // folders that hold something installed
};

void Judge::Collect() {
  std::string prefix = std::string(kDest) + platform::Separator();
  for (const Listing::Item& item : listing_.items) {
    if (item.kind == Kind::whole) {
      Add(Problem::Kind::fails, "both", "",
          "the gzip content is not a tar archive: the staging folder becomes a file, and the "
          "move fails");
      continue;
    }
    // Refused entries were already reported as failures from the listing's refusals.
    if (!StartsWith(item.path, prefix)) continue;  // refused already
    std::string rel = item.path.substr(prefix.size());
    // After this, a backslash can remain in rel only on builds whose separator is '/', which is
    // when the check in Count can fire.
    if (platform::Separator() == '\\') std::replace(rel.begin(), rel.end(), '\\', '/');
    items_[rel] = {item, rel};
  }
}

void Judge::TopLevel(const std::string& rel) {
  std::string name = rel.substr(std::string("zembril/").size());
  std::string lower = platform::ToLower(name);
  // Compared in lower case: "zembril.exe" is reported for both systems, while "Zembril.EXE" is
  // reported for Windows only, whose names ignore case.
  for (const char* old : {"zembril.exe", "zembril.png", "zembril_core.exe"}) {
    if (lower != old) continue;
    Add(Problem::Kind::differs, name == old ? "both" : "windows", rel,
        "installed, then deleted by the clean-up, which removes the files of older releases");
  }
  // These endings are compared case-sensitively, so "A.DLL" is not noted.
  if (name.ends_with(".dll")) {
    Add(Problem::Kind::note, "both", rel,
        "installed after the purge of loose *.dll files, which removes every other loose "
        "library of the installation folder; the next update purges it too");
  }
  if (name.ends_with(".dmp")) {
    Add(Problem::Kind::differs, "both", rel,
        "a crash dump name: installed, and deleted by the next update's purge of loose *.dmp "
        "files");
  }
}

void Judge::Count() {
  for (const auto& [rel, in] : items_) {
    bool below = StartsWith(rel, "zembril/");
    if (rel == "zembril" && in.item.kind != Kind::directory) {
      Add(Problem::Kind::fails, "both", rel, "the top folder is a file: the move fails");
    }
    // Set by the top folder itself or by anything below it, directories included.
    if (rel == "zembril" || below) r_.hasTop = true;
    if (in.item.kind == Kind::directory) continue;
    if (!below) continue;
    // Walks up until zembril: "zembril/a/b/f" adds "zembril/a/b" and "zembril/a", while a file
    // directly in zembril adds nothing.
    for (std::string dir = platform::Dir(rel, platform::PathStyle::posix); dir != "zembril";
         dir = platform::Dir(dir, platform::PathStyle::posix)) {
      parents_.insert(dir);
    }
    if (in.item.kind == Kind::symlink) {
      ++r_.links;
      Add(Problem::Kind::differs, "windows", rel,
          "a symbolic link to " + archive::Quote(in.item.target) +
              ": Windows users without the privilege to make links get a copy");
    } else {
      ++r_.files;
      std::uint64_t size = in.item.size;
      // A hard link counts the size of the item whose path equals its target; with no match it
      // keeps its own size.
      if (in.item.kind == Kind::hardlink) {
        for (const auto& [other, target] : items_) {
          if (target.item.path == in.item.target) size = target.item.size;
        }
      }
      r_.bytes += size;
    }
    // "zembril/" is 8 characters, so no slash from index 8 on means a direct child:
    // "zembril/x.dll" qualifies, but "zembril/d/x.dll" does not.
    if (rel.find('/', 8) == std::string::npos) TopLevel(rel);
    if (rel.find('\\') != std::string::npos) {
      Add(Problem::Kind::differs, "both", rel,
          "\"\\\" separates folders on Windows and is part of the name on POSIX: the file lands "
          "in different places");
    }
  }
  // Counts only folders that hold a file or link, so empty folders and zembril itself are left
  // out.
  r_.folders = parents_.size();
  if (!r_.hasTop) {
    Add(Problem::Kind::fails, "both", "",
        "no entry lies under the top folder zembril: the move finds nothing to install and "
        "fails");
    return;
  }
  // Needs parents_ completed by the loop above, so it cannot be merged into that loop.
  for (const auto& [rel, in] : items_) {
    bool below = StartsWith(rel, "zembril/") || rel == "zembril";
    if (!below) {
      if (in.item.kind != Kind::directory) {
        Add(Problem::Kind::differs, "both", rel,
            "outside the top folder zembril: unpacked, never installed");
      }
      continue;
    }
    // A directory that no file or link lies below never appears in parents_.
    if (in.item.kind == Kind::directory && rel != "zembril" && !parents_.contains(rel)) {
      Add(Problem::Kind::differs, "both", rel,
          "an empty folder: not installed, the update "
          "moves files only");
    }
  }
}

// Windows takes names that differ in letter case only for one.
void Judge::CaseMerges() {
  // emplace keeps the first rel per lowercased key. With "zembril/A" and "zembril/a", the key maps
  // to "zembril/A", which sorts first, so only "zembril/a" is reported.
  std::map<std::string, std::string> files, folders;
  for (const auto& [rel, in] : items_) {
    if (in.item.kind != Kind::directory && StartsWith(rel, "zembril/")) {
      files.emplace(platform::ToLower(rel), rel);
    }
  }
  for (const std::string& dir : parents_) folders.emplace(platform::ToLower(dir), dir);
  for (const auto& [rel, in] : items_) {
    if (in.item.kind == Kind::directory || !StartsWith(rel, "zembril/")) continue;
    std::string key = platform::ToLower(rel);
    if (auto it = files.find(key); it != files.end() && it->second != rel) {
      Add(Problem::Kind::differs, "windows", rel,
          "Windows takes it and " + archive::Quote(it->second) +
              " for one file: only one of them is installed");
    }
    // The lookup ignores case, so a file at exactly a folder's path also matches.
    if (auto it = folders.find(key); it != folders.end()) {
      Add(Problem::Kind::fails, "windows", rel,
          "Windows takes it and the folder " + archive::Quote(it->second) +
              " for one name: the unpacking fails");
    }
  }
}

// Collect fills items_, Count fills parents_, and CaseMerges reads both, so this order is
// required.
void Judge::Run() {
  Collect();
  Count();
  CaseMerges();
  for (const std::string& skipped : listing_.skipped) {
    Add(Problem::Kind::differs, "both", "", "not unpacked, so not installed: " + skipped);
  }
}

std::string Json(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// null when no key was given; else whether and by which key it verified.
std::string SignatureJson(const Report& r) {
  // Three states: null when no key was given, verified false when none matched, and otherwise the
  // key path that verified.
  if (!r.signatureChecked) return "null";
  if (r.signedBy.empty()) return "{\"verified\": false, \"key\": null}";
  return "{\"verified\": true, \"key\": " + Json(r.signedBy) + "}";
}

const char* KindName(Problem::Kind kind) {
  switch (kind) {
    case Problem::Kind::fails:
      return "fails";
    case Problem::Kind::differs:
      return "differs";
    default:
      return "note";
  }
}

// The signature, checked by the updater's own verification, before anything
// else is read: as the updater does.
void VerifySignature(platform::File& file, const std::vector<KeyFile>& keys, Report& report) {
  std::vector<platform::PublicKey> points;
  // VerifiedBy's index points into points, which follows the order of keys, so it also indexes
  // keys.
  for (const KeyFile& k : keys) points.push_back(k.key);
  // Set before verifying, so a failed verification still reports verified false rather than null.
  report.signatureChecked = true;
  auto which = platform::VerifiedBy(file, report.archive, points);
  if (!which) {
    report.problems.push_back({Problem::Kind::fails, "both", "", which.error().text()});
    return;
  }
  report.signedBy = keys[*which].path;
  report.problems.push_back(
      {Problem::Kind::note, "both", "", "the signature verifies with the key " + report.signedBy});
}

}  // namespace

bool Report::installs() const {
  return std::none_of(problems.begin(), problems.end(),
                      [](const Problem& p) { return p.kind == Problem::Kind::fails; });
}

Result<Report> Check(const std::string& path, const std::vector<KeyFile>& keys) {
  auto file = platform::OpenRead(path);
  // Only an unopenable file yields an error instead of a report; every other failure becomes a
  // Problem.
  if (!file) return file.error();
  Report report;
  report.archive = path;
  // The signature is checked before the format is sniffed or anything is unpacked.
  if (!keys.empty()) VerifySignature(*file, keys, report);
  report.format = FormatOf(path, *file, report.problems);
  Listing listing;
  archive::Extractor ex(kDest, listing);
  Status err = report.format == "zip" ? archive::UnpackZipInto(*file, ex)
                                      : archive::UnpackGzipInto(*file, ex);
  for (const Error& refusal : listing.refusals) {
    report.problems.push_back(
        {Problem::Kind::fails, "both", RefusedName(refusal.text()), refusal.text()});
  }
  if (err) report.problems.push_back({Problem::Kind::fails, "both", "", err->text()});
  // A single whole item means gzip content that is not tar, so the format is renamed from tar.gz
  // to gzip.
  if (listing.items.size() == 1 && listing.items[0].kind == Kind::whole) report.format = "gzip";
  Judge(report, listing).Run();
  return report;
}

std::string ReportText(const Report& r) {
  std::string out = r.archive + ": " + r.format + "\n";
  out += "installs " + std::to_string(r.files) + " files (" + std::to_string(r.bytes) +
         " bytes), " + std::to_string(r.folders) + " folders, " + std::to_string(r.links) +
         " links from the top folder " + (r.hasTop ? "zembril" : "(none)") + "\n";
  for (const Problem& p : r.problems) {
    out += std::string(KindName(p.kind)) + " (" + p.on + "): ";
    // The entry is printed only for non-failing problems.
    if (!p.entry.empty() && p.kind != Problem::Kind::fails) out += p.entry + ": ";
    out += p.text + "\n";
  }
  out += r.installs() ? "verdict: the update installs\n" : "verdict: the update fails\n";
  return out;
}

std::string ReportJson(const Report& r) {
  // The on field is written between quotes without escaping, holding "both" or "windows" in this
  // code.
  std::string out =
      "{\"archive\": " + Json(r.archive) + ", \"format\": " + Json(r.format) +
      ", \"installs\": " + (r.installs() ? "true" : "false") +
      ", \"top\": " + (r.hasTop ? "\"zembril\"" : "null") +
      ", \"files\": " + std::to_string(r.files) + ", \"folders\": " + std::to_string(r.folders) +
      ", \"links\": " + std::to_string(r.links) + ", \"bytes\": " + std::to_string(r.bytes) +
      ", \"signature\": " + SignatureJson(r) + ", \"problems\": [";
  for (std::size_t i = 0; i < r.problems.size(); ++i) {
    const Problem& p = r.problems[i];
    out += std::string(i ? ", " : "") + "{\"kind\": \"" + KindName(p.kind) + "\", \"on\": \"" +
           p.on + "\", \"entry\": " + Json(p.entry) + ", \"text\": " + Json(p.text) + "}";
  }
  return out + "]}\n";
}

}  // namespace pack
