// Generated histories for the analysis's property tests, the git that
// serves them, and a record's every field as text for comparing results.
#pragma once

#include <string>
#include <vector>

#include "shared_types/schemas.h"
#include "testing/fake_git.h"
#include "testing/git_log_writer.h"

namespace kv::test {

// Everything a record holds, timestamps as text.
std::string describe(const std::vector<AuthorStats>& records);

// A history with merges, equal instants in other offsets, names changing
// between commits, addresses differing in case, renames, binaries,
// excluded paths and odd zones. SHAs are unique for each (seed, index).
std::vector<LoggedCommit> generated_history(unsigned seed, std::size_t size);

// A git that knows this history and hands its output on in uneven pieces.
struct HistoryGit : FakeGit {
  explicit HistoryGit(const std::vector<LoggedCommit>& history) {
    log = git_log(history);
    uneven_pieces = true;
  }
};

}  // namespace kv::test
