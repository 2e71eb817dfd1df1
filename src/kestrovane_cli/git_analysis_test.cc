/*
 * Tests the git log parser and the helpers around it. parse feeds a log in chunks of a chosen
 * size, so each parsing case can be checked against every split. The cases cover how authors are
 * grouped and counted, which lines are skipped or fail the analysis, how dates and zones are read
 * and ordered, and how sample commits are drawn. Later tests check no-reply address matching, path
 * exclusion, the environment git runs in, the disclosure text and the timing summary.
 */
#include "kestrovane_cli/git_analysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "kestrovane_cli/git_analysis/disclosure.h"
#include "kestrovane_cli/git_analysis/git_command.h"
#include "kestrovane_cli/git_analysis/git_log_parser.h"
#include "testing/git_log_writer.h"

namespace kv {
namespace {

using ::testing::AllOf;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::ThrowsMessage;

std::vector<AuthorStats> parse(std::string_view log, const IdentityMap* overrides = nullptr,
                               std::size_t chunk_size = std::string_view::npos) {
  GitLogParser parser(overrides);
  for (std::size_t pos = 0; pos < log.size(); pos += chunk_size) parser.feed(log.substr(pos, chunk_size));
  // A fixed seed keeps the sample commits the same from run to run.
  Random random(7);
  return parser.finish(random);
}

const auto& header = test::log_header;

std::string text_of(const std::optional<Timestamp>& at) { return at ? format_iso8601(*at) : "null"; }

// Languages are joined as "name=lines" in the order the breakdown holds them.
std::string breakdown(const AuthorStats& author) {
  std::string text;
  for (const auto& [language, lines] : author.language_breakdown) {
    text += (text.empty() ? "" : ", ") + language + "=" + std::to_string(lines);
  }
  return text;
}

TEST(GitLogParser, AggregatesOneRecordPerAddressInFirstSeenOrder) {
  const std::string log = header("c3", "Ann", "ann@x.org", "2024-03-07T10:00:00+01:00") +
                          "10\t2\tsrc/app.py\n5\t0\tREADME.md\n\n" +
                          header("c2", "Bob", "bob@x.org", "2024-03-06T10:00:00-05:00") + "1\t1\tmain.go\n\n" +
                          header("c1", "Ann Old Name", "ann@x.org", "2024-03-05T10:00:00Z") + "3\t4\tsrc/util.py\n";
  // Ann's two commits give 10+5+3 = 18 added and 2+0+4 = 6 removed. The breakdown counts both, so
  // Python is 10+2+3+4 = 19 and Markdown 5+0 = 5.
  const auto authors = parse(log);
  ASSERT_EQ(authors.size(), 2u);
  const AuthorStats& ann = authors[0];
  // The handle is the name on Ann's first header met, the newest commit, not "Ann Old Name".
  EXPECT_EQ(ann.github_handle, "Ann");
  EXPECT_FALSE(ann.github_handle_resolved);
  EXPECT_EQ(ann.author_email, "ann@x.org");
  EXPECT_EQ(ann.commit_count, 2u);
  EXPECT_EQ(ann.lines_added, 18u);
  EXPECT_EQ(ann.lines_removed, 6u);
  // A Z zone is printed as +00:00.
  EXPECT_EQ(text_of(ann.first_commit_at), "2024-03-05T10:00:00+00:00");
  EXPECT_EQ(ann.first_commit_sha, "c1");
  EXPECT_EQ(text_of(ann.last_commit_at), "2024-03-07T10:00:00+01:00");
  EXPECT_EQ(ann.last_commit_sha, "c3");
  EXPECT_EQ(ann.confidence_tier, "cli_reported");
  EXPECT_EQ(breakdown(ann), "Python=19, Markdown=5");
  EXPECT_TRUE(ann.sample_commits.empty());
  EXPECT_EQ(authors[1].github_handle, "Bob");
  // Bob's -05:00 offset is kept as given.
  EXPECT_EQ(text_of(authors[1].first_commit_at), "2024-03-06T10:00:00-05:00");
}

TEST(GitLogParser, EmptyOutputGivesNoAuthors) { EXPECT_TRUE(parse("").empty()); }

TEST(GitLogParser, ChunkBoundariesAndLineEndingsDoNotMatter) {
  const std::string body = header("c2", "Ann", "ann@x.org", "2024-03-07T10:00:00+01:00") + "10\t2\ta.py\n\n" +
                           header("c1", "Ann", "ann@x.org", "2024-03-05T10:00:00+01:00") + "1\t1\tb.rs";
  std::string crlf;
  for (const char c : body) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const auto expected = parse(body);
  for (const std::string& log : {body, crlf}) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::string_view::npos}) {
      const auto authors = parse(log, nullptr, chunk);
      ASSERT_EQ(authors.size(), 1u);
      // 10 + 1 added; Python is 10 + 2 = 12 and Rust 1 + 1 = 2.
      EXPECT_EQ(authors[0].lines_added, 11u) << "chunk " << chunk;
      EXPECT_EQ(breakdown(authors[0]), "Python=12, Rust=2") << "chunk " << chunk;
      EXPECT_EQ(authors[0].commit_count, 2u);
      EXPECT_EQ(authors, expected);
    }
  }
}

