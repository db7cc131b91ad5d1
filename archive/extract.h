#pragma once
// Makes what the entries of an archive stand for, whatever archive they come
// from: folders, files and links, by the entry rules (entry_rules.h), or a
// listing of them.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/closer.h"
#include "archive/entry_rules.h"
#include "base/result.h"
#include "platform/fs.h"

namespace archive {

// Where a file entry's content goes: its file, or nowhere when the
// extractor only lists (its size is then recorded on Close).
class Extractor;
class Output {
 public:
  explicit Output(platform::File file, Closer* closer = nullptr)
      : file_(std::move(file)), closer_(closer) {}
  Output(Extractor& listing, std::size_t item) : listing_(&listing), item_(item) {}

  [[nodiscard]] Status Write(std::span<const char> data);
  // n zero bytes, a hole where the system can leave one (File::WriteHole).
  [[nodiscard]] Status WriteHole(std::uint64_t n);
  // With a closer, the file is handed to it; the failure returned is then a
  // whole one, "Create file PATH: reason", possibly of an earlier file.
  [[nodiscard]] Status Close();

 private:
  platform::File file_;
  Closer* closer_ = nullptr;
  Extractor* listing_ = nullptr;
  std::size_t item_ = 0;
  std::uint64_t size_ = 0;
};

// What an extractor that only lists records instead of making it: a check
// of an archive that writes nothing and looks at nothing on disk.
struct Listing {
  struct Item {
    enum class Kind { directory, file, hardlink, symlink, whole };
    Kind kind = Kind::file;
    std::string name;    // as stored, for messages; empty for whole
    std::string path;    // the destination
    std::string target;  // of a link: as it would be made
    unsigned mode = 0;
    std::uint64_t size = 0;
  };
  // In the order the unpacking would make them; a later item at the same
  // path replaces an earlier one. whole: the content that is no archive,
  // written as the destination folder itself.
  std::vector<Item> items;
  // Each refused entry, in entry order: the unpacking fails at the first.
  std::vector<Error> refusals;
  // Entries the format reader passes over, "name: why".
  std::vector<std::string> skipped;
};

// A link entry, made after all files.
struct Link {
  std::string name;    // as stored, for messages
  std::string path;    // where the link goes
  std::string target;  // hard link: the existing path; symbolic: as it is to be stored
  bool hard = false;
};

class Extractor {
 public:
  explicit Extractor(const std::string& dest);
  // An extractor that records into listing what it would make, and goes on
  // after a refused name (recorded as well) to find every other one.
  Extractor(const std::string& dest, Listing& listing);

  const std::string& dest() const { return dest_; }
  bool listing() const { return listing_ != nullptr; }

  // The entry rules (entry_rules.cpp), one protocol for every format: each
  // entry is placed in archive order, link or not; each link to be made is
  // added; MakeLinks comes last.
  //
  // The destination of the entry name of kind: the folder joined with it.
  // Refused, naming the entry as shown (name when empty), when the name is
  // unsafe, when it leaves the folder, or when one of its parent folders is a
  // link (one on disk, or a symbolic link entry placed so far). A symbolic
  // link's place is noted, so that later entries below it are refused; an
  // entry of another kind replaces the link added at its place, so that
  // entries below it are no longer refused for it.
  [[nodiscard]] Result<std::string> Place(std::string_view name, EntryKind kind,
                                          std::string_view shown = {});

  // The destination of the entry name, without Place's checks.
  std::string Destination(std::string_view name) const;

  // The existing file a hard link entry name points to, under the same rules.
  [[nodiscard]] Result<std::string> PlaceHardlinkTarget(std::string_view name,
                                                        std::string_view target);

  // Whether one of path's parent folders is the place of a symbolic link
  // noted so far.
  bool BelowLink(const std::string& path) const;

  // Records a link for MakeLinks; it replaces a link recorded at the same
  // path. A symbolic link's place is noted as by Place.
  void AddLink(Link link);

  // The folder of a directory entry, with its parents.
  [[nodiscard]] Status MakeDirectory(const std::string& path);

  // A file entry's file, created or truncated, its folder made first. May be
  // called from several threads at once.
  [[nodiscard]] Result<Output> CreateFile(const std::string& path, unsigned mode);

  // Waits until a file made at path is closed, before anything replaces it:
  // Windows keeps the name of an open file, even once it is removed.
  void Settle(const std::string& path) { closer_.Settle(path); }

  // The file that takes the place of the destination folder itself.
  [[nodiscard]] Result<Output> CreateWhole(unsigned mode);

  // Notes an entry that the format reader passes over (listing only).
  void Skip(std::string_view name, std::string_view why);

  // Waits for the files made so far to be closed, then makes the recorded
  // links: hard links in their order, then symbolic links.
  [[nodiscard]] Status MakeLinks();

 private:
  struct DirState {
    bool fresh = false;   // missing when first looked at (noted for the topmost such folder)
    bool exists = false;  // known to be a folder now
  };

  // Place's checks.
  [[nodiscard]] Result<std::string> Judge(std::string_view name, std::string_view shown);
  void NoteLink(const std::string& path);
  void DropLink(const std::string& path);
  [[nodiscard]] Status CheckParents(std::string_view name, const std::string& path);
  std::vector<std::size_t> ParentEnds(const std::string& path) const;
  [[nodiscard]] Status EnsureFolder(const std::string& dir);
  [[nodiscard]] Status MakeLink(const Link& link);
  bool TargetIsFolder(const Link& link) const;
  [[nodiscard]] Status ListLink(const Link& link);
  [[nodiscard]] Status CheckParentsOnDisk(std::string_view name, const std::string& path);

  friend class Output;
  [[nodiscard]] Result<std::string> Refuse(Error refusal, std::string path);
  Output Record(Listing::Item item);

  std::string dest_;
  std::size_t prefix_;          // length of dest_ and its separator in every destination
  Listing* listing_ = nullptr;  // where a listing extractor records what it would make

  std::mutex mu_;  // guards dirs_ for CreateFile
  std::unordered_map<std::string, DirState> dirs_;
  std::unordered_set<std::string> linkKeys_;        // noted link places, case-folded
  std::unordered_set<std::size_t> linkKeyLengths_;  // their lengths, ever noted
  std::unordered_set<std::string> realFolders_;     // found not to be links while making links
  std::unordered_set<std::string> files_;           // listing: the files made so far

  Closer closer_;
  std::vector<Link> links_;
  std::vector<bool> dropped_;
  std::unordered_map<std::string, std::size_t> linkAt_;
};

}  // namespace archive
