// `kestrovane identity status`, run in-process over a recorded git log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/in_process.h"

namespace kv::test {
namespace {

TEST(IdentityStatusCommand, ListsUnresolvedAuthorsWithoutNetwork) {
  InProcessCli cli;
  cli.git.log = log_entry("c3", "octo-dev", "dev@home.org", "2024-01-05T10:00:00+00:00", {"1\t0\ta.txt"}) +
                log_entry("c2", "Octo W", "9+octo-work@users.noreply.github.com", "2024-01-04T10:00:00+00:00") +
                log_entry("c1", "Mapped", "mapped@x.org", "2024-01-03T10:00:00+00:00");
  write_file(cli.paths().identity_map, R"({"mapped@x.org": "octo-dev"})");
  const std::string repo = cli.repo().string();
  const auto result = cli.run({"identity", "status", repo});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "2 author(s) resolved, 1 unresolved.\n"
            "  unresolved: dev@home.org  (currently shown as 'octo-dev')\n"
            "\n"
            "Run `kestrovane identity map " +
                repo + "` to map these to a verified handle.\n");
  // No request reached the emulated platform, and the command ran without anyone signing in.
  EXPECT_TRUE(cli.platform.requests().empty());

  const auto json = cli.run({"identity", "status", "--json", repo});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.err, "");
  // Resolved authors follow the log's order, c2's address before c1's, as the analysis lists them.
  EXPECT_EQ(json.out, "{\"repository\":\"" + repo +
                          "\",\"resolved\":["
                          "{\"author_email\":\"9+octo-work@users.noreply.github.com\",\"github_handle\":\"octo-work\"},"
                          "{\"author_email\":\"mapped@x.org\",\"github_handle\":\"octo-dev\"}],"
                          "\"unresolved\":[{\"author_email\":\"dev@home.org\",\"github_handle\":\"octo-dev\"}]}\n");

  // An empty log still yields a full JSON document, with both arrays empty.
  cli.git.log = "";
  EXPECT_EQ(cli.run({"identity", "status", "--json", repo}).out,
            "{\"repository\":\"" + repo + "\",\"resolved\":[],\"unresolved\":[]}\n");
}

}  // namespace
}  // namespace kv::test