TEST(GitLogParser, CarriageReturnsInsideALineAreText) {
  // An author name with carriage returns tries to pass off a header and a
  // numstat line of its own; only the one before the line feed ends a line.
  const std::string name = "Ann\r@@COMMIT@@f0|Forged|forged@x.org|2020-01-01T00:00:00Z\r9999\t0\tforged.py\r";
  const std::string log = header("c2", name, "ann@x.org", "2024-03-07T10:00:00Z") + "1\t0\ta.c\r\n" +
                          header("c1", "Bob", "bob@x.org", "2024-03-06T10:00:00Z") + "2\t0\tb\rc.c\r\r\n";
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::string_view::npos}) {
    const auto authors = parse(log, nullptr, chunk);
    // The forged header and numstat stay inside Ann's name, so there are still two authors and Ann
    // adds only the 1 of a.c.
    ASSERT_EQ(authors.size(), 2u);
    EXPECT_EQ(authors[0].github_handle, name);
    EXPECT_EQ(authors[0].lines_added, 1u);
    EXPECT_EQ(breakdown(authors[0]), "C=1");
    EXPECT_EQ(authors[1].author_email, "bob@x.org");
    EXPECT_EQ(breakdown(authors[1]), "Other=2");  // the path is "b\rc.c\r"
  }
  // A carriage return that no line feed follows ends nothing either.
  const auto authors = parse(header("c1", "Ann", "ann@x.org", "2024-03-07T10:00:00Z") + "1\t0\ta.c\r");
  // The path keeps its "\r", so it is not read as C.
  EXPECT_EQ(breakdown(authors[0]), "Other=1");
}

TEST(GitLogParser, SkipsLinesThatAreNoNumstat) {
  const std::string log = "\n  \n" + header("c1", "Ann", "ann@x.org", "2024-03-05T10:00:00Z") +
                          "   \n\t\t\n\xC2\xA0\n"  // blank lines, a no-break space among them
                          "1\t2\n"                 // two fields
                          "1\t2\t3\t4.py\n"        // four fields
                          "7\t1\tok.py\n";
  const auto authors = parse(log);
  ASSERT_EQ(authors.size(), 1u);
  // Only "7\t1\tok.py" counts: 7 added, and Python 7 + 1 = 8.
  EXPECT_EQ(authors[0].lines_added, 7u);
  EXPECT_EQ(breakdown(authors[0]), "Python=8");
}

