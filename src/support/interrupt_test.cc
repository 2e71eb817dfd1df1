// The handler's clean-up, in a forked child so that its signal dispositions
// and its exit stay out of the test process.
#include "support/interrupt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "support/file_lock.h"
#include "support/files.h"
#include "testing/harness.h"

namespace kv {
namespace {

struct Child {
  pid_t pid = 0;
  int err_fd = -1;    // the child's standard error
  int ready_fd = -1;  // what the child reports through `ready`
};

// Forks a child that runs `body` (given the write end of the ready pipe)
// with its standard error captured, then exits with status 0.
Child start_child(const std::function<void(int ready)>& body) {
  int err[2];
  int ready[2];
  EXPECT_EQ(::pipe(err), 0);
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], STDERR_FILENO);
    ::close(err[0]);
    ::close(ready[0]);
    body(ready[1]);
    ::_exit(0);
  }
  ::close(err[1]);
  ::close(ready[1]);
  return {pid, err[0], ready[0]};
}

std::string read_all(int fd) {
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Sends `signal` to the child and waits for it: the handler prints the abort
// notice and exits with status 1.
void expect_abort_on(int signal, const Child& child) {
  ::kill(child.pid, signal);
  const std::string err = read_all(child.err_fd);
  const int status = wait_for(child.pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(err, "\nAborted.\n");
}

TEST(Interrupt, EachEndingSignalStopsTheChildRemovesTheTempFileAndPrintsTheNotice) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    test::TempDir dir;
    const auto temp = dir / "ai_config.json.tmp-1-1";
    const Child child = start_child([&](int ready) {
      install_interrupt_handler();
      test::write_file(temp, R"({"byok_api_key": "sk-secret"})");
      TempFileGuard file_guard(temp);
      const pid_t grandchild = ::fork();
      if (grandchild == 0) {
        for (;;) ::pause();
      }
      ChildGuard child_guard(grandchild);
      [[maybe_unused]] ssize_t n = ::write(ready, &grandchild, sizeof grandchild);
      for (;;) ::pause();
    });
    pid_t grandchild = 0;
    ASSERT_EQ(::read(child.ready_fd, &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
    ::close(child.ready_fd);

    expect_abort_on(signal, child);
    EXPECT_FALSE(std::filesystem::exists(temp));
    // Killed and reaped by the handler: no such process is left.
    EXPECT_EQ(::kill(grandchild, 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
}

TEST(Interrupt, EndsAWaitForTheLockOfASettingsFile) {
  test::TempDir dir;
  const auto file = dir / "ai_config.json";
  test::write_file(file, "old");
  const FileLock other_run(dir / "ai_config.json.lock", std::chrono::milliseconds(0));
  const Child child = start_child([&](int ready) {
    install_interrupt_handler();
    [[maybe_unused]] ssize_t n = ::write(ready, "x", 1);
    atomic_write(file, "new", FileMode::kOwnerOnly);  // waits for `other_run`
    ::_exit(4);
  });
  char byte = 0;
  ASSERT_EQ(::read(child.ready_fd, &byte, 1), 1);
  ::close(child.ready_fd);
  // Well inside the wait, whichever step of it the signal meets.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  expect_abort_on(SIGINT, child);
  EXPECT_EQ(test::read_file_text(file), "old");
}

TEST(Interrupt, AFileSizeLimitFailsTheWriteInsteadOfKillingTheProcess) {
  test::TempDir dir;
  const Child child = start_child([&](int) {
    install_interrupt_handler();
    struct rlimit small {};
    ::getrlimit(RLIMIT_FSIZE, &small);
    small.rlim_cur = 8;
    ::setrlimit(RLIMIT_FSIZE, &small);
    try {
      atomic_write(dir / "ai_config.json", "content longer than the limit", FileMode::kOwnerOnly);
    } catch (const FileError& e) {
      [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, e.what(), std::strlen(e.what()));
      ::_exit(3);
    }
  });
  ::close(child.ready_fd);
  const std::string err = read_all(child.err_fd);
  const int status = wait_for(child.pid);

  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_THAT(err, ::testing::HasSubstr("File too large"));
  // The temporary file went with the failure; the lock file stays for the next save.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  EXPECT_TRUE(std::filesystem::exists(dir / "ai_config.json.lock"));
}

}  // namespace
}  // namespace kv
