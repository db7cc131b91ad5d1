#include "updater/updater.h"

#include <optional>
#include <unordered_set>

#include "archive/archive.h"
#include "platform/cmdline.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/signature.h"
#include "updater/msgbox.h"
#include "updater/signing.h"

using platform::FileInfo;

namespace {

// The archive named as the only argument, else the first default one present.
std::string ChooseArchive() {
  auto line = platform::CommandLine();
  auto args = line ? platform::SplitCommandLine(*line) : std::vector<std::string>();
  if (args.size() == 2 && Exist(args[1])) return args[1];
  if (Exist("./zembril.zip")) return "./zembril.zip";
  if (Exist("./zembril.tar.gz")) return "./zembril.tar.gz";
  Fatal({"no update"});
}

// Whether path names a file below the staging folder, by what both resolve
// to: neither a short name, a "\\?\" form nor a link hides it.
bool InsideStaging(const std::string& path) {
  auto staging = platform::RealPath("./zembril_update");
  if (!staging) return false;
  auto real = platform::RealPath(path);
  if (!real) real = platform::FullPath(path);
  return real && platform::IsWithin(platform::PathKey(*real), platform::PathKey(*staging));
}

// The archive, open, with the staging folder emptied. With signing keys built
// in, the archive is opened so that nobody can write it meanwhile and
// verified through that handle before anything is changed.
platform::File OpenArchive(const std::string& path) {
  auto keys = SigningKeys();
  if (keys.empty()) {
    (void)platform::RemoveAll("./zembril_update");
    auto file = platform::OpenRead(path);
    if (!file) Fatal({file.error().text()});
    return std::move(*file);
  }
  auto file = platform::OpenReadDenyWrite(path);
  if (!file) Fatal({Wrap("Verify " + path, file.error()).text()});
  if (auto err = platform::Verify(*file, path, keys)) Fatal({err->text()});
  (void)platform::RemoveAll("./zembril_update");
  return std::move(*file);
}

// Unpacks into the staging folder by the archive's ending; any other ending
// unpacks nothing and leaves the staging folder as it is.
void Unpack(const std::string& path) {
  auto unpack = path.ends_with(".zip")      ? archive::UnpackZip
                : path.ends_with(".tar.gz") ? archive::UnpackGzip
                                            : nullptr;
  if (!unpack) return;
  if (InsideStaging(path)) {
    Fatal({"Unpack " + path + ": it lies inside the staging folder, which is emptied first"});
  }
  platform::File file = OpenArchive(path);
  if (auto err = unpack(file, "./zembril_update")) Fatal({err->text()});
  (void)file.Close();
}

// The staging folders that the move emptied, each after those below it.
std::vector<std::string> Install() {
  std::vector<std::string> emptied;
  auto err = Mv("./zembril_update/zembril", "./", emptied);
  if (!err) return emptied;
  MessageBoxPlain("Vostrel Updater",
                  "Update failed. Please close the running instance and run the updater "
                  "again.\n\n" +
                      err->text());
  Fatal({err->text()});
}

// The archives go last: until they are gone a re-run does the whole update
// again. The zip last of all: a run stopped between the two would make the
// next one install the tar.gz, though the zip was the update chosen. Each
// signature goes after its archive: an archive left without its signature
// would be refused by every later run.
void CleanUp(const std::vector<std::string>& emptied) {
  // Removed one by one, nothing is listed; RemoveAll takes what is left.
  for (const std::string& folder : emptied) (void)platform::RemoveFolder(folder);
  (void)platform::RemoveAll("./zembril_update");
  for (const char* file : {"./zembril.exe", "./zembril.png", "./zembril_core.exe"}) {
    (void)platform::Remove(file);
  }
  for (std::string archive : {"./zembril.tar.gz", "./zembril.zip"}) {
    (void)platform::RemoveAll(archive);
    if (!SigningKeys().empty()) (void)platform::Remove(archive + ".sig");
  }
}

}  // namespace

void Updater(const StepDone& done) {
  std::string archive = ChooseArchive();
  Log({"updating from", archive});
  Unpack(archive);
  done("unpack");
  removeAll("./*.dll");
  removeAll("./*.dmp");
  done("purge");
  auto emptied = Install();
  done("move");
  CleanUp(emptied);
  done("cleanup");
}

bool Exist(const std::string& path) { return platform::Stat(path).has_value(); }

