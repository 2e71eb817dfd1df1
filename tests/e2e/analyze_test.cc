// `kestrovane analyze` against repositories built for each test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/cli_fixture.h"

namespace kv::test {
namespace {

using ::testing::HasSubstr;

const RepoBuilder::Author kOcto{"Octo Cat", "12345+octo-dev@users.noreply.github.com"};
const RepoBuilder::Author kLocal{"Local User", "local@example.com"};

class AnalyzeTest : public CliTest {
 protected:
  std::filesystem::path repo_path() const { return dir_ / "proj"; }
};

// The two-author history of the documented example output.
std::filesystem::path build_example_repo(const std::filesystem::path& dir) {
  RepoBuilder repo(dir);
  repo.commit(kOcto, git_date("2024-03-05T10:00:00", "+0200")).set_file("a.py", lines(144, "a"));
  repo.commit(kOcto, git_date("2024-03-10T10:00:00", "+0200"))
      .set_file("a.py", lines(12, "changed") + lines(144, "a").substr(lines(12, "a").size()));
  repo.commit(kOcto, git_date("2024-03-20T10:00:00", "+0200")).set_file("b.py", lines(132, "b"));
  repo.commit(kLocal, git_date("2024-04-02T09:00:00", "-0500"))
      .set_file("x.sh", lines(14, "x"))
      .set_file("NOTES", lines(8, "n"));
  repo.commit(kLocal, git_date("2024-04-05T09:00:00", "-0500"))
      .set_file("x.sh", lines(3, "y") + lines(14, "x").substr(lines(3, "x").size()));
  repo.commit(kLocal, git_date("2024-04-09T09:00:00", "-0500")).set_file("NOTES", lines(3, "n"));
  repo.commit(kOcto, git_date("2024-04-20T10:00:00", "+0200")).set_file("README.md", lines(40, "r"));
  repo.commit(kOcto, git_date("2024-05-01T10:00:00", "+0200")).set_file(".github/ci.yml", lines(12, "c"));
  for (int day = 10; day < 16; ++day) {
    repo.commit(kOcto, git_date("2024-05-" + std::to_string(day) + "T10:00:00", "+0200"));
  }
  repo.commit(kOcto, git_date("2024-06-01T23:30:00", "+0200"));
  return repo.build();
}

TEST_F(AnalyzeTest, PrintsTheDocumentedLayout) {
  // octo-dev has 12 commits: 5 that change files and 7 empty ones.
  const auto repo = build_example_repo(repo_path());
  const auto result = kestrovane({"analyze", repo.string()});
  const std::string path = repo.string();
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "Analyzed " + path + "\n" +
                "  octo-dev                       commits=12    +340/-12 [2024-03-05 .. 2024-06-01]\n"
                "    Python (300), Markdown (40), YAML (12)\n"
                "  Local User                     commits=3     +25/-8 [2024-04-02 .. 2024-04-09]\n"
                "    unresolved: 'Local User' is git's free-text author name, not a verified GitHub handle \u2014 "
                "only shown here, never trusted for grading.\n"
                "    Shell (20), Other (13)\n"
                "\n"
                "1 author(s) shown above with an unresolved name. Run `kestrovane identity map " +
                path +
                "` to map them to one of your verified GitHub handles.\n"
                "\n"
                "sending: 2 author(s), 385 lines of aggregated stats (commit counts, line-add/remove totals, "
                "first/last commit timestamps, each author's commit email, each author's first/last commit SHA, "
                "plus a couple of additional randomly-sampled commit SHAs+timestamps per author \u2014 used "
                "server-side to cross-check against GitHub's own history, never a full commit list \u2014 and a "
                "per-language line-count breakdown inferred from file extensions, e.g. 'Python: 340', never the "
                "file paths themselves).\n"
                "NOT sending: file contents, commit messages, diffs, or raw file paths.\n");
}

}  // namespace
}  // namespace kv::test