TEST(GitLogParser, OutputThatDoesNotBeginWithAHeaderFailsTheAnalysis) {
  const std::string ann = header("c1", "Ann", "ann@x.org", "2024-03-05T10:00:00Z") + "1\t0\ta.c\n";
  // The header in UTF-16 (little-endian, with its mark), as git writes it when asked to.
  std::string utf16 = "\xFF\xFE";
  for (const char c : ann) utf16 += std::string{c, '\0'};
  const struct {
    std::string log;
    std::string first_line;
  } cases[] = {
      {"3\t3\tforged.py\n" + ann, "'3\\u00093\\u0009forged.py'"},
      {"stray\n" + ann, "'stray'"},
      {utf16, "'\xEF\xBF\xBD\xEF\xBF\xBD@\\u0000@\\u0000C\\u0000O"},
      {"+AEAAQA-COMMIT+AEAAQA-c1+AHw-Ann+AHw-ann+AEA-x.org+AHw-2024-03-05T10:00:00Z\n" + ann, "'+AEAAQA-COMMIT"},
  };
  for (const auto& c : cases) {
    // The failure comes however the log is chunked, even one byte at a time.
    for (const std::size_t chunk : {std::size_t{1}, std::string_view::npos}) {
      // The message quotes the first line escaped, as the expected texts show for tabs and zero
      // bytes, with no line feed and a closing quote at the end.
      EXPECT_THAT([&] { parse(c.log, nullptr, chunk); },
                  ThrowsMessage<AnalysisError>(
                      AllOf(HasSubstr("git's output does not begin with a commit header: " + c.first_line),
                            ::testing::EndsWith("'"), Not(HasSubstr("\n")))))
          << c.log;
    }
  }
  EXPECT_EQ(parse("\n \t\n" + ann).size(), 1u);  // blank lines first are no output
}

