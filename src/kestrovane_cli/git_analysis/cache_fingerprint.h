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

struct Fingerprint {
  std::string text;
  // Where the repository keeps its files, as git names them.
  std::filesystem::path git_dir, common_dir;
  // The ref tips as they were (see ref_tips).
  std::string tips;
};

// The fingerprint, or nothing when it cannot be made (git cannot be run, the
// path is in no repository, a file cannot be read): the run then keeps and
// reads nothing.
std::optional<Fingerprint> cache_fingerprint(const FingerprintInputs& inputs, ProcessRunner& runner);

// What decides which commits `--all` lists, and in which order: the object
// every ref names, and the HEAD of every worktree. Under one fingerprint
// (which covers replace refs, grafts and the shallow file), the same tips
// list the same commits. Nothing when git cannot tell.
std::optional<std::string> ref_tips(const FingerprintInputs& inputs, const Fingerprint& fingerprint,
                                    ProcessRunner& runner);

}  // namespace kv
