#pragma once
// Closing the files an unpacking writes, on threads of their own once
// closing is slow. On Windows an on-access scanner inspects each new file
// while its handle is closed: closed one after another, every file would add
// the scanner's time to the update; closed side by side, those times
// overlap. Where closing is quick, handing a file to another thread costs
// more than closing it (under Wine a wake-up is a round trip to its server,
// as a close is), so files are closed where they were written until closes
// are seen to take long.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "platform/fs.h"

namespace archive {

class Closer {
 public:
  // A close slower than this on average (over about the last eight) is worth
  // a thread: a quick one costs tens of microseconds, a scanner's
  // milliseconds.
  static constexpr std::chrono::microseconds kSlowClose{250};

  explicit Closer(std::chrono::nanoseconds slowClose = kSlowClose) : slowClose_(slowClose) {}
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;
  ~Closer();

  // Hands file over to be closed, or closes it here while closes are quick.
  // Returns the failure of a close, this one's or one handed over before
  // ("Create file PATH: reason"), so that it stops the unpacking as soon as
  // it is known. Waits while many files are pending: each holds a handle or
  // descriptor, of which a process has a bounded number.
  [[nodiscard]] Status Close(platform::File file);

  // Waits until no file handed over at path (as the system compares names)
  // is still open: Windows lets nobody else write a file while it is.
  void Settle(const std::string& path);

  // Waits until every file handed over is closed; the first failure.
  [[nodiscard]] Status Wait();

 private:
  void Work();
  [[nodiscard]] Status CloseHere(platform::File& file, const std::string& key,
                                 std::unique_lock<std::mutex>& lock);
  // The bookkeeping of a close that has finished, with the lock held.
  void Closed(const platform::File& file, const std::string& key, Status err);

  std::mutex mu_;
  std::condition_variable work_;  // a file is pending, or the closer stops
  std::condition_variable done_;  // a close has finished
  struct Pending {
    platform::File file;
    std::string key;  // its path by PathKey
  };
  std::deque<Pending> pending_;
  std::unordered_multiset<std::string> open_;  // paths handed over, by PathKey
  std::size_t closing_ = 0;
  const std::chrono::nanoseconds slowClose_;
  // How long closes took here, on average over the last few; once that is
  // longer than slowClose_, every later file goes to the threads.
  std::chrono::nanoseconds typical_{0};
  bool handOver_ = false;
  bool stop_ = false;
  Status failure_;
  std::vector<std::thread> threads_;
};

}  // namespace archive
