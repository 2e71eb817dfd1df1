// Running the executable built against the emulator: the emulator listens on
// the port and writes its CA where that executable looks for them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/emulator.h"
#include "testing/harness.h"

namespace kv::test {

class EmulatedKestrovaneTest : public ::testing::Test {
 protected:
  // Runs `binary` (the emulated build by default) with HOME in a fresh
  // directory and git kept away from the user's configuration.
  RunResult kestrovane(const std::vector<std::string>& args, RunOptions options = {},
                       const std::string& binary = KESTROVANE_EMULATED_BINARY) {
    auto env = isolated_git_env(home());
    // The executable trusts the emulator's CA, built in; these would replace it.
    env["CURL_CA_BUNDLE"] = std::nullopt;
    env["SSL_CERT_FILE"] = std::nullopt;
    for (const auto& [name, value] : options.env) env[name] = value;
    options.env = env;
    return run_program(binary, args, options);
  }

  std::filesystem::path home() const { return dir_ / "home"; }
  std::string api_url() const { return emulator_.api_url(); }
  std::filesystem::path credentials_path() const { return home() / ".kestrovane" / "credentials.json"; }

  TempDir dir_;
  Emulator emulator_{{.port = KV_EMULATOR_PORT, .ca_pem_path = KV_EMULATOR_CA}};
};

}  // namespace kv::test
