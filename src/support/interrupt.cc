#include "support/interrupt.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace kv {
namespace {

// Read by the signal handler; written only with SIGINT blocked.
volatile pid_t g_child = 0;
char g_temp_path[PATH_MAX + 1];
volatile sig_atomic_t g_temp_armed = 0;

class SigintBlock {
 public:
  SigintBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SigintBlock() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

void on_interrupt(int) {
  const pid_t child = g_child;
  if (child > 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  if (g_temp_armed) unlink(g_temp_path);
  // Start on a fresh line: the interrupt may come while a prompt waits.
  static const char kNotice[] = "\nAborted.\n";
  [[maybe_unused]] ssize_t n = write(STDERR_FILENO, kNotice, sizeof kNotice - 1);
  _exit(1);
}

}  // namespace

void install_interrupt_handler() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
}

ChildGuard::ChildGuard(pid_t pid) : pid_(pid) {
  SigintBlock block;
  g_child = pid;
}

ChildGuard::~ChildGuard() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  wait();
}

int ChildGuard::wait() {
  // Wait without reaping, so that an interrupt meanwhile can still kill the
  // child by its pid; then reap it with interrupts held off.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  SigintBlock block;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  g_child = 0;
  pid_ = 0;
  return status;
}

TempFileGuard::TempFileGuard(const std::filesystem::path& path) {
  SigintBlock block;
  const std::string& text = path.native();
  const std::size_t n = text.size() < PATH_MAX ? text.size() : PATH_MAX;
  std::memcpy(g_temp_path, text.data(), n);
  g_temp_path[n] = '\0';
  g_temp_armed = 1;
}

TempFileGuard::~TempFileGuard() { release(); }

void TempFileGuard::release() {
  if (!armed_) return;
  armed_ = false;
  SigintBlock block;
  g_temp_armed = 0;
}

}  // namespace kv
