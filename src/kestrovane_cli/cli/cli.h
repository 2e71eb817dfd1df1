// The command tree and the conventions every command shares.
#pragma once

#include <string>
#include <vector>

#include "kestrovane_cli/cli/context.h"

namespace kv {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Matches `args` (without the program name) against the command tree, checks
// them, runs one handler and returns the exit status: 0 normal end, 1
// CommandError or abort, 2 usage error.
int run_cli(const std::vector<std::string>& args, Context& context);

}  // namespace kv
