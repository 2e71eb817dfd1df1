/*
 * Builds the text shown before a submission, which gives the author count, the total lines added
 * and removed, and what is and is not sent. It also builds a JSON view holding only each author's
 * commit count and first and last commit times.
 */
#include "kestrovane_cli/git_analysis/disclosure.h"

#include <limits>

#include "kestrovane_cli/author_stats_json.h"
#include "kestrovane_cli/git_analysis.h"
#include "support/saturating.h"

namespace kv {

std::string summarize_for_disclosure(const std::vector<AuthorStats>& stats, bool include_graph_and_readme) {
  std::uint64_t lines = 0;
  for (const auto& author : stats) {
    // For example, one author with 5 lines added and 3 removed and another with 2 removed give a
    // total of 10.
    lines = saturating_add(lines, saturating_add(author.lines_added, author.lines_removed));
  }
  std::string text = "sending: " + std::to_string(stats.size()) + " author(s), " + std::to_string(lines) +
                     " lines of aggregated stats (commit counts, line-add/remove totals, first/last commit "
                     "timestamps, each author's commit email, each author's first/last commit SHA, plus a "
                     "couple of additional randomly-sampled commit SHAs+timestamps per author \u2014 used "
                     "server-side to cross-check against GitHub's own history, never a full commit list "
                     "\u2014 and a per-language line-count breakdown inferred from file extensions, e.g. "
                     "'Python: 340', never the file paths themselves)";
  // With the graph and README included, file paths are sent, so the NOT sending list drops raw
  // file paths.
  if (include_graph_and_readme) {
    text +=
        ", plus graph.json's structural summary (module/file relationships, including file paths) and "
        "README.md's text.\nNOT sending: file contents, commit messages, or diffs.";
  } else {
    text += ".\nNOT sending: file contents, commit messages, diffs, or raw file paths.";
  }
  return text;
}

Json build_commit_timing_summary(const std::vector<AuthorStats>& stats) {
  Json authors = Json::array();
  // One entry per author, in the order of stats, without names or emails.
  for (const auto& author : stats) {
    Json entry = Json::object();
    entry["commit_count"] = author.commit_count;
    entry["first_commit_at"] = timestamp_json(author.first_commit_at);
    entry["last_commit_at"] = timestamp_json(author.last_commit_at);
    authors.push_back(std::move(entry));
  }
  Json summary = Json::object();
  summary["authors"] = std::move(authors);
  return summary;
}

}  // namespace kv
