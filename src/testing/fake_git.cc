/*
 * Stands in for git by parsing the recorded log into commits on every run and answering from them.
 * A run without standard input that names rev-list gets either the count or the SHAs. Any other
 * run without input gets the whole log. A run with input is a worker and gets back the commits
 * whose SHAs it was sent. The command list and the worker inputs are guarded by the mutex, because
 * workers call run from their own threads.
 */
#include "testing/fake_git.h"

#include <poll.h>

#include <algorithm>

#include "kestrovane_cli/git_analysis.h"

namespace kv::test {

namespace {

struct Entry {
  std::string_view sha;
  std::string_view text;  // from its header to its last line, without the line ends after it
};

// Each commit runs from one separator to the next separator that begins a line, and the first
// commit starts wherever the separator first occurs.
std::vector<Entry> commits_of(std::string_view log) {
  std::vector<Entry> commits;
  for (std::size_t at = log.find(COMMIT_SEPARATOR); at != std::string_view::npos;) {
    const std::size_t next = log.find("\n" + std::string(COMMIT_SEPARATOR), at);
    std::string_view text = log.substr(at, next == std::string_view::npos ? next : next - at);
    // The SHA lies between the separator and the first '|'; a header without '|' yields an empty
    // SHA.
    const std::size_t sha_end = text.find('|');
    const std::string_view sha =
        text.substr(COMMIT_SEPARATOR.size(), sha_end == std::string_view::npos ? 0 : sha_end - COMMIT_SEPARATOR.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    commits.push_back({sha, text});
    at = next == std::string_view::npos ? next : next + 1;
  }
  return commits;
}

bool has(const std::vector<std::string>& argv, std::string_view word) {
  return std::find(argv.begin(), argv.end(), word) != argv.end();
}

}  // namespace

void FakeGit::hand_on(std::string_view text, const OutputSink& on_stdout, std::size_t seed) const {
  if (!uneven_pieces) {
    for (std::size_t at = 0; at < text.size(); at += chunk_size) on_stdout(text.substr(at, chunk_size));
    return;
  }
  std::size_t at = 0;
  // Piece sizes start at seed % 7 + 1 and follow step * 5 % 97 + 1, so they stay within 1 to 97
  // bytes; seed 3 gives 4, 21, 9, 46, 37 and so on.
  for (std::size_t step = seed % 7 + 1; at < text.size(); step = step * 5 % 97 + 1) {
    on_stdout(text.substr(at, step));
    at += step;
  }
}

std::string FakeGit::encoded(std::string text) const {
  if (!utf16) return text;
  std::string out = "\xFF\xFE";
  for (const char c : text) out += std::string{c, '\0'};
  return out;
}

ProcessResult FakeGit::run(const std::vector<std::string>& argv, const OutputSink& on_stdout,
                           const ProcessOptions& how) {
  {
    std::lock_guard lock(mutex_);
    commands.push_back(argv);
  }
  const ProcessResult ended{.exit_status = exit_status, .term_signal = term_signal};
  const auto commits = commits_of(log);
  if (!how.input && has(argv, "rev-list")) {
    if (has(argv, "--count")) {
      ++counts;
      // The count skips hand_on, so it is never chunked or encoded.
      on_stdout(std::to_string(commits.size()) + "\n");
      return ended;
    }
    if (list_exit_status != 0) return {.exit_status = list_exit_status};
    std::string listed;
    for (const auto& commit : commits) listed.append(commit.sha).push_back('\n');
    hand_on(listed, on_stdout, 3);
    return ended;
  }
  if (!how.input) {
    hand_on(encoded(log), on_stdout, 1);
    return ended;
  }

  // Workers are numbered in the order they reach this line, and that number picks their entry in
  // worker_faults; workers past its end run without a fault.
  const std::size_t index = workers_started.fetch_add(1);
  const Fault fault = index < worker_faults.size() ? worker_faults[index] : Fault::kNone;
  if (fault == Fault::kStartFailure) throw ProcessStartError("[Errno 11] Resource temporarily unavailable: 'git'");
  if (fault == Fault::kHangUntilStopped) {
    // Waits until the stop descriptor becomes readable or 10 seconds pass, then reports a stop by
    // signal 9.
    struct pollfd stop = {how.stop->fd(), POLLIN, 0};
    ::poll(&stop, 1, 10000);
    ++workers_stopped;
    return {.exit_status = 0, .term_signal = 9, .stopped = true};
  }
  std::string shown;
  std::vector<std::size_t> given;
  bool after_numstat = false;
  std::string_view input = *how.input;
  // Each complete input line is a SHA, and a final line without a line feed is ignored. A SHA that
  // matches several commits yields all of them.
  for (std::size_t end; (end = input.find('\n')) != std::string_view::npos; input.remove_prefix(end + 1)) {
    for (std::size_t i = 0; i < commits.size(); ++i) {
      if (commits[i].sha != input.substr(0, end)) continue;
      if (!given.empty()) shown += after_numstat ? "\n\n" : "\n";
      shown += commits[i].text;
      after_numstat = commits[i].text.find('\n') != std::string_view::npos;
      given.push_back(i);
    }
  }
  {
    std::lock_guard lock(mutex_);
    inputs.push_back(std::move(given));
  }
  // Seeding by the worker's index varies the piece sizes between workers.
  hand_on(encoded(std::move(shown)), on_stdout, index + 2);
  if (fault == Fault::kExitStatus) return {.exit_status = 1};
  if (fault == Fault::kSignal) return {.term_signal = 9};
  return ended;
}

}  // namespace kv::test
