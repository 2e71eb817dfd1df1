// How help and usage lines look: the formatter CLI11 calls for --help, and
// the names and usage line that usage errors show too.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "kestrovane_cli/cli/context.h"

namespace kv {

// A group holds commands and runs nothing itself.
bool is_group(const CLI::App& app);
// The groups and commands under `app`, in alphabetical order.
std::vector<const CLI::App*> children_by_name(const CLI::App& app);
bool takes_value(const CLI::Option& option);
// "--jobs" for "-j, --jobs": the name a usage line shows.
std::string primary_name(const CLI::Option& option);
// "kestrovane identity map".
std::string command_name(const CLI::App& app);
// "Usage: kestrovane analyze [--help] [--json] ... REPO_PATH", wrapped to
// `width`: a line that goes on is indented under the first word after the
// command's name.
std::string usage_text(const CLI::App& app, std::size_t width);

// The help layout: usage line, help text, options, and for a group its
// commands in alphabetical order, each with its summary.
class HelpLayout : public CLI::FormatterBase {
 public:
  // Each group's and command's line in its parent's listing.
  std::map<const CLI::App*, std::string> summaries;
  std::size_t width = kDefaultHelpColumns;

  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override;
};

}  // namespace kv
