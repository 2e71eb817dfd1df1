// The scenarios of the commands' tests, written once for both ways of
// running a command: in-process (CommandTest) and the executable against the
// emulator on its TLS port. `Base` provides kestrovane(), home(),
// credentials_path(), api_url(), dir_ and emulator_.
#pragma once

#include <gmock/gmock.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/emulator.h"
#include "testing/harness.h"

namespace kv::test {

// Signed in (or not yet) to an account with two verified handles, over a
// repository of five authors.
template <class Base>
class IdentityScenario : public Base {
 public:
  // The token of the account registered in the constructor; sign_in writes it into the credentials
  // file.
  static inline const std::string kToken = "kv_identity_token_SECRET";
  // This author's name equals the account's github_handle, while the two noreply authors carry a
  // handle that is and one that is not among verified_github_handles.
  static inline const RepoBuilder::Author kNamedLikeHandle{"octo-dev", "dev@home.org"};
  static inline const RepoBuilder::Author kVerifiedNoReply{"Octo W", "9+octo-work@users.noreply.github.com"};
  static inline const RepoBuilder::Author kStrangerNoReply{"Some One", "7+stranger@users.noreply.github.com"};
  // These two emails differ only in letter case.
  static inline const RepoBuilder::Author kMapped{"Mapped", "mapped@x.org"};
  static inline const RepoBuilder::Author kMappedOtherCase{"Mapped Upper", "Mapped@x.org"};

  using Base::credentials_path;

  IdentityScenario() {
    // The home directory is created up front, so it exists before any file is written under it.
    std::filesystem::create_directories(this->home());
    this->emulator_.add_account({.access_token = kToken,
                                 .dev_id = "dev-1",
                                 .github_handle = "octo-dev",
                                 .verified_github_handles = {"octo-dev", "octo-work"}});
  }

  // dev_id can be overridden so that the stored id differs from the account's "dev-1".
  void sign_in(const std::string& dev_id = "dev-1") {
    write_file(this->credentials_path(), R"({"access_token": ")" + kToken + R"(", "dev_id": ")" + dev_id + "\"}");
  }
  std::filesystem::path map_path() const { return this->home() / ".kestrovane/identity_map.json"; }

  // Five authors, newest first in git's output: the order of the prompts.
  std::filesystem::path build_repo() {
    RepoBuilder repo(this->dir_ / "proj");
    // Commits go in oldest first, a day apart, so git's newest-first order puts kNamedLikeHandle
    // first and kMappedOtherCase last.
    repo.commit(kMappedOtherCase, git_date("2024-01-01T10:00:00", "+0000")).set_file("e.txt", lines(1));
    repo.commit(kMapped, git_date("2024-01-02T10:00:00", "+0000")).set_file("d.txt", lines(1));
    repo.commit(kStrangerNoReply, git_date("2024-01-03T10:00:00", "+0000")).set_file("c.txt", lines(1));
    repo.commit(kVerifiedNoReply, git_date("2024-01-04T10:00:00", "+0000")).set_file("b.txt", lines(1));
    repo.commit(kNamedLikeHandle, git_date("2024-01-05T10:00:00", "+0000")).set_file("a.txt", lines(1));
    return repo.build();
  }
};

// Signed in, over a repository of two authors with a graph and a README.
template <class Base>
class SubmitScenario : public Base {
 public:
  static inline const std::string kToken = "kv_submit_token_SECRET";
  static inline const std::string kByokKey = "sk-byok-SECRET-key";
  static inline const RepoBuilder::Author kOcto{"Octo", "1+octo@users.noreply.github.com"};
  static inline const RepoBuilder::Author kLocal{"Local User", "local@example.com"};

  SubmitScenario() {
    // Registers the account and writes its credentials directly, so every test starts already
    // signed in.
    this->emulator_.add_account({.access_token = kToken, .dev_id = "dev-1", .github_handle = "octo"});
    write_file(this->credentials_path(), R"({"access_token": ")" + kToken + R"(", "dev_id": "dev-1"})");
  }

  std::filesystem::path repo_with_history() {
    RepoBuilder repo(this->dir_ / "proj");
    // One commit by kLocal, whose late-evening time at -0500 falls on the next day in UTC, then
    // three by kOcto: two to a.py and one to b.py.
    repo.commit(kLocal, git_date("2024-04-02T23:30:00", "-0500")).set_file("x.sh", lines(3));
    repo.commit(kOcto, git_date("2024-04-03T10:00:00", "+0200")).set_file("a.py", lines(5));
    repo.commit(kOcto, git_date("2024-04-04T10:00:00", "+0000")).set_file("a.py", lines(7));
    repo.commit(kOcto, git_date("2024-04-05T10:00:00", "+0000")).set_file("b.py", lines(1));
    const auto path = repo.build();
    // The graph and README are written after build(), into the built repository.
    write_file(path / "graphify-out/graph.json", graph_);
    write_file(path / "README.md", "# Proj\n\nDoes things.\n");
    return path;
  }

  RunResult submit(const std::filesystem::path& repo, const std::string& answer = "y\n",
                   std::vector<std::string> extra = {}) {
    // The project id contains a space; `answer` is fed as standard input, and `extra` comes after
    // the fixed arguments.
    std::vector<std::string> args = {"submit", repo.string(), "--project-id", "proj 7"};
    args.insert(args.end(), extra.begin(), extra.end());
    return this->kestrovane(args, {.stdin_text = answer});
  }

  static void expect_no_secret(const RunResult& result) {
    // Checks standard output and error joined together, for both the account token and kByokKey.
    for (const auto& secret : {kToken, kByokKey}) {
      EXPECT_THAT(result.out + result.err, ::testing::Not(::testing::HasSubstr(secret)));
    }
  }

  // The lines of `text`, without their line ends.
  static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    // Each line ends at a '\n', so "a\nb\n" gives {"a", "b"}.
    while (start < text.size()) {
      const auto end = text.find('\n', start);
      result.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return result;
  }

  // Written verbatim to graphify-out/graph.json by repo_with_history; a test may replace it before
  // calling that.
  std::string graph_ = "{\"nodes\": [{\"id\": \"a.py\", \"label\": \"caf\xC3\xA9\"}], \"links\": []}\n";
};

// An account that GitHub's device flow signs in to.
template <class Base>
class AuthLoginScenario : public Base {
 public:
  static inline const std::string kGitHubToken = "gho_emulatedGitHubToken0123456789";
  static inline const std::string kPlatformToken = "kv_platform_token_SECRET_1";
  // Credentials from an earlier sign-in that a test can write first; its token is among those
  // expect_no_secret checks.
  static inline const std::string kOldCredentials = R"({"access_token": "kv_old_token_SECRET_0", "dev_id": "old-dev"})";

  AuthLoginScenario() {
    this->emulator_.add_account({.access_token = kPlatformToken,
                                 .dev_id = "dev 42+x",
                                 .github_handle = "octo-dev",
                                 .github_token = kGitHubToken});
  }

  // No secret may reach the terminal, whatever happened.
  static void expect_no_secret(const RunResult& result) {
    for (const std::string& secret : {kGitHubToken, kPlatformToken, std::string("kv_old_token_SECRET_0")}) {
      // Output and error are checked separately, so a failure shows which stream leaked.
      EXPECT_THAT(result.out, ::testing::Not(::testing::HasSubstr(secret)));
      EXPECT_THAT(result.err, ::testing::Not(::testing::HasSubstr(secret)));
    }
  }

  // Built from Base's api_url, so it follows whichever way the command is being run.
  std::string exchange_url() const { return this->api_url() + "/actions/github_auth"; }
};

}  // namespace kv::test
