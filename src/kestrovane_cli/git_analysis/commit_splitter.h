// Cuts git's output into each commit's part, as git printed it: from its
// header line up to the next header. What the cache keeps of a commit.
#pragma once

#include <functional>
#include <utility>
#include <string>
#include <string_view>

namespace kv {

class CommitSplitter {
 public:
  // Given each commit's SHA and its part, which ends with a line feed.
  using Keep = std::function<void(std::string_view sha, std::string_view part)>;
  explicit CommitSplitter(Keep keep) : keep_(std::move(keep)) {}

  void feed(std::string_view chunk);
  // Once git has ended well: the last commit's part. A run that failed is
  // not finished, so that a part git may have cut short is never kept.
  void finish();

 private:
  void take_line(std::string_view line);
  void hand_over();

  Keep keep_;
  std::string part_;     // the commit's lines so far
  std::string partial_;  // a line not yet ended
};

}  // namespace kv
