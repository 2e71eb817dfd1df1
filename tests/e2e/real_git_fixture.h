// A fixture for tests that run the analysis in this process against the
// system's git, on repositories built with fixed names and dates.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrovane_cli/git_analysis.h"
#include "testing/harness.h"

namespace kv::test {

inline const RepoBuilder::Author kAnn{"Ann", "ann@x.org"};

// Gives this process (and so the git it starts) the isolated git
// environment, and restores the previous one afterwards.
class RealGitTest : public ::testing::Test {
 protected:
  RealGitTest() {
    std::filesystem::create_directories(home());
    for (const auto& [name, value] : isolated_git_env(home())) set_variable(name, value);
  }
  ~RealGitTest() override {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  void set_variable(const std::string& name, const std::optional<std::string>& value) {
    const char* before = ::getenv(name.c_str());
    saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::filesystem::path home() const { return dir_ / "home"; }
  RunResult git(const std::filesystem::path& repo, const std::vector<std::string>& args, std::string input = "",
                std::map<std::string, std::optional<std::string>> env = {}) {
    std::vector<std::string> argv = {"-C", repo.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = run_program("/usr/bin/git", argv, {.env = std::move(env), .stdin_text = std::move(input)});
    EXPECT_EQ(result.status, 0) << result.err;
    return result;
  }
  std::vector<AuthorStats> analyze(const std::filesystem::path& repo) {
    SystemProcessRunner runner;
    Random random(1);
    return analyze_repo(repo, nullptr, runner, random);
  }
  // A script that records that it ran by creating `marker`.
  std::filesystem::path marker_script(const std::string& name) {
    const auto script = dir_ / name;
    write_file(script, "#!/bin/sh\necho \"$0 $*\" >> '" + marker().string() + "'\nexit 1\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
  }
  std::filesystem::path marker() const { return dir_ / "ran"; }

  TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Every field of the records, one line each, for comparing two analyses.
inline std::string described(const std::vector<AuthorStats>& records) {
  std::string text;
  for (const auto& a : records) {
    text += *a.author_email + " " + *a.github_handle + " " + std::to_string(a.commit_count) + " " +
            std::to_string(a.lines_added) + "/" + std::to_string(a.lines_removed) + " " + *a.first_commit_sha +
            a.first_commit_at->text + " " + *a.last_commit_sha + a.last_commit_at->text + " ";
    for (const auto& s : a.sample_commits) text += s.sha + s.at + ",";
    for (const auto& [language, count] : a.language_breakdown) text += language + std::to_string(count) + ",";
    text += "\n";
  }
  return text;
}

}  // namespace kv::test
