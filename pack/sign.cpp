/*
 * Write streams the archive through platform::Sign and writes the DER bytes through WriteOutput,
 * so a .sig appears only whole. SignArchive's removal covers a failure in either step, and its own
 * result is ignored.
 */
#include "pack/sign.h"

#include "pack/output.h"
#include "platform/fs.h"
#include "platform/signature.h"

namespace pack {

namespace {

Status Write(const std::string& path, const platform::PrivateKey& key) {
  auto file = platform::OpenRead(path);
  if (!file) return file.error();
  auto der = platform::Sign(*file, path, key);
  if (!der) return der.error();
  return WriteOutput(path + ".sig", [&](Writer& out) {
    return out.Write(std::span(reinterpret_cast<const char*>(der->data()), der->size()));
  });
}

}  // namespace

Status SignArchive(const std::string& path, const platform::PrivateKey& key) {
  Status err = Write(path, key);
  if (err) (void)platform::Remove(path + ".sig");
  return err;
}

}  // namespace pack
