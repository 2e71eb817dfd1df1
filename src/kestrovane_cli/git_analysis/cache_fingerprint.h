// Everything that can change what git prints for one commit under the
// analysis's command line, as one text: kept output is used only under the
// fingerprint it was kept under.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace kv {

// The configuration sections whose settings are part of the fingerprint.
// Settings of every other section cannot change what `git log --numstat`
// with a fixed format prints into a pipe (see the README).
const std::vector<std::string_view>& fingerprinted_config_sections();

struct FingerprintInputs {
  std::filesystem::path repo_path;
  // The command lines whose output is kept.
  std::vector<std::vector<std::string>> commands;
  // git's environment: the inherited one with the analysis's changes.
  const char* const* inherited_environment = nullptr;
  EnvironmentOverrides environment;
  // kestrovane's own version.
  std::string program_version;
};

// The fingerprint, or nothing when it cannot be made (git cannot be run, the
// path is in no repository, a file cannot be read): the run then keeps and
// reads nothing.
std::optional<std::string> cache_fingerprint(const FingerprintInputs& inputs, ProcessRunner& runner);

}  // namespace kv
