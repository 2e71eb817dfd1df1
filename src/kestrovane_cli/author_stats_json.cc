/*
 * Turns AuthorStats into JSON objects with the member names the output uses, then streams a list
 * of them through a caller's write callback as one JSON array. Each author is serialised and
 * written on its own, so the whole array is never held as a single value.
 */
#include "kestrovane_cli/author_stats_json.h"

#include "support/json_text.h"

namespace kv {

// An absent value becomes null rather than being left out, so every object carries every member.
Json nullable(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Timestamps are written as ISO 8601 text through format_iso8601.
Json timestamp_json(const std::optional<Timestamp>& at) { return at ? Json(format_iso8601(*at)) : Json(nullptr); }

Json author_stats_to_dict(const AuthorStats& stats) {
  Json samples = Json::array();
  for (const auto& sample : stats.sample_commits) {
    Json entry = Json::object();
    entry["sha"] = sample.sha;
    entry["at"] = sample.at;
    samples.push_back(std::move(entry));
  }
  Json breakdown = Json::object();
  // Each pair becomes one member; a language named twice keeps the last count.
  for (const auto& [language, lines] : stats.language_breakdown) breakdown[language] = lines;
  Json object = Json::object();
  object["github_handle"] = nullable(stats.github_handle);
  object["github_handle_resolved"] = stats.github_handle_resolved;
  object["lines_added"] = stats.lines_added;
  object["lines_removed"] = stats.lines_removed;
  object["commit_count"] = stats.commit_count;
  object["first_commit_at"] = timestamp_json(stats.first_commit_at);
  object["last_commit_at"] = timestamp_json(stats.last_commit_at);
  object["confidence_tier"] = stats.confidence_tier;
  object["author_email"] = nullable(stats.author_email);
  object["first_commit_sha"] = nullable(stats.first_commit_sha);
  object["last_commit_sha"] = nullable(stats.last_commit_sha);
  object["sample_commits"] = std::move(samples);
  object["language_breakdown"] = std::move(breakdown);
  return object;
}

void write_per_author_stats_json(const std::vector<AuthorStats>& stats,
                                 const std::function<void(std::string_view)>& write) {
  write("[");
  for (std::size_t i = 0; i < stats.size(); ++i) {
    // A comma goes before every author but the first, so an empty list writes "[]".
    if (i > 0) write(",");
    write(dump_json_body(author_stats_to_dict(stats[i])));
  }
  write("]");
}

}  // namespace kv
