// A git that replays a recorded log, for the analysis and the commands that
// run it: faults can be injected into any run or into chosen workers.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"

namespace kv::test {

// Answers each command the analysis runs from `log`, the output of the
// single `git log`: the whole log; for `rev-list --count` the number of its
// commits; for `rev-list` their SHAs; and for a worker, given SHAs on its
// standard input, those commits, put together as git puts them. Records
// every command line it was given.
class FakeGit : public ProcessRunner {
 public:
  enum class Fault { kNone, kExitStatus, kSignal, kStartFailure, kHangUntilStopped };

  std::string log;
  // How every run ends, unless a worker's fault says otherwise.
  int exit_status = 0;
  int term_signal = 0;
  // When non-zero, the listing prints nothing and ends with this status.
  int list_exit_status = 0;
  // The faults of the workers, in the order they start.
  std::vector<Fault> worker_faults;
  // The log and the workers' output in UTF-16, as a configuration can ask.
  bool utf16 = false;
  // Output is handed on in chunks of `chunk_size` bytes, or, when
  // `uneven_pieces`, in pieces of varying size that differ between runs.
  std::size_t chunk_size = 4096;
  bool uneven_pieces = false;

  std::vector<std::vector<std::string>> commands;
  std::atomic<std::size_t> workers_started{0};
  std::atomic<int> workers_stopped{0};
  std::atomic<int> counts{0};  // runs of rev-list --count
  // For each worker that ran, the positions in the log of the commits it was given.
  std::vector<std::vector<std::size_t>> inputs;

  ProcessResult run(const std::vector<std::string>& argv, const OutputSink& on_stdout,
                    const ProcessOptions& how) override;

 private:
  void hand_on(std::string_view text, const OutputSink& on_stdout, std::size_t seed) const;
  std::string encoded(std::string text) const;

  std::mutex mutex_;  // workers run on threads of their own
};

}  // namespace kv::test
