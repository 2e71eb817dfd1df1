#include "kestrovane_cli/git_analysis/keeping_queue.h"

#include "kestrovane_cli/git_analysis/helper_thread.h"

namespace kv {
namespace {

// Entries travel in batches of about this many bytes, and at most this many
// batches wait: a few tenths of a second of git's output, longer than the
// database takes to commit, in little of the memory an analysis may use.
constexpr std::size_t kBatchBytes = std::size_t{128} << 10;
constexpr std::size_t kMostQueued = 2;

}  // namespace

KeepingQueue::~KeepingQueue() {
  {
    std::lock_guard lock(mutex_);
    hand_over_locked();
    ending_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void KeepingQueue::push(std::string_view sha, std::string_view output) {
  std::unique_lock lock(mutex_);
  if (!thread_.joinable()) thread_ = helper_thread([this] { run(); });
  filling_.text.append(sha);
  filling_.ends.push_back(filling_.text.size());
  filling_.text.append(output);
  filling_.ends.push_back(filling_.text.size());
  if (filling_.text.size() < kBatchBytes) return;
  changed_.wait(lock, [this] { return queued_.size() < kMostQueued; });
  hand_over_locked();
}

void KeepingQueue::drain() {
  std::unique_lock lock(mutex_);
  hand_over_locked();
  changed_.wait(lock, [this] { return queued_.empty() && !writing_; });
}

void KeepingQueue::hand_over_locked() {
  if (filling_.ends.empty()) return;
  queued_.push_back(std::move(filling_));
  filling_ = Batch{};
  changed_.notify_all();
}

void KeepingQueue::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return !queued_.empty() || ending_; });
    if (queued_.empty()) return;
    Batch batch = std::move(queued_.front());
    queued_.pop_front();
    writing_ = true;
    lock.unlock();
    changed_.notify_all();  // room for a waiting push
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < batch.ends.size(); i += 2) {
      const std::string_view text(batch.text);
      write_(text.substr(start, batch.ends[i] - start), text.substr(batch.ends[i], batch.ends[i + 1] - batch.ends[i]));
      start = batch.ends[i + 1];
    }
    lock.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

}  // namespace kv
