// The executable's entry point: wires the real streams and services.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <random>

#include "kestrovane_cli/cli/cli.h"
#include "kestrovane_cli/cli/command_tree.h"
#include "kestrovane_cli/version.h"
#include "support/interrupt.h"
#include "support/terminal.h"

#ifndef KESTROVANE_API_URL
#error "KESTROVANE_API_URL must be defined by the build"
#endif

namespace {

// A closed standard stream would otherwise be taken by the next file opened.
// It is parked on /dev/null opened for reading only, so writes to it still fail.
void reserve_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = ::open("/dev/null", O_RDONLY);
      if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Blocks of 256 KiB and more are mapped, and go back to the system when
  // freed: a long analysis releases the blocks it parsed into before it makes
  // its records. (glibc would otherwise raise this bound to the size of the
  // first such block freed, and keep later ones in the heap.)
  ::mallopt(M_MMAP_THRESHOLD, 256 << 10);
  reserve_standard_streams();
  ::signal(SIGPIPE, SIG_IGN);
  kv::install_interrupt_handler();

  kv::Console console(std::cin, std::cout, std::cerr, ::isatty(STDIN_FILENO) == 0);
  kv::SettingsPaths paths;
  // No home directory, no settings directory: this fails as a command would.
  if (const int status = kv::run_reporting_failures(console,
                                                    [&] {
                                                      const auto home = kv::home_directory();
                                                      paths = kv::SettingsPaths::under_home(home);
                                                      paths.cache_dir = kv::cache_directory(home);
                                                      return kv::kExitOk;
                                                    });
      status != kv::kExitOk) {
    return status;
  }
  std::random_device entropy;
  std::seed_seq seed{entropy(), entropy(), entropy(), entropy()};
  kv::Random random(seed);
  kv::SystemProcessRunner processes;
  kv::CurlTransport http(kv::ca_bundle_from_environment(KESTROVANE_CA_BUNDLE),
                         "kestrovane/" + std::string(kv::VERSION));
  kv::Context context{
      .console = console,
      .paths = paths,
      .settings = {.api_url = KESTROVANE_API_URL,
                   .github_url = KESTROVANE_GITHUB_URL,
                   .github_client_id = KESTROVANE_GITHUB_CLIENT_ID},
      .processes = processes,
      .http = http,
      .sleep = [](std::chrono::seconds duration) { ::sleep(static_cast<unsigned>(duration.count())); },
      .random = random,
      .progress_terminal = ::isatty(STDERR_FILENO) != 0 ? &std::cerr : nullptr,
      .terminal_columns = [] { return kv::terminal_columns(STDERR_FILENO); },
  };
  // Help is wrapped to the terminal it is read on; piped, to 80 columns.
  if (const std::size_t columns = ::isatty(STDOUT_FILENO) != 0 ? kv::terminal_columns(STDOUT_FILENO) : 0; columns > 0)
    context.help_columns = columns;
  const int status = kv::run_cli(std::vector<std::string>(argv + 1, argv + argc), context);
  if (status == kv::kExitBrokenPipe) {
    // End as git does when its reader goes away: by SIGPIPE, without a word.
    ::signal(SIGPIPE, SIG_DFL);
    ::raise(SIGPIPE);
  }
  return status;
}
