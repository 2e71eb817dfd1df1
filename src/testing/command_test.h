// A fixture that runs commands in-process with the helpers' names of the
// end-to-end fixtures (kestrovane(), home(), dir_, emulator_...), so that a
// command's test reads the same wherever it runs. Git is the real one, kept
// away from the user's configuration; the platform is the emulator, without
// a port.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/in_process.h"

namespace kv::test {

class CommandTest : public ::testing::Test {
 public:
  CommandTest() { cli_.use_real_git(); }

  // Runs the entry point with `options.stdin_text` as input, from
  // `options.cwd` when given. Signals, closed streams and the environment
  // need the real executable.
  RunResult kestrovane(const std::vector<std::string>& args, const RunOptions& options = {}) {
    EXPECT_TRUE(options.env.empty() && !options.close_stdout && !options.interrupt_when_exists &&
                !options.interrupt_when_printed)
        << "needs the real executable";
    const auto before = std::filesystem::current_path();
    if (options.cwd) std::filesystem::current_path(*options.cwd);
    RunResult result = cli_.run(args, options.stdin_text);
    if (options.cwd) std::filesystem::current_path(before);
    return result;
  }

  std::filesystem::path home() const { return cli_.home(); }
  std::filesystem::path settings_dir() const { return home() / ".kestrovane"; }
  std::filesystem::path credentials_path() const { return cli_.paths().credentials; }
  std::string api_url() const { return kTestApiUrl; }
  // From now on no connection to the platform or GitHub comes about.
  void stop_platform() { cli_.http.refuse(); }

  InProcessCli cli_;
  const TempDir& dir_ = cli_.dir_;
  Emulator& emulator_ = cli_.platform;
};

}  // namespace kv::test
