#include "archive/closer.h"

#include <system_error>

#include "platform/path.h"

namespace archive {

namespace {

// Enough closes side by side to hide a scanner's few milliseconds per file
// behind the unpacking, few enough to cost nothing where closing is free.
constexpr std::size_t kThreads = 8;
constexpr std::size_t kMostPending = 64;
// Files are handed over a few at a time: the thread woken closes them one
// after another, one wake-up for each few files.
constexpr std::size_t kBatch = 4;

}  // namespace

Closer::~Closer() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

// Closes file on the caller's thread, timing it; lock is held on entry and
// on return.
Status Closer::CloseHere(platform::File& file, const std::string& key,
                         std::unique_lock<std::mutex>& lock) {
  open_.insert(key);
  lock.unlock();
  auto start = std::chrono::steady_clock::now();
  Status err = file.Close();
  auto took = std::chrono::steady_clock::now() - start;
  lock.lock();
  typical_ += (took - typical_) / 8;
  if (typical_ > slowClose_) handOver_ = true;
  Closed(file, key, std::move(err));
  return failure_;
}

void Closer::Closed(const platform::File& file, const std::string& key, Status err) {
  // By key: another thread's insertion may have rehashed the set meanwhile.
  open_.erase(open_.find(key));
  if (err && !failure_) failure_ = Wrap("Create file " + file.path(), *err);
  done_.notify_all();
}

Status Closer::Close(platform::File file) {
  std::string key = platform::PathKey(file.path());
  std::unique_lock lock(mu_);
  if (failure_) return failure_;
  if (!handOver_) return CloseHere(file, key, lock);
  if (threads_.size() < kThreads) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // No thread to be had: this file is closed here.
      if (threads_.empty()) return CloseHere(file, key, lock);
    }
  }
  done_.wait(lock, [&] { return pending_.size() < kMostPending; });
  open_.insert(key);
  pending_.push_back({std::move(file), std::move(key)});
  // A thread that is closing takes the next file when it is done, unwoken;
  // another is woken once a batch waits beyond those threads.
  bool wake = pending_.size() >= closing_ + kBatch;
  lock.unlock();
  if (wake) work_.notify_one();
  return std::nullopt;
}

void Closer::Settle(const std::string& path) {
  std::string key = platform::PathKey(path);
  std::unique_lock lock(mu_);
  if (!open_.contains(key)) return;
  work_.notify_one();  // it may wait for its batch
  done_.wait(lock, [&] { return !open_.contains(key); });
}

Status Closer::Wait() {
  std::unique_lock lock(mu_);
  work_.notify_one();  // the last files make no whole batch
  done_.wait(lock, [&] { return pending_.empty() && closing_ == 0; });
  return failure_;
}

void Closer::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    work_.wait(lock, [&] { return stop_ || !pending_.empty(); });
    if (pending_.empty()) return;
    Pending next = std::move(pending_.front());
    pending_.pop_front();
    ++closing_;
    lock.unlock();
    auto err = next.file.Close();
    lock.lock();
    --closing_;
    Closed(next.file, next.key, std::move(err));
  }
}

}  // namespace archive
