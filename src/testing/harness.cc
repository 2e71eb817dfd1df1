/*
 * Supports end-to-end tests. TempDir owns a scratch directory, and run_program spawns a program
 * with piped standard streams and collects its output. RepoBuilder composes a git fast-import
 * stream, which build feeds to git through run_program under isolated_git_env. build_example_repo
 * uses the builder for a fixed two-author history.
 */
#include "testing/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "support/timestamp.h"

extern char** environ;

namespace kv::test {

TempDir::TempDir() {
  std::random_device entropy;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Uses random names and tries up to 100 of them; create_directory returns false when the name
    // is already taken.
    auto candidate = base / ("kv-test-" + std::to_string(entropy()));
    if (std::filesystem::create_directory(candidate)) {
      // Stores the path with symlinks resolved, as when the temporary directory is itself a link.
      path_ = std::filesystem::canonical(candidate);
      return;
    }
  }
  throw std::runtime_error("could not create a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only directories behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  // Also makes the top directory writable, since removing its entries needs that; every error here
  // is ignored.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  // A std::map, so the child gets its variables sorted by name; entries without '=' are dropped.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> env_entries;
  for (const auto& [name, value] : env) env_entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers point into env_entries, which must stay alive until posix_spawn has run.
  for (auto& e : env_entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings = {program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the pipe ends out of the child; dup2 onto 0, 1 and 2 makes copies without
  // the flag, so only those copies survive exec.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // Closing the read end before spawning makes the child's writes to stdout hit a broken pipe;
  // setting it to -1 makes poll skip it.
  if (options.stdout_reader_gone) {
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  if (options.close_stdout) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  }
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends so that its reads see end of file once the child and
  // anything it started have closed theirs.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("could not start " + program + ": " + std::strerror(rc));
  }

  RunResult result;
  std::size_t fed = 0;
  int in_fd = in_pipe[1];
  // With nothing to feed, standard input ends at once; but a run that is to be
  // interrupted keeps it open, so that a prompt really waits.
  int held_stdin = -1;
  if (options.stdin_text.empty()) {
    if (options.interrupt_when_exists || options.interrupt_when_printed || options.interrupt_when) {
      held_stdin = in_fd;
    } else {
      close(in_fd);
    }
    in_fd = -1;
  }
  // poll ignores a negative descriptor, so the stdin slot counts only while there is text to feed.
  struct pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
  // Writing to the stdin of a child that has exited then fails with an error instead of killing
  // the test process.
  signal(SIGPIPE, SIG_IGN);
  char buffer[65536];
  bool interrupted = false;
  // The loop ends once stdout and stderr have both reached end of file or failed, even if stdin is
  // not fully written.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const bool watching = options.interrupt_when_exists || options.interrupt_when_printed || options.interrupt_when;
    if (watching && !interrupted &&
        ((options.interrupt_when_exists && std::filesystem::exists(*options.interrupt_when_exists)) ||
         (options.interrupt_when_printed && result.out.find(*options.interrupt_when_printed) != std::string::npos) ||
         (options.interrupt_when && options.interrupt_when()))) {
      kill(pid, options.interrupt_signal);
      interrupted = true;
    }
    // While an interrupt is still due, poll wakes every 20 ms to check the conditions again;
    // otherwise it blocks until a descriptor is ready.
    const int wait_ms = watching && !interrupted ? 20 : -1;
    if (poll(fds, 3, wait_ms) < 0) {
      // A poll cut short by a signal is retried; any other failure stops collecting and moves on
      // to waiting for the child.
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Also reads on hang-up or error, so remaining data is drained before end of file closes the
      // descriptor.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(fds[2].fd, options.stdin_text.data() + fed, options.stdin_text.size() - fed);
      if (n > 0) fed += static_cast<std::size_t>(n);
      // Closing after the last byte gives the child end of file; a failed write, for example once
      // the child has exited, also stops the feeding.
      if (n < 0 || fed == options.stdin_text.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  if (fds[2].fd >= 0) close(fds[2].fd);
  if (held_stdin >= 0) close(held_stdin);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal reports 128 plus that signal; SIGINT (2) gives 130.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("could not write " + path.string());
}

std::string read_file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("could not read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::map<std::string, std::optional<std::string>> isolated_git_env(const std::filesystem::path& home) {
  // Points HOME and the XDG directories at `home` and turns off the system and global
  // configuration. It also unsets the inherited identity and repository variables, and sets the
  // locale to C.
  return {
      {"HOME", home.string()},
      {"GIT_CONFIG_NOSYSTEM", "1"},
      {"GIT_CONFIG_GLOBAL", "/dev/null"},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_CACHE_HOME", (home / ".cache").string()},
      {"GIT_AUTHOR_NAME", std::nullopt},
      {"GIT_AUTHOR_EMAIL", std::nullopt},
      {"GIT_AUTHOR_DATE", std::nullopt},
      {"GIT_COMMITTER_NAME", std::nullopt},
      {"GIT_COMMITTER_EMAIL", std::nullopt},
      {"GIT_COMMITTER_DATE", std::nullopt},
      {"GIT_DIR", std::nullopt},
      {"GIT_WORK_TREE", std::nullopt},
      {"LANG", "C"},
      {"LC_ALL", "C"},
  };
}

RepoBuilder::RepoBuilder(std::filesystem::path dir) : dir_(std::move(dir)) {}

RepoBuilder& RepoBuilder::commit(const Author& author, const std::string& date, const std::string& branch) {
  close_commit();
  // Marks count from 1 and name each commit in the stream, so that later commits can refer to it
  // as a parent.
  const int mark = ++marks_;
  stream_ += "commit refs/heads/" + branch + "\nmark :" + std::to_string(mark) + "\n";
  stream_ += "author " + author.name + " <" + author.email + "> " + date + "\n";
  stream_ += "committer " + author.name + " <" + author.email + "> " + date + "\n";
  const std::string message = "commit " + std::to_string(mark) + "\n";
  stream_ += "data " + std::to_string(message.size()) + "\n" + message;
  // A branch continues from its own tip. A new branch other than main starts from main's tip once
  // main exists; otherwise the commit has no parent.
  if (const auto tip = branch_tips_.find(branch); tip != branch_tips_.end()) {
    stream_ += "from :" + std::to_string(tip->second) + "\n";
  } else if (!branch_tips_.empty() && branch != "main" && branch_tips_.count("main")) {
    stream_ += "from :" + std::to_string(branch_tips_["main"]) + "\n";
  }
  branch_tips_[branch] = mark;
  open_ = true;
  return *this;
}

RepoBuilder& RepoBuilder::set_file(const std::string& path, const std::string& content) {
  // File commands wait in pending_ because fast-import needs a commit's from and merge lines
  // before its file commands; merge_from writes to the stream directly for that reason.
  pending_ += "M 100644 inline " + path + "\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
  return *this;
}

RepoBuilder& RepoBuilder::delete_file(const std::string& path) {
  pending_ += "D " + path + "\n";
  return *this;
}

RepoBuilder& RepoBuilder::merge_from(const std::string& branch) {
  // Call this after commit() and before the next commit() or build(); at() throws
  // std::out_of_range for a branch with no commits.
  stream_ += "merge :" + std::to_string(branch_tips_.at(branch)) + "\n";
  return *this;
}

void RepoBuilder::close_commit() {
  if (!open_) return;
  stream_ += pending_ + "\n";
  pending_.clear();
  open_ = false;
}

std::filesystem::path RepoBuilder::build() {
  close_commit();
  std::filesystem::create_directories(dir_);
  // The repository's parent directory serves as HOME.
  const auto home = dir_.parent_path();
  RunOptions options{.env = isolated_git_env(home)};
  auto init = run_program("/usr/bin/git", {"init", "-q", "-b", "main", dir_.string()}, options);
  if (init.status != 0) throw std::runtime_error("git init failed: " + init.err);
  options.stdin_text = stream_;
  options.cwd = dir_;
  // The raw date format takes the "<epoch> <offset>" form that git_date produces, and the stream
  // arrives on standard input.
  auto imported = run_program("/usr/bin/git", {"fast-import", "--quiet", "--date-format=raw"}, options);
  if (imported.status != 0) throw std::runtime_error("git fast-import failed: " + imported.err);
  if (branch_tips_.count("main")) {
    run_program("/usr/bin/git", {"-C", dir_.string(), "symbolic-ref", "HEAD", "refs/heads/main"}, options);
  }
  return dir_;
}

std::string lines(int count, const std::string& stem) {
  std::string text;
  for (int i = 0; i < count; ++i) text += stem + " " + std::to_string(i) + "\n";
  return text;
}

std::string git_date(const std::string& local_time, const std::string& offset) {
  // "+0200" becomes "+02:00" for parsing, so the offset must be a sign and four digits;
  // "2024-03-05T10:00:00" with "+0200" gives "1709625600 +0200".
  const std::string iso = local_time + offset.substr(0, 3) + ":" + offset.substr(3);
  const auto parsed = parse_iso8601(iso);
  if (!parsed) throw std::runtime_error("bad test date " + iso);
  return std::to_string(static_cast<long long>(parsed->utc_seconds)) + " " + offset;
}

std::filesystem::path build_example_repo(const std::filesystem::path& dir) {
  const RepoBuilder::Author kOcto{"Octo Cat", "12345+octo-dev@users.noreply.github.com"};
  const RepoBuilder::Author kLocal{"Local User", "local@example.com"};
  RepoBuilder repo(dir);
  // Octo adds 144 + 12 + 132 + 40 + 12 = 340 lines and removes 12; Local User adds 14 + 8 + 3 = 25
  // lines and removes 3 + 5 = 8.
  repo.commit(kOcto, git_date("2024-03-05T10:00:00", "+0200")).set_file("a.py", lines(144, "a"));
  repo.commit(kOcto, git_date("2024-03-10T10:00:00", "+0200"))
      .set_file("a.py", lines(12, "changed") + lines(144, "a").substr(lines(12, "a").size()));
  repo.commit(kOcto, git_date("2024-03-20T10:00:00", "+0200")).set_file("b.py", lines(132, "b"));
  repo.commit(kLocal, git_date("2024-04-02T09:00:00", "-0500"))
      .set_file("x.sh", lines(14, "x"))
      .set_file("NOTES", lines(8, "n"));
  repo.commit(kLocal, git_date("2024-04-05T09:00:00", "-0500"))
      .set_file("x.sh", lines(3, "y") + lines(14, "x").substr(lines(3, "x").size()));
  // lines(3, "n") is the first three of the earlier eight lines, so this commit only removes five.
  repo.commit(kLocal, git_date("2024-04-09T09:00:00", "-0500")).set_file("NOTES", lines(3, "n"));
  repo.commit(kOcto, git_date("2024-04-20T10:00:00", "+0200")).set_file("README.md", lines(40, "r"));
  repo.commit(kOcto, git_date("2024-05-01T10:00:00", "+0200")).set_file(".github/ci.yml", lines(12, "c"));
  // Six commits without file changes, which together with five earlier commits and the final one
  // make Octo's 12.
  for (int day = 10; day < 16; ++day) {
    repo.commit(kOcto, git_date("2024-05-" + std::to_string(day) + "T10:00:00", "+0200"));
  }
  repo.commit(kOcto, git_date("2024-06-01T23:30:00", "+0200"));
  return repo.build();
}

}  // namespace kv::test
