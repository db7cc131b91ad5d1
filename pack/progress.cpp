/*
 * Counts finished files under a mutex and redraws one carriage-return line at most every 200 ms.
 * The destructor draws the final counts and ends the line. Sizes show in whole MiB, rounded down.
 */
#include "pack/progress.h"

#include <string>

#include "platform/process.h"

namespace pack {

Progress::Progress(std::uint64_t files, std::uint64_t bytes)
    : shown_(platform::StderrIsTerminal()), files_(files), bytes_(bytes) {}

Progress::~Progress() {
  if (!shown_ || doneFiles_ == 0) return;
  Show();
  platform::WriteStderr("\n");
}

void Progress::Done(std::uint64_t bytes) {
  // Off a terminal, nothing is counted or locked.
  if (!shown_) return;
  std::lock_guard lock(mu_);
  ++doneFiles_;
  doneBytes_ += bytes;
  auto now = std::chrono::steady_clock::now();
  if (now - last_ < std::chrono::milliseconds(200)) return;
  last_ = now;
  Show();
}

void Progress::Show() {
  constexpr std::uint64_t kMiB = 1 << 20;
  std::string line = "\rpacked " + std::to_string(doneFiles_) + " of " + std::to_string(files_) +
                     " files, " + std::to_string(doneBytes_ / kMiB) + " of " +
                     std::to_string(bytes_ / kMiB) + " MiB";
  platform::WriteStderr(line);
}

}  // namespace pack
