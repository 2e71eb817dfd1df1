// Hands what the cache is to keep to a thread of its own. The thread that
// reads git's output never waits on the database then: committing a write
// transaction, or SQLite folding its log into the database, would otherwise
// leave git blocked on a full pipe for as long.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kv {

class KeepingQueue {
 public:
  using Write = std::function<void(std::string_view sha, std::string_view output)>;
  // `write` runs on the queue's thread, one entry at a time, in the order
  // the entries were pushed.
  explicit KeepingQueue(Write write) : write_(std::move(write)) {}
  // Writes everything pushed, then returns.
  ~KeepingQueue();
  KeepingQueue(const KeepingQueue&) = delete;
  KeepingQueue& operator=(const KeepingQueue&) = delete;

  // May be called from several threads. Waits only while the queue holds
  // its most, so that a database slower than git cannot take memory without
  // bound.
  void push(std::string_view sha, std::string_view output);
  // Returns once everything pushed before it is written.
  void drain();

 private:
  struct Batch {
    std::string text;
    std::vector<std::size_t> ends;  // of each SHA, then of its output, in turn
  };
  void hand_over_locked();
  void run();

  Write write_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Batch filling_;
  std::deque<Batch> queued_;
  bool writing_ = false;  // a batch taken off the queue and not yet written
  bool ending_ = false;
  std::jthread thread_;  // started with the first entry
};

}  // namespace kv
