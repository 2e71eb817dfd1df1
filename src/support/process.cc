/*
 * Runs a child program with posix_spawnp, feeds it optional input and collects its output.
 * SystemProcessRunner::run builds pipes for stdout, stderr and optionally stdin. It spawns the
 * child with default handling for some signals and the caller's mask minus interrupts. One poll
 * loop then serves all pipes plus a StopSignal descriptor: stdout goes to the sink chunk by chunk,
 * stderr is kept up to a cap, and input is written as the pipe accepts it. quote_command_line
 * formats an argument list in shell quoting for display.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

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
    // O_CLOEXEC keeps these ends out of the child except through the dup2 actions, whose copies on
    // descriptors 0 to 2 are not close-on-exec.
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
  // A signal death fills term_signal and leaves exit_status unset here; only one of the two is
  // written.
  if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  } else {
    result.exit_status = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace

StopSignal::StopSignal() {
  int fds[2];
  // Non-blocking, so request never stalls on a full pipe; poll sees the read end readable after
  // the first byte.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw ProcessStartError(std::string("could not create a pipe: [Errno ") + std::to_string(errno) + "] " +
                            std::strerror(errno));
  }
  read_end_ = fds[0];
  write_end_ = fds[1];
}

StopSignal::~StopSignal() {
  ::close(read_end_);
  ::close(write_end_);
}

void StopSignal::request() {
  // One byte that nobody reads: the read end stays readable for good.
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(write_end_, &byte, 1);
}

ProcessResult SystemProcessRunner::run(const std::vector<std::string>& argv, const OutputSink& on_stdout,
                                       const ProcessOptions& how) {
  Pipe out;
  Pipe err;
  std::optional<Pipe> in;
  if (how.input) {
    in.emplace();
    ::fcntl(in->write_end, F_SETFL, O_NONBLOCK);
  }
  // A bigger pipe means fewer wake-ups when the child writes a lot.
  ::fcntl(out.write_end, F_SETPIPE_SZ, 1 << 20);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in) posix_spawn_file_actions_adddup2(&actions, in->read_end, STDIN_FILENO);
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
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // An interrupt must not fall between the start of the child and the moment
  // the guard knows its pid: hold interrupts off in this thread until then
  // (and make an interrupt taken by another thread wait for it). The child
  // starts with the signal mask this thread had before, interrupts let
  // through.
  sigset_t previous_mask;
  const sigset_t interrupt = ending_signals();
  std::optional<ChildGuard::Starting> starting(std::in_place);
  pthread_sigmask(SIG_BLOCK, &interrupt, &previous_mask);
  sigset_t child_mask = previous_mask;
  // The child gets the caller's original mask with the three interrupt signals removed, even if
  // the caller had them blocked.
  sigdelset(&child_mask, SIGINT);
  sigdelset(&child_mask, SIGTERM);
  sigdelset(&child_mask, SIGHUP);
  posix_spawnattr_setsigmask(&attr, &child_mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // This process's environment with the overrides applied.
  std::vector<std::string> set_variables;
  std::vector<char*> child_environment;
  const EnvironmentOverrides& environment = how.environment;
  if (!environment.empty()) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      const std::string_view name = text.substr(0, text.find('='));
      const bool overridden = std::any_of(environment.begin(), environment.end(),
                                          [&](const auto& variable) { return variable.first == name; });
      // Variables named in the overrides are dropped here, and only those with a value are added
      // back below, so an override without a value removes the variable.
      if (!overridden) child_environment.push_back(*entry);
    }
    for (const auto& [name, value] : environment) {
      if (value) set_variables.push_back(name + "=" + *value);
    }
    // set_variables must outlive the spawn, because child_environment points into its strings.
    for (auto& variable : set_variables) child_environment.push_back(variable.data());
    child_environment.push_back(nullptr);
  }

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(),
                                environment.empty() ? environ : child_environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    // On failure the mask is restored before throwing, and the pipes close through their
    // destructors.
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    throw ProcessStartError("[Errno " + std::to_string(rc) + "] " + std::strerror(rc) + ": '" + argv[0] + "'");
  }
  ChildGuard guard(pid);
  starting.reset();
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  // The parent's copies of the child's ends must close, or the output pipes never report end of
  // file and the loop never ends.
  out.close_write();
  err.close_write();
  if (in) in->close_read();

  // A child that ends before reading all its input must not end this
  // process with SIGPIPE: hold it off in this thread, and take it back below.
  sigset_t broken_pipe, mask_before_input;
  sigemptyset(&broken_pipe);
  sigaddset(&broken_pipe, SIGPIPE);
  if (in) pthread_sigmask(SIG_BLOCK, &broken_pipe, &mask_before_input);

  std::string stderr_text;
  auto buffer = std::make_unique<char[]>(kReadChunk);
  // Output, errors, the input still to write, the stop signal.
  struct pollfd fds[4] = {{out.read_end, POLLIN, 0},
                          {err.read_end, POLLIN, 0},
                          {in ? in->write_end : -1, POLLOUT, 0},
                          {how.stop != nullptr ? how.stop->fd() : -1, POLLIN, 0}};
  std::string_view input = how.input ? std::string_view(*how.input) : std::string_view();
  // Empty input closes stdin at once, so the child sees end of file instead of waiting.
  if (in && input.empty()) {
    in->close_write();
    fds[2].fd = -1;
  }
  int open_streams = 2;
  bool stopped = false;
  // If the sink throws, the guard kills and reaps the child on the way out.
  while (open_streams > 0 && !stopped) {
    // Blocks without a timeout; only output, space for input or the stop signal wakes it.
    if (::poll(fds, 4, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[3].revents != 0) {
      stopped = true;
      break;
    }
    if (fds[2].revents != 0) {
      const ssize_t n = ::write(fds[2].fd, input.data(), input.size());
      if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
      if (n < 0 && errno == EPIPE) {
        const struct timespec now {};
        ::sigtimedwait(&broken_pipe, nullptr, &now);
      }
      // EAGAIN means the pipe is full for now, and the write is retried on the next POLLOUT; any
      // other error gives up the rest of the input.
      if (input.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        in->close_write();
        fds[2].fd = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      auto& p = fds[i];
      if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(p.fd, buffer.get(), kReadChunk);
      if (n < 0 && errno == EINTR) continue;
      // End of file or a read error ends that stream; the loop runs until both output streams have
      // ended.
      if (n <= 0) {
        p.fd = -1;
        --open_streams;
        continue;
      }
      if (i == 0) {
        on_stdout(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
      } else if (stderr_text.size() < kStderrLimit) {
        // The 64 KiB cap counts kept bytes; later stderr is still read and dropped, so the child
        // never blocks on it.
        stderr_text.append(buffer.get(),
                           std::min<std::size_t>(static_cast<std::size_t>(n), kStderrLimit - stderr_text.size()));
      }
    }
  }
  out.close_read();
  err.close_read();
  if (in) {
    in->close_write();
    pthread_sigmask(SIG_SETMASK, &mask_before_input, nullptr);
  }
  // SIGKILL ends a stopped child so that the wait below can return.
  if (stopped) ::kill(pid, SIGKILL);
  ProcessResult result = result_of(guard.wait());
  result.stopped = stopped;
  result.stderr_text = std::move(stderr_text);
  return result;
}

std::string quote_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& arg : argv) {
    if (!line.empty()) line.push_back(' ');
    // An argument made only of these characters needs no quoting; an empty one becomes ''.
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
        // A single quote closes the quoted part, adds an escaped quote and reopens, so it's
        // becomes 'it'\''s'.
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