TEST(GitLogParser, CountsThatAreNotPlainDigitsCountZero) {
  const std::string log = header("c1", "Ann", "ann@x.org", "2024-03-05T10:00:00Z") +
                          "-\t-\tlogo.png\n"
                          "12a\t+3\tx.c\n"
                          "\t\tnoname.h\n"
                          "99999999999999999999999\t1\thuge.txt\n";
  const auto authors = parse(log);
  ASSERT_EQ(authors.size(), 1u);
  // The 23-digit count is held at the largest uint64, and so is the Other total it joins. "-",
  // "12a", "+3" and an empty field all count 0.
  EXPECT_EQ(authors[0].lines_added, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(authors[0].lines_removed, 1u);
  // Other comes first because logo.png, met first, starts it with 0 + 0.
  EXPECT_EQ(breakdown(authors[0]), "Other=18446744073709551615, C=0");
}

TEST(GitLogParser, ExcludedPathsAddNothingButTheCommitCounts) {
  const std::string log = header("c1", "Ann", "ann@x.org", "2024-03-05T10:00:00Z") +
                          "5\t5\tnode_modules/x/index.js\n"
                          "5\t5\tvendor/x/a.py => lib/a.py\n"
                          "5\t5\tsrc/a.py => vendor/a.py\n"
                          "5\t5\tyarn.lock\n"
                          "5\t5\tpackage-lock.json\n";
  const auto authors = parse(log);
  ASSERT_EQ(authors.size(), 1u);
  // A rename counts as excluded when either side of it is; the commit itself still counts.
  EXPECT_EQ(authors[0].commit_count, 1u);
  EXPECT_EQ(authors[0].lines_added, 0u);
  EXPECT_TRUE(authors[0].language_breakdown.empty());
}

TEST(GitLogParser, AuthorNameMayHoldBars) {
  // Bars inside the name are not taken as field separators, and the address is still found.
  const auto authors = parse(header("c1", "A | B|C", "ab@x.org", "2024-03-05T10:00:00Z"));
  ASSERT_EQ(authors.size(), 1u);
  EXPECT_EQ(authors[0].github_handle, "A | B|C");
  EXPECT_EQ(authors[0].author_email, "ab@x.org");
}

TEST(GitLogParser, NamesAndAddressesOfAnyLengthAreKeptWhole) {
  // Short texts share blocks of room, long ones get their own, between them.
  std::vector<std::pair<std::string, std::string>> people;
  std::string log;
  // Lengths from 0 to 2.5 million, three people each, with the tag keeping every name and address
  // distinct.
  for (const std::size_t length : {0, 9, 200000, 300000, 2500000}) {
    for (int copy = 0; copy < 3; ++copy) {
      const std::string tag = std::to_string(people.size());
      people.emplace_back(std::string(length, 'n') + tag, tag + "@" + std::string(length / 2, 'x'));
      log += header("c" + tag, people.back().first, people.back().second, "2024-03-05T10:00:00Z") + "1\t0\ta.py\n";
    }
  }
  const auto authors = parse(log);
  ASSERT_EQ(authors.size(), people.size());
  for (std::size_t i = 0; i < people.size(); ++i) {
    EXPECT_EQ(authors[i].github_handle, people[i].first) << i;
    EXPECT_EQ(authors[i].author_email, people[i].second) << i;
    // Each person has one commit, so it is both the first and the last.
    EXPECT_EQ(authors[i].first_commit_sha, "c" + std::to_string(i)) << i;
  }
}

TEST(GitLogParser, NameThatIsNotUtf8GetsReplacementCharacters) {
  const auto authors = parse(header("c1",
                                    "Jos\xE9 Garc\xED"
                                    "a",
                                    "jose@x.org", "2024-03-05T10:00:00Z"));
  ASSERT_EQ(authors.size(), 1u);
  // Each byte that is not valid UTF-8 becomes one replacement character, and the valid bytes are
  // kept as they are.
  EXPECT_EQ(authors[0].github_handle,
            "Jos\xEF\xBF\xBD Garc\xEF\xBF\xBD"
            "a");
}

struct BadHeader {
  std::string line;
  std::string expected;
};

TEST(GitLogParser, HeadersThatCannotBeParsedFailTheAnalysis) {
  // Too few fields are reported with their count; a bad date is reported quoted, and an empty date
  // as ''.
  const BadHeader cases[] = {
      {"@@COMMIT@@c1|Ann|2024-03-05T10:00:00Z\n", "found 3"},
      {"@@COMMIT@@c1\n", "found 1"},
      {"@@COMMIT@@c1|Ann|ann@x.org|yesterday\n", "'yesterday'"},
      {"@@COMMIT@@c1|Ann|ann@x.org|2024-03-05T10:00:00\n", "'2024-03-05T10:00:00'"},
      {"@@COMMIT@@c1|Ann|ann@x.org|\n", "''"},
  };
  for (const auto& c : cases) {
    // Each case alone is a whole log, with the header as its only line.
    EXPECT_THAT([&] { parse(c.line); }, ThrowsMessage<AnalysisError>(HasSubstr(c.expected))) << c.line;
  }
}

TEST(GitLogParser, OddZonesAndYearsAreReadAsGitPrintsThem) {
  // All four are the instant 2023-11-14T22:13:20Z, as git prints a recorded
  // zone out of range; the year-12024 commit is the last.
  const std::string log = header("c5", "Ann", "a@x.org", "12024-03-05T00:00:00+00:00") +
                          header("c4", "Ann", "a@x.org", "2023-12-06T12:13:20+518:00") +
                          header("c3", "Ann", "a@x.org", "2023-11-15T22:13:20+24:00") +
                          header("c2", "Ann", "a@x.org", "2023-11-14T23:28:20+00:75") +
                          header("c1", "Ann", "a@x.org", "2023-11-14T22:13:20+00:00");
  const auto authors = parse(log);
  ASSERT_EQ(authors.size(), 1u);
  // The four commits at the same instant tie, so c4, met first, is the first commit, and its own
  // zone and local date are kept.
  EXPECT_EQ(authors[0].first_commit_sha, "c4");
  EXPECT_EQ(text_of(authors[0].first_commit_at), "2023-12-06T12:13:20+518:00");
  EXPECT_EQ(format_local_date(*authors[0].first_commit_at), "2023-12-06");
  EXPECT_EQ(authors[0].last_commit_sha, "c5");
  EXPECT_EQ(text_of(authors[0].last_commit_at), "12024-03-05T00:00:00+00:00");
  std::set<std::string> sampled;
  for (const auto& s : authors[0].sample_commits) sampled.insert(s.sha + " " + s.at);
  // With c4 and c5 as first and last, the three others are all sampled.
  EXPECT_EQ(sampled, (std::set<std::string>{"c1 2023-11-14T22:13:20+00:00", "c2 2023-11-14T23:28:20+00:75",
                                            "c3 2023-11-15T22:13:20+24:00"}));
  // Another shape still fails the analysis, as does a date outside the calendar.
  for (const char* date : {"2023-11-14T22:13:20+0100", "2023-02-29T10:00:00+24:00"}) {
    // A zone without its colon, and 29 February in a year that is not a leap year.
    EXPECT_THROW(parse(header("c1", "Ann", "a@x.org", date)), AnalysisError) << date;
  }
}

TEST(GitLogParser, AddressesAreComparedExactly) {
  const std::string log = header("c2", "Ann", "Ann@X.org", "2024-03-05T10:00:00Z") +
                          header("c1", "Ann", "ann@x.org", "2024-03-04T10:00:00Z");
  IdentityMap overrides;
  overrides.set("ann@x.org", "ann-gh");
  const auto authors = parse(log, &overrides);
  ASSERT_EQ(authors.size(), 2u);
  EXPECT_EQ(authors[0].github_handle, "Ann");
  EXPECT_FALSE(authors[0].github_handle_resolved);
  EXPECT_EQ(authors[1].github_handle, "ann-gh");
  EXPECT_TRUE(authors[1].github_handle_resolved);
}

TEST(GitLogParser, HandleComesFromOverridesThenNoReplyThenName) {
  IdentityMap overrides;
  overrides.set("42+octo@users.noreply.github.com", "octo-main");
  overrides.set("empty@x.org", "");
  overrides.set("7+cat@users.noreply.github.com", "");
  const std::string log = header("c1", "Octo", "42+octo@users.noreply.github.com", "2024-03-05T10:00:00Z") +
                          header("c2", "Plain", "empty@x.org", "2024-03-05T10:00:00Z") +
                          header("c3", "Cat", "7+cat@users.noreply.github.com", "2024-03-05T10:00:00Z");
  const auto authors = parse(log, &overrides);
  ASSERT_EQ(authors.size(), 3u);
  // An override wins over the no-reply login.
  EXPECT_EQ(authors[0].github_handle, "octo-main");
  // An empty override is not used, and with no no-reply address the name stands.
  EXPECT_EQ(authors[1].github_handle, "Plain");
  EXPECT_FALSE(authors[1].github_handle_resolved);
  // An empty override on a no-reply address falls through to the login, which counts as resolved.
  EXPECT_EQ(authors[2].github_handle, "cat");
  EXPECT_TRUE(authors[2].github_handle_resolved);
}

TEST(GitLogParser, EqualInstantsKeepTheCommitMetFirst) {
  const std::string log = header("c1", "Ann", "a@x.org", "2024-03-05T14:00:00+01:00") +
                          header("c2", "Ann", "a@x.org", "2024-03-05T13:00:00+00:00") +
                          header("c3", "Ann", "a@x.org", "2024-03-05T15:00:00+02:00");
  // 14:00+01:00, 13:00+00:00 and 15:00+02:00 are all 13:00Z.
  const auto authors = parse(log);
  ASSERT_EQ(authors.size(), 1u);
  EXPECT_EQ(authors[0].first_commit_sha, "c1");
  EXPECT_EQ(authors[0].last_commit_sha, "c1");
  EXPECT_EQ(text_of(authors[0].first_commit_at), "2024-03-05T14:00:00+01:00");
  std::set<std::string> sampled;
  for (const auto& s : authors[0].sample_commits) sampled.insert(s.sha);
  EXPECT_EQ(sampled, (std::set<std::string>{"c2", "c3"}));
}

TEST(GitLogParser, SamplesNeverTheFirstOrLastCommit) {
  // From 1 to 9 commits, dated 1 to 9 March in one zone, with c1 the oldest.
  for (int commits = 1; commits <= 9; ++commits) {
    std::string log;
    for (int i = commits; i >= 1; --i) {
      log += header("c" + std::to_string(i), "Ann", "a@x.org",
                    "2024-03-" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "T10:00:00+05:30");
    }
    const auto authors = parse(log);
    ASSERT_EQ(authors.size(), 1u);
    const auto& samples = authors[0].sample_commits;
    // At most five samples, drawn from the commits other than the first and last, without repeats:
    // none for one or two commits, one for three.
    EXPECT_EQ(samples.size(), static_cast<std::size_t>(std::clamp(commits - 2, 0, 5))) << commits;
    std::set<std::string> distinct;
    for (const auto& s : samples) {
      EXPECT_NE(s.sha, "c1");
      EXPECT_NE(s.sha, "c" + std::to_string(commits));
      // A sample's time is its commit's date as printed, zone included.
      EXPECT_EQ(s.at, "2024-03-0" + s.sha.substr(1) + "T10:00:00+05:30");
      distinct.insert(s.sha);
    }
    EXPECT_EQ(distinct.size(), samples.size());
    if (commits == 3) {
      EXPECT_EQ(samples[0].sha, "c2");
    }
  }
}

TEST(GitLogParser, SamplingIsUniform) {
  // Ten candidates, five drawn: each should be drawn about half the time.
  std::string log;
  // c1 to c12 fall on 11 to 22 March, c12 first; c1 and c12 are the first and last commits, which
  // leaves ten candidates.
  for (int i = 12; i >= 1; --i) {
    log += header("c" + std::to_string(i), "Ann", "a@x.org", "2024-03-" + std::to_string(10 + i) + "T10:00:00Z");
  }
  std::map<std::string, int> drawn;
  // One generator across all runs, so each run draws anew.
  Random random(12345);
  const int runs = 4000;
  for (int run = 0; run < runs; ++run) {
    GitLogParser parser(nullptr);
    parser.feed(log);
    const auto authors = parser.finish(random);
    for (const auto& s : authors[0].sample_commits) ++drawn[s.sha];
  }
  EXPECT_EQ(drawn.size(), 10u);
  // Each candidate is expected 2000 times in 4000 runs, within 400.
  for (const auto& [sha, count] : drawn) EXPECT_NEAR(count, runs / 2, runs / 10) << sha;
}

struct NoReplyCase {
  const char* email;
  const char* login;  // nullptr: no match
};

TEST(NoReplyEmail, MatchesGitHubsFormOnly) {
  // Only the first '+' splits an all-digit id from the login. The domain must match exactly, in
  // case and in length. The login allows letters, digits and inner hyphens.
  const NoReplyCase cases[] = {
      {"octo@users.noreply.github.com", "octo"},
      {"12345+octo-dev@users.noreply.github.com", "octo-dev"},
      {"a@users.noreply.github.com", "a"},
      {"7@users.noreply.github.com", "7"},
      {"a--b@users.noreply.github.com", "a--b"},
      {"1+2@users.noreply.github.com", "2"},
      {"-octo@users.noreply.github.com", nullptr},
      {"octo-@users.noreply.github.com", nullptr},
      {"12+-octo@users.noreply.github.com", nullptr},
      {"x1+octo@users.noreply.github.com", nullptr},
      {"+octo@users.noreply.github.com", nullptr},
      {"1+2+octo@users.noreply.github.com", nullptr},
      {"oc_to@users.noreply.github.com", nullptr},
      {"octo@USERS.NOREPLY.GITHUB.COM", nullptr},
      {"octo@users.noreply.github.com.evil.org", nullptr},
      {"octo@evil.users.noreply.github.com", nullptr},
      {"@users.noreply.github.com", nullptr},
      {"octo@users@users.noreply.github.com", nullptr},
      {"octo@x.org", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto login = resolve_login_from_noreply_email(c.email);
    if (c.login == nullptr) {
      EXPECT_FALSE(login) << c.email;
    } else {
      EXPECT_EQ(login, c.login) << c.email;
    }
  }
}

TEST(Exclusion, PlainCaseSensitiveSubstrings) {
  // Each listed path, quoted and renamed ones among them, holds an excluded substring.
  for (const char* path :
       {"node_modules/a.js", "a/vendor/b.go", "redist/x.c", "rebuild/x.c", "app.min.js", "package-lock.json",
        "pnpm-lock.yaml", "yarn.lock", "Cargo.lock", "a.lockfile", "graphify-out/graph.json", "pkg/__pycache__/m.pyc",
        ".venv/lib/x.py", "src/a.py => vendor/a.py", "\"vendor/\\303\\251.py\""}) {
    EXPECT_TRUE(is_excluded(path)) << path;
  }
  for (const char* path :
       {"Build/x.c", "src/vendor.go", "dist", "lock.json", "Vendor/a.go", "{vendor => lib}/a.py", "x.venv"}) {
    EXPECT_FALSE(is_excluded(path)) << path;
  }
}

TEST(GitEnvironment, RemovesRepositoryChoicesAndAppendsConfiguration) {
  // The value set, "(removed)", or "(inherited)".
  const auto value_of = [](const EnvironmentOverrides& environment, const std::string& name) {
    // When a name appears more than once, the last entry for it wins.
    std::string found = "(inherited)";
    for (const auto& [key, value] : environment) {
      if (key == name) found = value.value_or("(removed)");
    }
    return found;
  };
  const char* plain[] = {"PATH=/usr/bin", nullptr};
  const auto environment = git_environment(plain);
  // Every variable that could choose another repository is set to be removed.
  for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
                           "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_PREFIX", "GIT_NAMESPACE", "GIT_GRAFT_FILE",
                           "GIT_SHALLOW_FILE", "GIT_IMPLICIT_WORK_TREE"}) {
    EXPECT_EQ(value_of(environment, name), "(removed)") << name;
  }
  // With no count set by the caller, the three settings take keys 0 to 2.
  EXPECT_EQ(value_of(environment, "GIT_CONFIG_COUNT"), "3");
  EXPECT_EQ(value_of(environment, "GIT_CONFIG_KEY_0"), "log.showSignature");
  EXPECT_EQ(value_of(environment, "GIT_CONFIG_VALUE_0"), "false");
  EXPECT_EQ(value_of(environment, "GIT_CONFIG_KEY_1"), "protocol.allow");
  EXPECT_EQ(value_of(environment, "GIT_CONFIG_VALUE_1"), "never");
  EXPECT_EQ(value_of(environment, "GIT_CONFIG_KEY_2"), "i18n.logOutputEncoding");
  EXPECT_EQ(value_of(environment, "GIT_CONFIG_VALUE_2"), "UTF-8");
  EXPECT_EQ(value_of(environment, "GIT_ALLOW_PROTOCOL"), "");
  EXPECT_EQ(value_of(environment, "PATH"), "(inherited)");
  // GIT_CONFIG_PARAMETERS is left alone when the caller did not set it.
  EXPECT_EQ(value_of(environment, "GIT_CONFIG_PARAMETERS"), "(inherited)");

  // The caller's own entries stay in front of these, in both forms.
  const char* configured[] = {"GIT_CONFIG_COUNT=3", "GIT_CONFIG_KEY_0=a.b",
                              "GIT_CONFIG_PARAMETERS='i18n.logoutputencoding'='UTF-16'", nullptr};
  const auto appended = git_environment(configured);
  // The caller's count of 3 puts the three added keys at 3, 4 and 5, and the caller's own keys
  // stay inherited.
  EXPECT_EQ(value_of(appended, "GIT_CONFIG_KEY_3"), "log.showSignature");
  EXPECT_EQ(value_of(appended, "GIT_CONFIG_KEY_4"), "protocol.allow");
  EXPECT_EQ(value_of(appended, "GIT_CONFIG_KEY_5"), "i18n.logOutputEncoding");
  EXPECT_EQ(value_of(appended, "GIT_CONFIG_COUNT"), "6");
  EXPECT_EQ(value_of(appended, "GIT_CONFIG_KEY_0"), "(inherited)");
  // An inherited GIT_CONFIG_PARAMETERS gets the three settings appended after the caller's, so
  // they come later than its own encoding setting.
  EXPECT_EQ(value_of(appended, "GIT_CONFIG_PARAMETERS"),
            "'i18n.logoutputencoding'='UTF-16' 'log.showSignature'='false' 'protocol.allow'='never' "
            "'i18n.logOutputEncoding'='UTF-8'");

  // A negative count, a leading space or a count too large fails the analysis.
  for (const char* count : {"GIT_CONFIG_COUNT=-1", "GIT_CONFIG_COUNT= 2", "GIT_CONFIG_COUNT=99999999999"}) {
    const char* odd[] = {count, nullptr};
    EXPECT_THROW(git_environment(odd), AnalysisError) << count;
  }
}

