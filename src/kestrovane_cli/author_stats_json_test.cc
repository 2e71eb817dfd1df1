/*
 * Checks that author_stats_to_dict writes every member in declaration order with nulls for absent
 * values, keeps a full 64-bit count and each timestamp's own offset, and returns an object that is
 * independent of the record and equal on every call.
 */
#include "kestrovane_cli/author_stats_json.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(AuthorStatsToDict, AllThirteenMembersInOrderWithNulls) {
  EXPECT_EQ(author_stats_to_dict(AuthorStats{}).dump(),
            R"({"github_handle":null,"github_handle_resolved":false,"lines_added":0,"lines_removed":0,)"
            R"("commit_count":0,"first_commit_at":null,"last_commit_at":null,"confidence_tier":"unverified",)"
            R"("author_email":null,"first_commit_sha":null,"last_commit_sha":null,"sample_commits":[],)"
            R"("language_breakdown":{}})");
  AuthorStats stats;
  stats.language_breakdown.set("Python", 300);
  stats.language_breakdown.set("Markdown", 40);
  stats.sample_commits.push_back({"abc", "2024-03-06T10:00:00+00:00"});
  stats.github_handle = "octo";
  stats.github_handle_resolved = true;
  // 18446744073709551615 is the largest 64-bit unsigned value; it must come out as that exact
  // integer, not as a rounded or negative number.
  stats.lines_added = 18446744073709551615u;
  stats.first_commit_at = parse_iso8601("2024-03-05T23:30:00Z");
  // A "Z" time prints as "+00:00", while a "-02:00" time keeps its own offset instead of being
  // shifted to UTC.
  stats.last_commit_at = parse_iso8601("2024-03-05T23:30:00-02:00");
  const AuthorStats before = stats;
  Json dict = author_stats_to_dict(stats);
  EXPECT_EQ(dict.dump(),
            R"({"github_handle":"octo","github_handle_resolved":true,"lines_added":18446744073709551615,)"
            R"("lines_removed":0,"commit_count":0,"first_commit_at":"2024-03-05T23:30:00+00:00",)"
            R"("last_commit_at":"2024-03-05T23:30:00-02:00","confidence_tier":"unverified","author_email":null,)"
            R"("first_commit_sha":null,"last_commit_sha":null,"sample_commits":[{"sha":"abc",)"
            R"("at":"2024-03-06T10:00:00+00:00"}],"language_breakdown":{"Python":300,"Markdown":40}})");
  // Emptying the dict's sample list must leave the record equal to its copy, which shows the dict
  // holds nothing shared with it.
  dict["sample_commits"].clear();
  EXPECT_EQ(stats, before);
  EXPECT_EQ(author_stats_to_dict(stats), author_stats_to_dict(stats));
}

}  // namespace
}  // namespace kv
