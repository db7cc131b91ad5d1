#include "updater/updater.h"

#include "archive/archive.h"
#include "base/log.h"
#include "platform/cmdline.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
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

// Whether path names a file below the staging folder, by its text: folded
// where names are case-blind.
bool InsideStaging(const std::string& path) {
  auto full = platform::FullPath(path);
  auto staging = platform::FullPath("./zembril_update");
  if (!full || !staging) return false;
  if (platform::NativeStyle() == platform::PathStyle::posix) {
    return platform::IsWithin(*full, *staging);
  }
  return platform::IsWithin(platform::ToLower(*full), platform::ToLower(*staging));
}

// The archive, open, with the staging folder emptied. With signing keys built
// in, the archive is opened so that nobody can write it meanwhile and
// verified through that handle before anything is changed.
platform::File OpenArchive(const std::string& path) {
  auto keys = SigningKeys();
  if (keys.empty()) {
    (void)platform::RemoveAll("./zembril_update");
    auto file = platform::OpenRead(path);
    if (!file) Fatal({file.error().text});
    return std::move(*file);
  }
  auto file = platform::OpenReadDenyWrite(path);
  if (!file) Fatal({Wrap("Verify " + path, file.error()).text});
  if (auto err = Verify(*file, path, keys)) Fatal({err->text});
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
  if (auto err = unpack(file, "./zembril_update")) Fatal({err->text});
  (void)file.Close();
}

void Install() {
  auto err = Mv("./zembril_update/zembril", "./");
  if (!err) return;
  MessageBoxPlain("Vostrel Updater",
                  "Update failed. Please close the running instance and run the updater "
                  "again.\n\n" +
                      err->text);
  Fatal({err->text});
}

// The archives go last: until they are gone a re-run does the whole update
// again. The zip last of all: a run stopped between the two would make the
// next one install the tar.gz, though the zip was the update chosen. Each
// signature goes after its archive: an archive left without its signature
// would be refused by every later run.
void CleanUp() {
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

void Updater() {
  std::string archive = ChooseArchive();
  Log({"updating from", archive});
  Unpack(archive);
  removeAll("./*.dll");
  removeAll("./*.dmp");
  Install();
  CleanUp();
}

bool Exist(const std::string& path) { return platform::Stat(path).has_value(); }

Status Mv(const std::string& src, const std::string& dst) {
  auto info = platform::Lstat(src);
  if (!info) return info.error();
  if (info->kind == FileInfo::Kind::directory) {
    auto names = platform::ListDir(src);
    if (!names) return names.error();
    for (const std::string& name : *names) {
      if (auto err = Mv(platform::Join(src, name), platform::Join(dst, name))) return err;
    }
    return std::nullopt;
  }
  if (auto err = platform::MkdirAll(platform::Dir(dst), 0755)) return err;
  // Windows refuses to rename onto a read-only file, and archives may carry
  // read-only files: without this, one such file would fail every later update.
  if (auto target = platform::Lstat(dst);
      target && target->readOnly && target->kind == FileInfo::Kind::file) {
    (void)platform::MakeWritable(dst);
  }
  return platform::Rename(src, dst);
}

void removeAll(const std::string& pattern) {
  for (const std::string& path : platform::Glob(pattern)) (void)platform::Remove(path);
}
