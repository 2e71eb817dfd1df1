#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "support/interrupt.h"

extern char** environ;

namespace kv {
namespace {

constexpr std::size_t kStderrLimit = 64 * 1024;
constexpr std::size_t kReadChunk = 1 << 20;

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      throw ProcessStartError(std::string("could not create a pipe: [Errno ") + std::to_string(errno) + "] " +
                              std::strerror(errno));
    }
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

ProcessResult result_of(int status) {
  ProcessResult result;
  if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  } else {
    result.exit_status = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace

ProcessResult SystemProcessRunner::run(const std::vector<std::string>& argv, const OutputSink& on_stdout,
                                       const EnvironmentOverrides& environment) {
  Pipe out;
  Pipe err;
  // A bigger pipe means fewer wake-ups when the child writes a lot.
  ::fcntl(out.write_end, F_SETPIPE_SZ, 1 << 20);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.write_end, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write_end, STDERR_FILENO);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The child starts with default signal handling, whatever this process ignores.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // An interrupt must not fall between the start of the child and the moment
  // the guard knows its pid: hold interrupts off until then. The child starts
  // with the signal mask this process had before.
  sigset_t interrupt, previous_mask;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigprocmask(SIG_BLOCK, &interrupt, &previous_mask);
  posix_spawnattr_setsigmask(&attr, &previous_mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // This process's environment, each overridden variable replaced.
  std::vector<std::string> set_variables;
  std::vector<char*> child_environment;
  if (!environment.empty()) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      const std::string_view name = text.substr(0, text.find('='));
      const bool overridden = std::any_of(environment.begin(), environment.end(),
                                          [&](const auto& variable) { return variable.first == name; });
      if (!overridden) child_environment.push_back(*entry);
    }
    for (const auto& [name, value] : environment) set_variables.push_back(name + "=" + value);
    for (auto& variable : set_variables) child_environment.push_back(variable.data());
    child_environment.push_back(nullptr);
  }

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(),
                                environment.empty() ? environ : child_environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
    throw ProcessStartError("[Errno " + std::to_string(rc) + "] " + std::strerror(rc) + ": '" + argv[0] + "'");
  }
  ChildGuard guard(pid);
  sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
  out.close_write();
  err.close_write();

  std::string stderr_text;
  auto buffer = std::make_unique<char[]>(kReadChunk);
  struct pollfd fds[2] = {{out.read_end, POLLIN, 0}, {err.read_end, POLLIN, 0}};
  int open_streams = 2;
  // If the sink throws, the guard kills and reaps the child on the way out.
  while (open_streams > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (auto& p : fds) {
      if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(p.fd, buffer.get(), kReadChunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        p.fd = -1;
        --open_streams;
        continue;
      }
      if (p.fd == out.read_end) {
        on_stdout(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
      } else if (stderr_text.size() < kStderrLimit) {
        stderr_text.append(buffer.get(),
                           std::min<std::size_t>(static_cast<std::size_t>(n), kStderrLimit - stderr_text.size()));
      }
    }
  }
  out.close_read();
  err.close_read();
  ProcessResult result = result_of(guard.wait());
  result.stderr_text = std::move(stderr_text);
  return result;
}

std::string quote_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& arg : argv) {
    if (!line.empty()) line.push_back(' ');
    const bool plain = !arg.empty() && arg.find_first_not_of(
                                           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                           "0123456789@%_+=:,./-") == std::string::npos;
    if (plain) {
      line += arg;
      continue;
    }
    line.push_back('\'');
    for (char c : arg) {
      if (c == '\'') {
        line += "'\\''";
      } else {
        line.push_back(c);
      }
    }
    line.push_back('\'');
  }
  return line;
}

}  // namespace kv