namespace {

// A folder of the destination, made ready (created, or found to be what it
// is called) once, when the first file goes into it: the checks cost a
// folder, not a file, and no folder's ancestors are looked at again.
struct Folder {
  std::string path;  // as the move spells it
  Folder* parent = nullptr;
  bool ready = false;
  bool fresh = false;  // made by this move: holds only what the move put there
  std::string real{};  // what it resolves to, once ready
  // The names it held before the move, as Keys, listed once when first asked.
  std::optional<std::unordered_set<std::string>> stored{};
};

const Folder& Root(const Folder& f) { return f.parent ? Root(*f.parent) : f; }

// Whether name is stored in f (in whatever case, where case is ignored)
// as f held it before the move.
Result<bool> Stored(Folder& f, const std::string& name) {
  if (!f.stored) {
    auto names = platform::ListDir(f.path);
    if (!names) return names.error();
    f.stored.emplace();
    for (const std::string& n : *names) f.stored->insert(platform::PathKey(n));
  }
  return f.stored->contains(platform::PathKey(name));
}

// An existing folder must be what its name says: a link or junction may lead
// elsewhere inside the destination, never out of it, and a name that the
// system resolves to another one (an 8.3 alias) would merge two folders.
Status CheckFolder(const Folder& f, const std::string& real, const std::string& expected) {
  if (platform::PathKey(real) == platform::PathKey(expected)) return std::nullopt;
  const std::string& root = Root(f).real;
  if (!platform::IsWithin(platform::PathKey(real), platform::PathKey(root))) {
    return PathError("mv", f.path, "it leads to " + real + ", outside " + root);
  }
  auto info = platform::Lstat(f.path);
  if (info && info->kind == FileInfo::Kind::symlink) return std::nullopt;
  return PathError("mv", f.path, "it is another name of " + real);
}

Status ReadyRoot(Folder& f) {
  auto info = platform::Stat(f.path);
  f.fresh = !info;
  if (!info || info->kind != FileInfo::Kind::directory) {
    if (auto err = platform::MkdirAll(f.path, 0755)) return err;
  }
  auto real = platform::RealPath(f.path);
  if (!real) return real.error();
  f.real = std::move(*real);
  f.ready = true;
  return std::nullopt;
}

Status Ready(Folder& f) {
  if (f.ready) return std::nullopt;
  if (!f.parent) return ReadyRoot(f);
  if (auto err = Ready(*f.parent)) return err;
  std::string expected = platform::Join(f.parent->real, platform::Base(f.path));
  if (!f.parent->fresh) {
    auto real = platform::RealFolder(f.path, f.parent->real);
    if (!real) return real.error();
    if (*real) {
      if (auto err = CheckFolder(f, **real, expected)) return err;
      f.real = std::move(**real);
      f.ready = true;
      return std::nullopt;
    }
  }
  if (auto err = platform::MkdirAll(f.path, 0755)) return err;
  f.real = std::move(expected);
  f.fresh = true;
  f.ready = true;
  return std::nullopt;
}

Status MoveFile(const std::string& src, Folder& to, const std::string& name) {
  if (auto err = Ready(to)) return err;
  std::string dst = platform::Join(to.path, name);
  // A folder this move made holds nothing but what it moved there. In
  // another, a name that can be no alias reaches the file stored under it or
  // nothing; only a name in the 8.3 form may reach another stored name.
  if (!to.fresh && platform::MayBeShortName(name)) {
    auto stored = Stored(to, name);
    if (!stored) return stored.error();
    if (!*stored && platform::Lstat(dst)) {
      auto real = platform::RealPath(dst);
      return PathError("mv", dst, "it is another name of " + (real ? *real : "an existing file"));
    }
  }
  return platform::Rename(src, dst);
}

Status MoveTree(const std::string& src, Folder& to, std::vector<std::string>& emptied) {
  auto entries = platform::ReadDir(src);
  if (!entries) return entries.error();
  for (const platform::DirEntry& entry : *entries) {
    std::string from = platform::Join(src, entry.name);
    if (entry.kind == FileInfo::Kind::directory) {
      Folder sub{.path = platform::Join(to.path, entry.name), .parent = &to};
      if (auto err = MoveTree(from, sub, emptied)) return err;
    } else if (auto err = MoveFile(from, to, entry.name)) {
      return err;
    }
  }
  emptied.push_back(src);
  return std::nullopt;
}

}  // namespace

Status Mv(const std::string& src, const std::string& dst) {
  std::vector<std::string> emptied;
  return Mv(src, dst, emptied);
}

Status Mv(const std::string& src, const std::string& dst, std::vector<std::string>& emptied) {
  auto info = platform::Lstat(src);
  if (!info) return info.error();
  if (info->kind == FileInfo::Kind::directory) {
    Folder root{.path = dst};
    return MoveTree(src, root, emptied);
  }
  Folder folder{.path = platform::Dir(dst)};
  return MoveFile(src, folder, std::string(platform::Base(dst)));
}

void removeAll(const std::string& pattern) {
  for (const std::string& path : platform::Glob(pattern)) (void)platform::Remove(path);
}
