// Runs one command and reports its wall time and peak memory.
//
//   kv_bench_run [--rss] [--out FILE] -- PROGRAM [ARG...]
//
// The program's standard output goes to FILE (default /dev/null); standard
// error is inherited. Prints, one per line:
//   wall_seconds=...       from just before the start to the reaping
//   exit_status=...        the exit status, or 128+signal
//   cpu_seconds=...        user and system time of the program and of the
//                          children it waited for
//   peak_rss_kib=...       (--rss only) the program's own high-water mark of
//                          resident memory, read just before it exits, so the
//                          children it starts (git) do not count
//   tree_peak_rss_kib=...  (--rss only) the largest peak of the program and
//                          of any child it waited for, as getrusage reports it
//
// With --rss the program is traced (ptrace) only to stop it at its exit;
// timings of such a run are not comparable to runs without it.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "kv_bench_run: %s: %s\n", what, std::strerror(errno));
  std::exit(125);
}

// VmHWM of a live process, in KiB, or -1.
long vm_hwm_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  bool rss = false;
  const char* out_path = "/dev/null";
  int first = 1;
  for (; first < argc; ++first) {
    const std::string_view arg = argv[first];
    if (arg == "--rss") {
      rss = true;
    } else if (arg == "--out" && first + 1 < argc) {
      out_path = argv[++first];
    } else if (arg == "--") {
      ++first;
      break;
    } else {
      break;
    }
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: kv_bench_run [--rss] [--out FILE] -- PROGRAM [ARG...]\n");
    return 2;
  }
  const int out_fd = ::open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out_fd < 0) fail(out_path);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    ::dup2(out_fd, STDOUT_FILENO);
    if (rss) {
      if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) fail("ptrace");
      ::raise(SIGSTOP);
    }
    ::execvp(argv[first], argv + first);
    fail(argv[first]);
  }
  ::close(out_fd);

  long peak_kib = -1;
  int status = 0;
  struct rusage usage {};
  bool options_set = false;
  while (true) {
    if (::wait4(pid, &status, 0, &usage) < 0) {
      if (errno == EINTR) continue;
      fail("wait4");
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    int deliver = 0;
    const int event = status >> 16;
    if (!options_set && WSTOPSIG(status) == SIGSTOP) {
      // The stop before exec: from here on, stop only at the exit.
      ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
      options_set = true;
    } else if (event == PTRACE_EVENT_EXIT) {
      peak_kib = vm_hwm_kib(pid);
    } else if (event == 0) {
      deliver = WSTOPSIG(status);  // an ordinary signal: hand it on
    }
    ::ptrace(PTRACE_CONT, pid, nullptr, deliver);
  }
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;

  const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  std::printf("wall_seconds=%.3f\nexit_status=%d\ncpu_seconds=%.3f\n", wall.count(), exit_status,
              seconds(usage.ru_utime) + seconds(usage.ru_stime));
  if (rss) std::printf("peak_rss_kib=%ld\ntree_peak_rss_kib=%ld\n", peak_kib, usage.ru_maxrss);
  return 0;
}
