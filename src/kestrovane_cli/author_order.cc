/*
 * Orders authors, and each author's languages, by returning pointers into the caller's vectors,
 * sorted largest first. stable_sort keeps ties in their input order. The pointers stay valid only
 * while the vectors they point into are left unchanged.
 */
#include "kestrovane_cli/author_order.h"

#include <algorithm>

namespace kv {

std::vector<const AuthorStats*> authors_by_lines_added(const std::vector<AuthorStats>& stats) {
  std::vector<const AuthorStats*> ordered;
  ordered.reserve(stats.size());
  for (const auto& author : stats) ordered.push_back(&author);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto* a, const auto* b) { return a->lines_added > b->lines_added; });
  return ordered;
}

std::vector<const std::pair<std::string, std::uint64_t>*> top_languages(const AuthorStats& author, std::size_t most) {
  std::vector<const std::pair<std::string, std::uint64_t>*> entries;
  entries.reserve(author.language_breakdown.size());
  for (const auto& entry : author.language_breakdown) entries.push_back(&entry);
  std::stable_sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->second > b->second; });
  // A `most` of 0 gives an empty list; with fewer entries than `most`, all of them are kept.
  if (entries.size() > most) entries.resize(most);
  return entries;
}

}  // namespace kv
