#include "support/interrupt.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace kv {
namespace {

// The signals that end the program like Ctrl-C: the terminal's interrupt,
// a polite kill, and the terminal going away.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The running children, read by the signal handler. Lock-free atomics, so
// several threads may each run children of their own.
constexpr int kChildSlots = 256;
std::atomic<pid_t> g_children[kChildSlots];
static_assert(std::atomic<pid_t>::is_always_lock_free);
// Threads between starting a child and registering it.
std::atomic<int> g_starting{0};
char g_temp_path[PATH_MAX + 1];
volatile sig_atomic_t g_temp_armed = 0;
// Whether a self-updating status line stands on standard error.
volatile sig_atomic_t g_status_line_shown = 0;

// Set by the first handler to run: two ending signals taken by two threads
// clean up once.
std::atomic<bool> g_ending{false};

void kill_children() {
  for (auto& slot : g_children) {
    const pid_t child = slot.load();
    if (child > 0) kill(child, SIGKILL);
  }
}

void on_interrupt(int) {
  if (g_ending.exchange(true)) {
    for (;;) pause();
  }
  kill_children();
  // A child that another thread is starting right now is registered in a
  // moment: wait for it, then stop it too.
  while (g_starting.load() > 0) {
  }
  kill_children();
  for (auto& slot : g_children) {
    const pid_t child = slot.load();
    if (child > 0) waitpid(child, nullptr, 0);
  }
  if (g_temp_armed) unlink(g_temp_path);
  // A status line is replaced by the notice; otherwise the notice starts on
  // a fresh line, as the interrupt may come while a prompt waits.
  static const char kOverStatusLine[] = "\r\x1b[KAborted.\n";
  static const char kOnFreshLine[] = "\nAborted.\n";
  [[maybe_unused]] ssize_t n = g_status_line_shown ? write(STDERR_FILENO, kOverStatusLine, sizeof kOverStatusLine - 1)
                                                   : write(STDERR_FILENO, kOnFreshLine, sizeof kOnFreshLine - 1);
  _exit(1);
}

}  // namespace

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kEndingSignals) sigaddset(&set, signal);
  return set;
}

InterruptsHeldOff::InterruptsHeldOff() {
  const sigset_t signals = ending_signals();
  pthread_sigmask(SIG_BLOCK, &signals, &previous_);
}

InterruptsHeldOff::~InterruptsHeldOff() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void install_interrupt_handler() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  action.sa_mask = ending_signals();  // one clean-up, whichever comes first
  action.sa_flags = 0;
  for (const int signal : kEndingSignals) sigaction(signal, &action, nullptr);
  // Past a file-size limit a write then fails with EFBIG, which the writer
  // reports and cleans up after, instead of the process dying mid-save.
  ::signal(SIGXFSZ, SIG_IGN);
}

void note_status_line_shown(bool shown) { g_status_line_shown = shown ? 1 : 0; }

ChildGuard::Starting::Starting() { g_starting.fetch_add(1); }
ChildGuard::Starting::~Starting() { g_starting.fetch_sub(1); }

ChildGuard::ChildGuard(pid_t pid) : pid_(pid) {
  InterruptsHeldOff held_off;
  for (auto& slot : g_children) {
    pid_t free_slot = 0;
    if (slot.compare_exchange_strong(free_slot, pid)) {
      slot_ = &slot - g_children;
      return;
    }
  }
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
  InterruptsHeldOff held_off;
  if (slot_ >= 0) g_children[slot_].store(0);
  slot_ = -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = 0;
  return status;
}

TempFileGuard::TempFileGuard(const std::filesystem::path& path) {
  InterruptsHeldOff held_off;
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
  InterruptsHeldOff held_off;
  g_temp_armed = 0;
}

}  // namespace kv
