// The HTML report of `kestrovane analyze --html FILE`, read as a document:
// run in-process over recorded git logs. How a browser shows it is
// tests/e2e/html_report_test.cc's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>

#include "testing/in_process.h"

namespace kv::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsSubsetOf;
using ::testing::Not;

// Commits under this address are the ones the first test expects shown as resolved; the plain
// addresses show as unresolved.
const std::string kOctoNoReply = "123+octo-dev@users.noreply.github.com";

// Runs `analyze --html` over `cli.git.log`; the report's text.
std::string report_of(InProcessCli& cli) {
  // The report goes into the test's own directory, and the run must exit 0 with nothing on stderr.
  const auto file = cli.dir_ / "report.html";
  const auto result = cli.run({"analyze", "--html", file.string(), cli.repo().string()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  return read_file_text(file);
}

std::vector<std::string> all_matches(const std::string& text, const std::string& pattern) {
  // Collects capture group 1 of every match in document order, so each pattern passed here needs
  // exactly one group.
  std::vector<std::string> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

// The cells of each row of the authors' table, tags removed.
std::vector<std::vector<std::string>> table_rows(const std::string& html) {
  std::vector<std::vector<std::string>> rows;
  // Starts at the first <tbody>; a report without one makes substr throw std::out_of_range. In
  // ECMAScript regex "." does not match a newline, so a row or cell is only found when it sits on
  // one line.
  const auto body = html.substr(html.find("<tbody>"));
  for (const auto& row : all_matches(body.substr(0, body.find("</tbody>")), "<tr>(.*?)</tr>")) {
    std::vector<std::string> cells;
    for (const auto& cell : all_matches(row, "<td[^>]*>(.*?)</td>")) {
      // Each tag becomes a space, which is why a cell ending in a tag reads "Tie unresolved ".
      cells.push_back(std::regex_replace(cell, std::regex("<[^>]*>"), " "));
    }
    rows.push_back(cells);
  }
  return rows;
}

TEST(HtmlReport, ShowsWhatTheTextShowsInItsOrderWithItsNumbers) {
  InProcessCli cli;
  // octo-dev adds 30 + 5 + 4 = 39 lines, the same as Tie. Its Python figure counts lines added
  // plus removed: 30 + 2 + 4 = 36.
  cli.git.log =
      log_entry("c4", "Tie", "tie@x.org", "2024-05-01T10:00:00+00:00", {"39\t0\tt.go"}) +
      log_entry("c3", "octo-dev", kOctoNoReply, "2024-06-01T10:00:00+02:00", {"30\t2\tapp.py", "5\t0\tREADME.md"}) +
      log_entry("c2", "Local User", "local@example.com", "2024-04-09T23:30:00-05:00", {"2\t1\trun.sh"}) +
      log_entry("c1", "octo-dev", kOctoNoReply, "2022-03-05T10:00:00+01:00", {"4\t0\tapp.py"});
  const std::string html = report_of(cli);
  // The table: Tie and octo-dev both added 39 lines; git named Tie first.
  EXPECT_THAT(table_rows(html),
              ElementsAreArray(std::vector<std::vector<std::string>>{
                  {"1", "Tie unresolved ", "tie@x.org", "1", "+39", "-0", "2024-05-01", "2024-05-01", "Go (39)"},
                  {"2", "octo-dev resolved ", kOctoNoReply, "2", "+39", "-2", "2022-03-05", "2024-06-01",
                   "Python (36), Markdown (5)"},
                  {"3", "Local User unresolved ", "local@example.com", "1", "+2", "-1", "2024-04-09", "2024-04-09",
                   "Shell (3)"},
              }));
  // The header: the path, the time of the analysis, the totals, the tier
  // and the disclosure summary's own lines.
  EXPECT_THAT(html, HasSubstr("<p class=\"path\">" + cli.repo().string() + "</p>"));
  EXPECT_THAT(html, HasSubstr("Analyzed 2024-07-01 "));
  EXPECT_THAT(html, HasSubstr("<code>cli_reported</code>"));
  // The figures match the log: 3 authors, 4 commits, and 83 lines, 80 of them added and 3 removed.
  EXPECT_THAT(all_matches(html, "<li><b>(\\d+)</b><span>"), ElementsAreArray({"3", "4", "83", "80", "3"}));
  EXPECT_THAT(html, HasSubstr("<p>sending: 3 author(s), 83 lines of aggregated stats (commit counts,"));
  EXPECT_THAT(html, HasSubstr("<p>NOT sending: file contents, commit messages, diffs, or raw file paths.</p>"));
  EXPECT_THAT(html, HasSubstr("2 author(s) listed with an unresolved name"));
  // The charts, in the table's order: a span per author on an axis from
  // 2022 to 2025, the languages over the whole history largest first.
  EXPECT_THAT(all_matches(html, "<text class=\"name\"[^>]*>([^<]*)</text>"),
              ElementsAreArray({"Tie", "octo-dev", "Local User", "Tie", "octo-dev", "Local User"}));
  // Each span's class follows its author's name resolution, and Tie and Local User are unresolved.
  EXPECT_THAT(all_matches(html, "<rect class=\"(span[^\"]*)\""),
              ElementsAreArray({"span unresolved", "span", "span unresolved"}));
  const auto ticks = all_matches(html, "<text class=\"tick\"[^>]*>(\\d+)</text>");
  // The axis runs from 2022, octo-dev's first commit, to 2025, the year after the last commit. The
  // set drops the labels that repeat above and below.
  EXPECT_THAT(std::set<std::string>(ticks.begin(), ticks.end()), ElementsAreArray({"2022", "2023", "2024", "2025"}));
  EXPECT_THAT(all_matches(html, "<span class=\"swatch l\\d\"></span>([^<]*) <span"),
              ElementsAreArray({"Go", "Python", "Markdown", "Shell"}));
  // 43.4% is 36 of the 83 lines of the whole history.
  EXPECT_THAT(html, HasSubstr("Python <span class=\"figure\">36 (43.4%)</span>"));
  // With 3 authors, fewer than kAuthorsCharted, the report adds no note about how many authors are
  // charted.
  EXPECT_THAT(html, Not(HasSubstr("The charts show the first")));
}

TEST(HtmlReport, HostileNamesAreTextAndTheDocumentLoadsAndRunsNothing) {
  const std::string hostile[] = {
      "<script>alert(1)</script>",
      "\"><img src=x onerror=alert(1)>",
      "' onmouseover='alert(1)",
      "</title></svg></table><iframe src=//evil>",
      "Esc\x1b[2J C1\xc2\x85 &amp;",
  };
  InProcessCli cli;
  // Each hostile string is at once a name, the local part of an email and a file name. The line
  // counts 10, 9, 8, ... give each author a distinct count.
  for (std::size_t i = 0; i < std::size(hostile); ++i) {
    cli.git.log += log_entry("c" + std::to_string(i), hostile[i], hostile[i] + "@x.org", "2024-01-01T00:00:00+00:00",
                             {std::to_string(10 - i) + "\t0\t" + hostile[i] + ".py"});
  }
  const std::string html = report_of(cli);
  // Every element is one of the report's own; no attribute runs or loads
  // anything. (An xmlns names SVG's namespace; nothing is fetched from it.)
  const std::set<std::string> own = {"html", "head",   "meta", "title", "style", "body",  "main",  "header",
                                     "h1",   "h2",     "h3",   "p",     "code",  "ul",    "li",    "b",
                                     "span", "section", "svg", "rect",  "line",  "text",  "table", "thead",
                                     "tbody", "tr",    "th",   "td"};
  // Every tag name in the document must be on the list above, so injected markup would show up as
  // a foreign element.
  const auto elements = all_matches(html, "<([A-Za-z][A-Za-z0-9]*)");
  EXPECT_THAT(std::set<std::string>(elements.begin(), elements.end()), IsSubsetOf(own));
  // No tag may carry an event handler, src or href, whatever element it is.
  for (const auto& tag : all_matches(html, "(<[A-Za-z][^>]*>)")) {
    EXPECT_THAT(tag, Not(::testing::ContainsRegex("\\s(on[a-z]+|src|href)="))) << tag;
  }
  // The policy loads nothing by default and allows only inline styles and data images.
  EXPECT_THAT(html, HasSubstr("content=\"default-src 'none'; style-src 'unsafe-inline'; img-src data:\""));
  // The names show as the terminal shows them, escaped for HTML.
  EXPECT_THAT(html, HasSubstr(">&lt;script&gt;alert(1)&lt;/script&gt;<span class=\"tag unresolved\""));
  EXPECT_THAT(html, HasSubstr("&quot;&gt;&lt;img src=x onerror=alert(1)&gt;@x.org</td>"));
  EXPECT_THAT(html, HasSubstr(">Esc\\u001b[2J C1\\u0085 &amp;amp;<span"));
  // No raw escape byte is left anywhere in the document.
  EXPECT_EQ(html.find('\x1b'), std::string::npos);
}

TEST(HtmlReport, ChartsShowTheFirstFiftyAuthorsAndTheTableAll) {
  InProcessCli cli;
  // Author i adds 100 + i lines, so Author 62 has the most and leads, and the 50 charted are
  // Authors 62 down to 13.
  for (int i = 0; i < 63; ++i) {
    cli.git.log += log_entry("c" + std::to_string(i), "Author " + std::to_string(i), std::to_string(i) + "@x.org",
                             "2024-01-01T00:00:00+00:00", {std::to_string(100 + i) + "\t0\ta.py"});
  }
  const std::string html = report_of(cli);
  const auto rows = table_rows(html);
  ASSERT_EQ(rows.size(), 63u);
  EXPECT_EQ(rows.front()[1], "Author 62 unresolved ");
  EXPECT_EQ(rows.back()[1], "Author 0 unresolved ");
  const auto spans = all_matches(html, "<rect class=\"(span[^\"]*)\"");
  EXPECT_EQ(spans.size(), 50u);
  const auto names = all_matches(html, "<text class=\"name\"[^>]*>([^<]*)</text>");
  // There are 50 names in each of the two charts.
  ASSERT_EQ(names.size(), 100u);  // both charts
  EXPECT_EQ(names[49], "Author 13");
  EXPECT_THAT(html, HasSubstr("The charts show the first 50 of the 63 authors, by lines added; the table below lists "
                              "all of them (13 more)."));
}

TEST(HtmlReport, TimeAxisHasWholeYearTicksThatNeverCrowd) {
  struct Case {
    const char* first;
    const char* last;
    std::vector<std::string> ticks;
  };
  // The plot is 770 units wide and each label needs 52. 1961 to 1990 is 29 years: 1508 units at
  // step 1, 754 at step 2. Years 1 to 10000 need step 1000. The last case needs step 10^10: about
  // 12.3 steps × 52 = 642 units.
  const Case cases[] = {
      {"2024-03-05T10:00:00+00:00", "2024-03-05T10:00:00+00:00", {"2024", "2025"}},
      // Years before 1970, and a span of 28 years: a tick every other year.
      {"1961-12-31T23:00:00+00:00", "1989-06-01T00:00:00+00:00",
       {"1962", "1964", "1966", "1968", "1970", "1972", "1974", "1976", "1978", "1980", "1982", "1984", "1986",
        "1988", "1990"}},
      // The same instant in the next year by UTC.
      {"2023-12-31T23:30:00-05:00", "2024-02-01T00:00:00+00:00", {"2024", "2025"}},
      // Any year git can print.
      {"0001-01-01T00:00:00+00:00", "9999-12-31T00:00:00+00:00",
       {"1000", "2000", "3000", "4000", "5000", "6000", "7000", "8000", "9000", "10000"}},
      {"2020-01-01T00:00:00+00:00", "123456789012-01-01T00:00:00+00:00",
       {"10000000000", "20000000000", "30000000000", "40000000000", "50000000000", "60000000000", "70000000000",
        "80000000000", "90000000000", "100000000000", "110000000000", "120000000000"}},
  };
  for (const auto& c : cases) {
    InProcessCli cli;
    // Two commits by one author set the first and the last time.
    cli.git.log = log_entry("c2", "Ann", "ann@x.org", c.last, {"1\t0\ta.c"}) +
                  log_entry("c1", "Ann", "ann@x.org", c.first, {"1\t0\ta.c"});
    const auto ticks = all_matches(report_of(cli), "<text class=\"tick\"[^>]*>(\\d+)</text>");
    // Each tick is labelled above the bars and below them.
    EXPECT_EQ(ticks.size(), 2 * c.ticks.size()) << c.first;
    // Comparing sets ignores the doubled labels, which the size check above counts.
    EXPECT_THAT(std::set<std::string>(ticks.begin(), ticks.end()),
                ElementsAreArray(std::set<std::string>(c.ticks.begin(), c.ticks.end())))
        << c.first;
  }
}

TEST(HtmlReport, FileIsReplacedWholeWithTheUsersPermissionsAndTheTextIsUnchanged) {
  InProcessCli cli;
  cli.git.log = log_entry("c1", "Ann", "ann@x.org", "2024-01-01T00:00:00+00:00", {"1\t0\ta.c"});
  const std::string repo = cli.repo().string();
  const auto file = cli.dir_ / "out" / "report.html";
  std::filesystem::create_directories(file.parent_path());
  // A longer old file shows that the report replaces it whole, leaving no tail.
  write_file(file, "an older, longer report that is replaced whole");
  // With umask 022 a new file comes out as 0644, which is checked below; the old umask is restored
  // afterwards.
  const mode_t umask_before = ::umask(022);
  // For both the text and the --json output, adding --html must leave stdout unchanged.
  for (const std::string format : {"", "--json"}) {
    std::vector<std::string> plain = {"analyze", repo}, with_html = {"analyze", "--html", file.string(), repo};
    if (!format.empty()) {
      plain.insert(plain.begin() + 1, format);
      with_html.insert(with_html.begin() + 1, format);
    }
    const auto without = cli.run(plain);
    const auto with = cli.run(with_html);
    EXPECT_EQ(with.status, 0) << with.err;
    EXPECT_EQ(with.out, without.out) << format;
    EXPECT_EQ(with.err, "");
  }
  ::umask(umask_before);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // A single entry in the directory means no temporary or leftover file sits beside the report.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
  const std::string html = read_file_text(file);
  EXPECT_THAT(html, ::testing::StartsWith("<!DOCTYPE html>\n"));
  EXPECT_THAT(html, ::testing::EndsWith("</html>\n"));

  // With an empty log the report is still written: it says what the terminal says and has no
  // charts.
  cli.git.log = "";
  ASSERT_EQ(cli.run({"analyze", "--html", file.string(), repo}).out, "No commits found.\n");
  EXPECT_THAT(read_file_text(file), HasSubstr("<p>No commits found.</p>"));
  EXPECT_THAT(read_file_text(file), Not(HasSubstr("<svg")));
}

TEST(HtmlReport, FileThatCannotBeWrittenIsOneErrorLineBeforeGitRuns) {
  InProcessCli cli;
  cli.git.log = log_entry("c1", "Ann", "ann@x.org", "2024-01-01T00:00:00+00:00", {"1\t0\ta.c"});
  write_file(cli.dir_ / "plain-file", "x");
  std::filesystem::create_directories(cli.dir_ / "a-directory");
  // Three paths that cannot take a file: a directory, a missing parent, and a parent that is a
  // plain file.
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {cli.dir_ / "a-directory", ": it is a directory."},
      {cli.dir_ / "missing" / "report.html", ": directory " + (cli.dir_ / "missing").string() + " does not exist."},
      {cli.dir_ / "plain-file" / "report.html", ": " + (cli.dir_ / "plain-file").string() + " is not a directory."},
  };
  for (const auto& [file, reason] : cases) {
    const auto result = cli.run({"analyze", "--html", file.string(), cli.repo().string()});
    EXPECT_EQ(result.status, 1) << file;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: Could not write the report to " + file.string() + reason + "\n");
  }
  // All three runs failed before any git command was recorded.
  EXPECT_TRUE(cli.git.commands.empty());
}

}  // namespace
}  // namespace kv::test
