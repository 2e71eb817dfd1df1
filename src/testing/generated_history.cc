/*
 * Builds commit histories that are random but reproducible from a seed, and renders analysis
 * records as text for comparison. generated_history draws every choice from one Mersenne Twister
 * seeded with `seed`, so a given seed and size give the same commits. describe prints one line per
 * record with every field.
 */
#include "testing/generated_history.h"

#include <random>
#include <tuple>

namespace kv::test {

// The email, the first and last SHAs and the two instants are dereferenced without a check, so
// each record must hold them. A missing handle prints "-" and a resolved one gets "*".
std::string describe(const std::vector<AuthorStats>& records) {
  std::string text;
  for (const auto& a : records) {
    text += *a.author_email + " handle=" + a.github_handle.value_or("-") + (a.github_handle_resolved ? "*" : "") +
            " commits=" + std::to_string(a.commit_count) + " +" + std::to_string(a.lines_added) + "/-" +
            std::to_string(a.lines_removed) + " first=" + *a.first_commit_sha + "@" + a.first_commit_at->text +
            " last=" + *a.last_commit_sha + "@" + a.last_commit_at->text + " samples=";
    for (const auto& s : a.sample_commits) text += s.sha + "@" + s.at + ",";
    text += " languages=";
    for (const auto& [language, lines] : a.language_breakdown) text += language + ":" + std::to_string(lines) + ",";
    text += "\n";
  }
  return text;
}

std::vector<LoggedCommit> generated_history(unsigned seed, std::size_t size) {
  std::mt19937 random(seed);
  // Takes the raw draw modulo n, so each pick depends only on the seed and the order of the calls.
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::vector<std::pair<std::string, std::string>> people = {
      {"Ann", "ann@x.org"},           {"Ann B.", "ann@x.org"},
      {"ANN", "Ann@x.org"},           {"Octo", "7+octo@users.noreply.github.com"},
      {"Bob | Builder", "bob@x.org"}, {"Cy", "cy@x.org"},
      {"Dee", "dee@x.org"},           {"Eve", "eve@x.org"},
  };
  // The same instants, written in several offsets.
  const std::vector<std::string> dates = {
      "2024-03-05T14:00:00+01:00", "2024-03-05T13:00:00+00:00", "2024-03-05T15:00:00+02:00",
      "2024-03-06T10:00:00-05:00", "2024-03-06T15:00:00+00:00", "2024-03-07T09:30:00+05:30",
      "2024-03-08T00:00:00+24:00", "2024-03-07T00:00:00+00:00", "2023-01-01T00:00:00Z",
  };
  const std::vector<std::string> paths = {
      "src/a.py",          "src/b.rs",       "a.py => b.py", "src/{a.py => b.py}",  "logo.png",       "vendor/x/lib.go",
      "package-lock.json", "docs/README.md", "Makefile",     "\"caf\\303\\251.c\"", "web/app.min.js", "web/app.ts",
      "build/out.c",       "x.yml",          "lib/util.h",
  };
  std::vector<LoggedCommit> history;
  for (std::size_t i = 0; i < size; ++i) {
    LoggedCommit c;
    char sha[64];
    // Eight hex digits of the index, then 32 of the seed, make a 40-character SHA; index 1 with
    // seed 5 gives "00000001", then 31 zeros, then "5".
    std::snprintf(sha, sizeof sha, "%08zx%032x", i, seed);
    c.sha = sha;
    std::tie(c.name, c.email) = people[pick(people.size())];
    c.date = dates[pick(dates.size())];
    // On average one commit in six gets no numstat lines. The others get one to four lines, which
    // may name the same path more than once.
    if (pick(6) != 0) {  // else a merge or an empty commit: no numstat lines
      for (std::size_t n = 1 + pick(4); n > 0; --n) {
        const std::string& path = paths[pick(paths.size())];
        // Only the PNG is written as binary, with "-" for both counts.
        const bool binary = path == "logo.png";
        c.numstat.push_back(binary ? "-\t-\t" + path
                                   : std::to_string(pick(50)) + "\t" + std::to_string(pick(20)) + "\t" + path);
      }
    }
    history.push_back(std::move(c));
  }
  return history;
}

}  // namespace kv::test
