/*
 * Buffers archive bytes in a Writer over a temporary file. WriteOutput moves that file into place
 * only after the callback, the last flush and the close all succeed.
 */
#include "pack/output.h"

#include <exception>
#include <new>

#include "platform/path.h"

namespace pack {

Status Writer::Write(std::span<const char> data) {
  offset_ += data.size();
  // Data that would overflow the 1 MiB buffer flushes it first, and data of 1 MiB or more then
  // goes straight to the file. Example: 900 KiB buffered plus 200 KiB flushes the 900 and buffers
  // the 200. offset_ counts both paths.
  if (buffer_.size() + data.size() > kBuffer) {
    if (auto err = Flush()) return err;
    if (data.size() >= kBuffer) return file_.Write(data);
  }
  buffer_.insert(buffer_.end(), data.begin(), data.end());
  return std::nullopt;
}

Status Writer::Flush() {
  if (buffer_.empty()) return std::nullopt;
  auto err = file_.Write(buffer_);
  buffer_.clear();
  return err;
}

Status WriteOutput(const std::string& path, const std::function<Status(Writer&)>& write) {
  // Appended, not added up: GCC 12 at -O3 sees a false overlap in the sum.
  std::string name = ".";
  name.append(platform::Base(path)).append(".part");
  std::string temp = platform::Join(platform::Dir(path), name);
  auto file = platform::Create(temp, 0644);
  if (!file) return file.error();
  Writer writer(*file);
  Status err;
  // An exception must not leave the temporary file behind.
  try {
    err = write(writer);
  } catch (const std::bad_alloc&) {
    err = PathError("pack", path, "out of memory");
  } catch (const std::exception& e) {
    err = PathError("pack", path, e.what());
  }
  if (!err) err = writer.Flush();
  if (!err) err = file->Close();
  if (!err) err = platform::Rename(temp, path);
  if (err) {
    *file = platform::File();  // closed before it is removed, for Windows
    (void)platform::Remove(temp);
  }
  return err;
}

void Put16(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 2; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

void Put32(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

void Put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

}  // namespace pack
