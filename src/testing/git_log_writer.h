// Writing the output the analysis reads from git, for fakes that stand in
// for it: commit headers in the analysis's pretty format, each followed by
// its numstat lines.
#pragma once

#include <string>
#include <vector>

namespace kv::test {

// One commit of a recorded log: `numstat` holds lines "added<TAB>removed<TAB>path".
struct LoggedCommit {
  std::string sha, name, email, date;
  std::vector<std::string> numstat;
};

// A commit's header line, newline included.
std::string log_header(const std::string& sha, const std::string& name, const std::string& email,
                       const std::string& date);

// One commit followed by a blank line, to be put together with others by hand.
std::string log_entry(const std::string& sha, const std::string& name, const std::string& email,
                      const std::string& date, const std::vector<std::string>& numstat = {});

// What git prints for these commits, in this order, byte for byte: a blank
// line only after a commit with numstat lines, no newline at the end.
std::string git_log(const std::vector<LoggedCommit>& commits);

}  // namespace kv::test
