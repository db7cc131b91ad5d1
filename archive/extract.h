#pragma once
// The rules every entry follows, whatever archive it comes from: where it
// lands, which names are refused, and how folders, files and links are made.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "platform/fs.h"

namespace archive {

// The longest entry name unpacked.
inline constexpr std::size_t kMaxNameLength = 4096;

// The most folders an entry may lie below: no real application goes near
// it, and every step that walks a name's folders costs its depth.
inline constexpr int kMaxDepth = 256;

// Why an entry name is unsafe to unpack on Windows, or nothing when it is
// safe. "/" and "\" both separate elements, so that an archive is judged the
// same on every platform.
std::optional<std::string> UnsafeName(std::string_view name);

// Why a symbolic link at link (its path below the destination) must not
// point to target, or nothing when it may. A link stays inside the top
// folder that holds it (the destination for one at the top): that tree is
// what gets moved elsewhere, where a link climbing out of it would lead to
// whatever lies beside. So the target is relative, without drive, and its
// ".." elements come first and climb no higher than that folder.
std::optional<std::string> UnsafeLinkTarget(std::string_view link, std::string_view target);

// name for a message: in quotes, control characters escaped.
std::string Quote(std::string_view name);

// The failure for an entry that is refused.
Error Refusal(std::string_view name, std::string_view reason);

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

  const std::string& dest() const { return dest_; }

  // The destination of the entry name: the folder joined with it. Refused,
  // naming the entry as shown (name when empty), when the name is unsafe,
  // when it leaves the folder, or when one of its parent folders is a link
  // (one on disk, or a link entry noted so far).
  [[nodiscard]] Result<std::string> Place(std::string_view name, std::string_view shown = {});

  // The destination of the entry name, without Place's checks: for an entry
  // placed before, whose path was not kept.
  std::string Destination(std::string_view name) const;

  // The existing file a hard link entry name points to, under the same rules.
  [[nodiscard]] Result<std::string> PlaceHardlinkTarget(std::string_view name,
                                                        std::string_view target);

  // Records path as the place of a link entry, so that later entries below it
  // are refused.
  void NoteLink(const std::string& path);
  // Whether one of path's parent folders is a noted link.
  bool BelowLink(const std::string& path) const;

  // The folder of a directory entry, with its parents.
  [[nodiscard]] Status MakeDirectory(const std::string& path);

  // A file entry's file, created or truncated, its folder made first. May be
  // called from several threads at once.
  [[nodiscard]] Result<platform::File> CreateFile(const std::string& path, unsigned mode);

  // Records a link for MakeLinks; it replaces a link recorded at the same
  // path. A symbolic link is noted as well.
  void AddLink(Link link);
  // A later entry at path replaces the link recorded there; entries below
  // path are no longer refused for it.
  void DropLink(const std::string& path);

  // The recorded links: hard links in their order, then symbolic links.
  [[nodiscard]] Status MakeLinks();

 private:
  struct DirState {
    bool fresh = false;   // missing when first looked at (noted for the topmost such folder)
    bool exists = false;  // known to be a folder now
  };

  [[nodiscard]] Status CheckParents(std::string_view name, const std::string& path);
  std::vector<std::size_t> ParentEnds(const std::string& path) const;
  [[nodiscard]] Status EnsureFolder(const std::string& dir);
  [[nodiscard]] Status MakeLink(const Link& link);
  bool TargetIsFolder(const Link& link) const;
  [[nodiscard]] Status CheckParentsOnDisk(std::string_view name, const std::string& path);

  std::string dest_;
  std::size_t prefix_;  // length of dest_ and its separator in every destination

  std::mutex mu_;  // guards dirs_ for CreateFile
  std::unordered_map<std::string, DirState> dirs_;
  std::unordered_set<std::string> linkKeys_;  // noted link places, case-folded
  std::unordered_set<std::size_t> linkKeyLengths_;  // their lengths, ever noted
  std::unordered_set<std::string> realFolders_;     // found not to be links while making links

  std::vector<Link> links_;
  std::vector<bool> dropped_;
  std::unordered_map<std::string, std::size_t> linkAt_;
};

}  // namespace archive
