// `kestrovane identity push`, run in-process against the emulated platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/in_process.h"

namespace kv::test {
namespace {

// Three pushes against one account. An empty map sends nothing, a two-entry map has its unverified
// entry rejected, and a scripted 403 fails the command.
TEST(IdentityPushCommand, SendsTheMapAndNamesRejectedEntries) {
  InProcessCli cli;
  cli.platform.add_account({.access_token = "kv_SECRET", .dev_id = "dev-1", .verified_github_handles = {"octo"}});
  cli.sign_in("kv_SECRET", "dev-1");
  auto result = cli.run({"identity", "push"});
  EXPECT_EQ(result.out, "Nothing to push \u2014 local identity map is empty.\n");

  write_file(cli.paths().identity_map, R"({"a@x.org": "octo", "b@x.org": "someone-else"})");
  result = cli.run({"identity", "push"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "Pushed 1 mapping(s) to your account.\n"
            "1 entry(ies) were rejected (handle not verified for your account): b@x.org\n");
  // Only the accepted entry reaches the account's synced map; the rejected one is not stored.
  EXPECT_EQ(cli.platform.account("kv_SECRET")->identity_map, Json::parse(R"({"a@x.org": "octo"})"));

  // This reply overrides the emulator for the sync endpoint. The body "{}" plays no part, since
  // the HTTP status alone forms the error.
  cli.platform.script("POST", "/actions/identity_map", Reply::json(403, "{}"));
  result = cli.run({"identity", "push"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Error: Could not sync your identity map: HTTP status 403 Forbidden from "
            "https://api.test/actions/identity_map\n");
}

}  // namespace
}  // namespace kv::test
