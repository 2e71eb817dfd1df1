// The program's entry point, for main and for tests alike.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kestrovane_cli/cli/context.h"

namespace kv {

// Matches `args` (without the program name) against the command tree, checks
// them, runs one command and returns the exit status: 0 normal end, 1
// CommandError or abort, 2 usage error.
int run_cli(const std::vector<std::string>& args, Context& context);

// Runs `step` and returns its exit status; a failure it throws becomes one
// line on standard error ("Error: ...", or the abort notice) and exit status
// 1, as a command's does. For the steps before the command tree exists.
int run_reporting_failures(Console& console, const std::function<int()>& step);

}  // namespace kv
