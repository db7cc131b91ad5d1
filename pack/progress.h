#pragma once
// One progress line on standard error, kept up to date, when it is a
// terminal; nothing otherwise.

#include <chrono>
#include <cstdint>
#include <mutex>

namespace pack {

class Progress {
 public:
  Progress(std::uint64_t files, std::uint64_t bytes);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // One more file of bytes done. May be called from several threads.
  void Done(std::uint64_t bytes);

 private:
  void Show();

  bool shown_;
  std::uint64_t files_, bytes_;
  std::uint64_t doneFiles_ = 0, doneBytes_ = 0;
  std::chrono::steady_clock::time_point last_{};
  std::mutex mu_;
};

}  // namespace pack
