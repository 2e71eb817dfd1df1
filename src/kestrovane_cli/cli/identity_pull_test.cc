// `kestrovane identity pull`, run in-process against the emulated platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/in_process.h"

namespace kv::test {
namespace {

TEST(IdentityPullCommand, AddsOnlyWhatTheLocalMapLacks) {
  InProcessCli cli;
  cli.platform.add_account({.access_token = "kv_SECRET",
                            .dev_id = "dev-1",
                            .identity_map = {{"a@x.org", "remote-a"}, {"b@x.org", "remote-b"}}});
  cli.sign_in("kv_SECRET", "dev-1");
  write_file(cli.paths().identity_map, R"({"a@x.org": "local-a"})");
  auto result = cli.run({"identity", "pull"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Pulled 1 new mapping(s). " + cli.paths().identity_map.string() + " now maps 2 email(s).\n");
  // The saved file uses two-space indentation, sorted keys and no trailing newline.
  EXPECT_EQ(read_file_text(cli.paths().identity_map), "{\n  \"a@x.org\": \"local-a\",\n  \"b@x.org\": \"remote-b\"\n}");
  result = cli.run({"identity", "pull"});
  EXPECT_EQ(result.out, "Nothing new to pull.\n");

  // From here the emulated HTTP layer refuses every connection, so the fetch fails before any
  // merge.
  cli.http.refuse();
  result = cli.run({"identity", "pull"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: Could not reach https://api.test.\n");
}

// The map path is a symlink into another directory. The merge must write through the link and
// leave the link itself in place.
TEST(IdentityPullCommand, MapFileLinkedFromElsewhereKeepsItsLink) {
  InProcessCli cli;
  cli.platform.add_account({.access_token = "kv_SECRET", .dev_id = "dev-1", .identity_map = {{"b@x.org", "remote-b"}}});
  cli.sign_in("kv_SECRET", "dev-1");
  const auto kept = cli.dir_ / "dotfiles/identity_map.json";
  write_file(kept, R"({"a@x.org": "local-a"})");
  std::filesystem::create_symlink(kept, cli.paths().identity_map);
  const auto result = cli.run({"identity", "pull"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Pulled 1 new mapping(s). " + cli.paths().identity_map.string() + " now maps 2 email(s).\n");
  EXPECT_TRUE(std::filesystem::is_symlink(cli.paths().identity_map));
  // The pulled entry lands in the link's target, not in a new file at the link's path.
  EXPECT_EQ(read_file_text(kept), "{\n  \"a@x.org\": \"local-a\",\n  \"b@x.org\": \"remote-b\"\n}");
  // Exactly one entry in the target's directory means the save left no temporary or backup file
  // beside the real one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(kept.parent_path()), {}), 1);
}

}  // namespace
}  // namespace kv::test
