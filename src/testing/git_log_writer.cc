/*
 * Writes git log text in the analysis's header format. header_text gives a bare header, log_entry
 * gives one commit ending in a blank line, and git_log gives the joined output of a whole history.
 */
#include "testing/git_log_writer.h"

#include "kestrovane_cli/git_analysis.h"

namespace kv::test {

namespace {

std::string header_text(const std::string& sha, const std::string& name, const std::string& email,
                        const std::string& date) {
  return std::string(COMMIT_SEPARATOR) + sha + "|" + name + "|" + email + "|" + date;
}

}  // namespace

std::string log_header(const std::string& sha, const std::string& name, const std::string& email,
                       const std::string& date) {
  return header_text(sha, name, email, date) + "\n";
}

std::string log_entry(const std::string& sha, const std::string& name, const std::string& email,
                      const std::string& date, const std::vector<std::string>& numstat) {
  std::string entry = log_header(sha, name, email, date);
  for (const auto& line : numstat) entry += line + "\n";
  return entry + "\n";
}

std::string git_log(const std::vector<LoggedCommit>& commits) {
  std::string out;
  bool after_numstat = false;
  for (std::size_t i = 0; i < commits.size(); ++i) {
    if (i > 0) out += after_numstat ? "\n\n" : "\n";
    const LoggedCommit& c = commits[i];
    out += header_text(c.sha, c.name, c.email, c.date);
    // Each numstat line is preceded by its line feed, so the log ends without one; a commit with
    // line "1\t2\tp" followed by another gives "header\n1\t2\tp\n\nnext header".
    for (const auto& line : c.numstat) out += "\n" + line;
    after_numstat = !c.numstat.empty();
  }
  return out;
}

}  // namespace kv::test
