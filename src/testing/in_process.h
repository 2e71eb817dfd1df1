// Running commands in-process, through the same entry point as main: a
// Context of string streams, a fake git that replays a recorded log, and the
// emulator answering HTTP requests without a port.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kestrovane_cli/cli/context.h"
#include "testing/emulator.h"
#include "testing/fake_git.h"
#include "testing/git_log_writer.h"
#include "testing/harness.h"

namespace kv::test {

// Sends each request to an Emulator's handle(): its answers and faults, with
// no TLS and no port. A silent answer is a ReadTimeout, a dropped one a
// TransportFailure, and after close_port (or refuse()) nothing connects.
class EmulatorTransport : public HttpTransport {
 public:
  explicit EmulatorTransport(Emulator& emulator) : emulator_(emulator) {}
  HttpResponse send(const HttpRequest& request) override;
  void refuse() { refusing_ = true; }

 private:
  Emulator& emulator_;
  bool refusing_ = false;
};

// The real git, kept away from the user's configuration as the end-to-end
// tests keep it (see isolated_git_env).
class IsolatedGit : public ProcessRunner {
 public:
  explicit IsolatedGit(std::filesystem::path home) : home_(std::move(home)) {}
  ProcessResult run(const std::vector<std::string>& argv, const OutputSink& on_stdout,
                    const ProcessOptions& how) override;

 private:
  std::filesystem::path home_;
  SystemProcessRunner system_;
};

// The built-in settings of in-process runs.
inline constexpr const char* kTestApiUrl = "https://api.test";
inline constexpr const char* kTestClientId = "Iv1.0123456789abcdef";

// A program run in-process: home, settings files, git and platform all fake.
class InProcessCli {
 public:
  // The home directory is `home_name` in a temporary directory.
  explicit InProcessCli(const std::string& home_name = "home");

  // Runs `args` with `stdin_text` as standard input; answers read from it
  // are echoed, as when input is piped to the real program.
  RunResult run(const std::vector<std::string>& args, const std::string& stdin_text = "");
  // Makes every write to standard output fail as a pipe does whose reader
  // has gone (EPIPE).
  bool stdout_reader_gone = false;
  // The terminal width help is wrapped to.
  std::size_t help_columns = kDefaultHelpColumns;

  // Writes the credentials file as a sign-in would.
  void sign_in(const std::string& access_token, const std::string& dev_id) const;

  const std::filesystem::path& home() const { return home_; }
  const SettingsPaths& paths() const { return paths_; }
  // A directory that exists, to name as REPO_PATH.
  std::filesystem::path repo() const;
  // Runs the real git instead of replaying `git.log`.
  void use_real_git() { processes_ = &real_git_; }

  TempDir dir_;
  FakeGit git;
  Emulator platform;
  EmulatorTransport http{platform};
  BuildSettings settings{
      .api_url = kTestApiUrl, .github_url = std::string(kTestApiUrl) + "/github", .github_client_id = kTestClientId};
  std::vector<std::chrono::seconds> sleeps;
  // The time of day commands see: noon UTC on 2024-07-01, that date in every
  // time zone from UTC-12 to UTC+11.
  std::chrono::system_clock::time_point now = std::chrono::sys_days(std::chrono::year(2024) / 7 / 1) +
                                              std::chrono::hours(12);
  // Runs when a command first reads standard input: what happens elsewhere
  // while its first prompt waits.
  std::function<void()> while_prompt_waits;

 private:
  std::filesystem::path home_;
  SettingsPaths paths_;
  IsolatedGit real_git_{home_};
  ProcessRunner* processes_ = &git;
  Random random_{42};
};

}  // namespace kv::test
