// Running the built executable and building git repositories for it.
#pragma once

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv::test {

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct RunOptions {
  // Variables set (or, with nullopt, removed) on top of this process's environment.
  std::map<std::string, std::optional<std::string>> env;
  std::string stdin_text;
  std::optional<std::filesystem::path> cwd;
  // Send SIGINT to the program as soon as this file exists, or as soon as
  // its standard output holds this text.
  std::optional<std::filesystem::path> interrupt_when_exists;
  std::optional<std::string> interrupt_when_printed;
  // ... or as soon as this returns true (asked every 20 ms).
  std::function<bool()> interrupt_when;
  // The signal those send in place of SIGINT, e.g. SIGKILL.
  int interrupt_signal = SIGINT;
  // Start the program with its standard output closed.
  bool close_stdout = false;
  // Start the program writing into a pipe whose reader has already gone, as
  // when `| head -1` has read its line and ended.
  bool stdout_reader_gone = false;
};

// Runs `program` with `args` and waits for it; stdout and stderr are captured.
RunResult run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

// Writes `content` to `path`, creating parent directories.
void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file_text(const std::filesystem::path& path);

// The environment that keeps git away from the user's own configuration.
std::map<std::string, std::optional<std::string>> isolated_git_env(const std::filesystem::path& home);

// Builds a repository with exactly the given history through `git fast-import`.
class RepoBuilder {
 public:
  struct Author {
    std::string name;
    std::string email;
  };

  explicit RepoBuilder(std::filesystem::path dir);

  // Starts a commit on `branch` by `author` at `date` ("<epoch> +0100").
  // Files set or deleted before the next commit() or build() belong to it.
  RepoBuilder& commit(const Author& author, const std::string& date, const std::string& branch = "main");
  RepoBuilder& set_file(const std::string& path, const std::string& content);
  RepoBuilder& delete_file(const std::string& path);
  // Makes the current commit a merge with the tip of `branch`.
  RepoBuilder& merge_from(const std::string& branch);
  // Writes the repository; returns its directory.
  std::filesystem::path build();

 private:
  void close_commit();

  std::filesystem::path dir_;
  std::string stream_;
  std::string pending_;
  std::map<std::string, int> branch_tips_;
  int marks_ = 0;
  bool open_ = false;
};

// "n lines" of distinct text, each ending in a line feed.
std::string lines(int count, const std::string& stem = "line");

// Epoch seconds and git offset for a civil time written in that offset,
// e.g. git_date("2024-03-05T14:22:01", "+0100").
std::string git_date(const std::string& local_time, const std::string& offset);

// The two-author history of analyze's documented example output: octo-dev
// (12 commits, +340/-12) and Local User (3 commits, +25/-8).
std::filesystem::path build_example_repo(const std::filesystem::path& dir);

}  // namespace kv::test
