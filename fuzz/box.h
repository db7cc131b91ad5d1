#pragma once
// What every fuzz target shares: a fresh folder per input, and the proof that
// the unpacker changed nothing outside it.
//
// The folders, below a temporary root of the process:
//
//   root/            holds sentinel/ and nothing else
//     sentinel/      holds box/ and nothing else
//       box/         made anew for each input
//         dest       the unpacking destination, relative: "box/dest"
//
// While an input runs, every call that changes the file system (open for
// writing, mkdir, symlink, link, rename, unlink, rmdir, chmod) is checked
// where it really lands, links on the way resolved: anywhere but dest and
// below it aborts the process, naming the call. That covers the whole file
// system at the price of one realpath per call. After the input the listings
// of root, sentinel and box must still be exactly those above.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/fs.h"

namespace fuzz {

// The destination of every input, relative to the working directory.
inline const std::string kDest = "box/dest";

// Prepares root and sentinel once, and makes sentinel the working directory:
// called by LLVMFuzzerInitialize, which box.cpp defines for every target.
void Init();

// Makes a fresh box; with destExists, dest is made too (an unpacking into a
// folder that exists already).
void BeginInput(bool destExists);

// Checks the listings and removes the box.
void EndInput();

// While alive, file-system changes outside dest abort the process.
class Armed {
 public:
  Armed();
  ~Armed();
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

// data as an open file, without a path in the file system.
platform::File MemoryFile(const std::uint8_t* data, std::size_t size);

// Aborts with message on standard error: libFuzzer keeps the input.
[[noreturn]] void Fail(const std::string& message);

}  // namespace fuzz
