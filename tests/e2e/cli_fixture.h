// A fixture that runs the built executable with its own home directory and
// git kept away from the user's configuration.
#pragma once

#include <gtest/gtest.h>

#include "testing/harness.h"

namespace kv::test {

class CliTest : public ::testing::Test {
 protected:
  CliTest() { std::filesystem::create_directories(home()); }

  RunResult kestrovane(const std::vector<std::string>& args, RunOptions options = {}) {
    auto env = isolated_git_env(home());
    for (const auto& [k, v] : options.env) env[k] = v;
    options.env = env;
    return run_program(binary(), args, options);
  }
  virtual std::string binary() const { return KESTROVANE_BINARY; }
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path settings_dir() const { return home() / ".kestrovane"; }

  TempDir dir_;
};

}  // namespace kv::test
