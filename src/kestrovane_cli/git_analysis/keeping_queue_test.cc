/*
 * Tests a queue that hands each pushed (sha, output) pair to the writer given when it is built.
 * Every entry of every pushing thread must arrive in that thread's order. drain must return only
 * once all that was pushed has been written. push must block while the queue is full, until the
 * writer catches up.
 */
#include "kestrovane_cli/git_analysis/keeping_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace kv {
namespace {

TEST(KeepingQueue, WritesEveryEntryOfEveryThreadInTheOrderEachPushedThem) {
  std::map<std::string, std::vector<std::string>> written;  // by the pushing thread's name
  {
    // Declared before the threads so that it outlives them: at the block's end the jthreads are
    // destroyed, and so joined, first.
    KeepingQueue queue([&](std::string_view sha, std::string_view output) {
      written[std::string(sha)].emplace_back(output);
    });
    std::vector<std::jthread> threads;
    for (const std::string name : {"a", "b", "c"}) {
      threads.emplace_back([&queue, name] {
        // Large entries too, so that batches are handed over while others fill.
        for (int i = 0; i < 3000; ++i) queue.push(name, std::to_string(i) + std::string(i % 7 == 0 ? 5000 : 3, '.'));
      });
    }
  }  // the threads end, then the queue writes what is left
  ASSERT_EQ(written.size(), 3u);
  for (const auto& [name, outputs] : written) {
    ASSERT_EQ(outputs.size(), 3000u) << name;
    // Every seventh entry is 5000 dots long, and checking for i followed by '.' also tells entry 1
    // from entry 10.
    for (int i = 0; i < 3000; ++i) EXPECT_TRUE(outputs[i].starts_with(std::to_string(i) + ".")) << name << " " << i;
  }
}

TEST(KeepingQueue, DrainReturnsOnceWhatWasPushedIsWritten) {
  std::atomic<int> written = 0;
  KeepingQueue queue([&](std::string_view, std::string_view) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    ++written;
  });
  for (int i = 0; i < 100; ++i) queue.push("sha", "output");
  queue.drain();
  EXPECT_EQ(written.load(), 100);
  queue.drain();  // nothing pushed since
  EXPECT_EQ(written.load(), 100);
}

TEST(KeepingQueue, APushWaitsWhileTheQueueHoldsItsMost) {
  std::atomic<bool> release = false;
  std::atomic<std::size_t> pushed_bytes = 0;
  // The writer blocks until release, so nothing leaves the queue and the pusher can go on only
  // while the queue has room.
  KeepingQueue queue([&](std::string_view, std::string_view) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  std::jthread pusher([&] {
    const std::string output(64 << 10, 'x');
    for (int i = 0; i < 1000; ++i) {  // 64 MiB, far more than the queue holds
      queue.push("sha", output);
      pushed_bytes += output.size();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // After 300 ms less than 2 MiB may be pushed, about 32 entries of 64 KiB, so push must have
  // blocked long before the 1000th.
  EXPECT_LT(pushed_bytes.load(), std::size_t{2} << 20);
  release = true;
  pusher.join();
  EXPECT_EQ(pushed_bytes.load(), std::size_t{1000} * (64 << 10));
}

}  // namespace
}  // namespace kv