TEST(Disclosure, BothVariantsOfAnEmptyAnalysis) {
  const std::string local = summarize_for_disclosure({});
  // Zero authors still give the full text. The submit variant adds the graph and README parts and
  // drops "raw file paths" from what is not sent.
  EXPECT_THAT(local, ::testing::StartsWith("sending: 0 author(s), 0 lines of aggregated stats ("));
  EXPECT_THAT(local, ::testing::EndsWith(
                         "never the file paths themselves).\nNOT sending: file contents, commit messages, diffs, or "
                         "raw file paths."));
  const std::string submit = summarize_for_disclosure({}, true);
  EXPECT_THAT(submit, ::testing::EndsWith(
                          "never the file paths themselves), plus graph.json's structural summary (module/file "
                          "relationships, including file paths) and README.md's text.\nNOT sending: file contents, "
                          "commit messages, or diffs."));
}

TEST(Disclosure, CountsLinesAfterExclusions) {
  AuthorStats a, b;
  a.lines_added = 340;
  a.lines_removed = 12;
  b.lines_added = 25;
  b.lines_removed = 8;
  // 385 lines = 340 + 12 + 25 + 8, the added and removed lines of both authors.
  EXPECT_THAT(summarize_for_disclosure({a, b}), ::testing::StartsWith("sending: 2 author(s), 385 lines "));
}

TEST(CommitTimingSummary, KeepsRecordedOffsetsAndOrder) {
  AuthorStats a;
  a.commit_count = 3;
  a.first_commit_at = parse_iso8601("2024-03-05T23:30:00-05:00");
  a.last_commit_at = parse_iso8601("2024-03-06T10:00:00Z");
  AuthorStats none;
  // Recorded offsets are kept, with Z printed as +00:00, and authors stay in the order given; an
  // author without commits gets nulls.
  EXPECT_EQ(build_commit_timing_summary({a, none}).dump(),
            R"({"authors":[{"commit_count":3,"first_commit_at":"2024-03-05T23:30:00-05:00",)"
            R"("last_commit_at":"2024-03-06T10:00:00+00:00"},{"commit_count":0,"first_commit_at":null,)"
            R"("last_commit_at":null}]})");
  // No authors give an empty array.
  EXPECT_EQ(build_commit_timing_summary({}).dump(), R"({"authors":[]})");
}

}  // namespace
}  // namespace kv
