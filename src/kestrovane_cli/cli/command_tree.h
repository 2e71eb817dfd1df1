// The command tree on CLI11 and the parse conventions every command shares:
// usage errors, --help, exit statuses; help_layout.h says how help looks. A
// command file registers its subcommand here (options, checks, help) and sets
// the run its callback makes.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrovane_cli/cli/context.h"
#include "kestrovane_cli/cli/help_layout.h"

namespace kv {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// The reader of standard output went away: the command stopped quietly. The
// executable then ends by SIGPIPE, as git does; 141 is how a shell shows that.
inline constexpr int kExitBrokenPipe = 128 + 13;

// A check of one parameter: the usage error's description, or nothing.
using ParameterCheck = std::function<std::optional<std::string>()>;

class CommandTree {
 public:
  explicit CommandTree(Context& context);
  ~CommandTree();
  CommandTree(const CommandTree&) = delete;
  CommandTree& operator=(const CommandTree&) = delete;

  CLI::App& root() { return *root_; }

  // A group holds commands and runs nothing itself; named alone, it is a usage error.
  CLI::App& add_group(CLI::App& parent, const std::string& name, std::string summary, std::string help);
  // `summary` is its line in the group's listing, `help` the text its --help shows.
  // Options added to the command show in its usage line and help, flags and
  // options with values alike; an option given twice keeps its last value.
  CLI::App& add_command(CLI::App& parent, const std::string& name, std::string summary, std::string help);

  // Runs `check` once the whole command line is parsed and nothing else is
  // wrong with it, in the order the checks were added.
  void add_check(CLI::App& command, ParameterCheck check);
  // What the command does once every check passed.
  void on_run(CLI::App& command, std::function<void(Context&)> run);

  // Parses `args` (without the program name) and runs the command they name;
  // returns the exit status: 0 normal end or help, 2 usage error. A failing
  // command's exception passes through.
  int run(const std::vector<std::string>& args);

 private:
  struct Usage;

  std::optional<Usage> stray_argument(const std::vector<std::string>& args, bool help) const;
  std::optional<Usage> flag_with_value(const std::vector<std::string>& args) const;
  Usage describe(const CLI::ParseError& error) const;
  int usage_error(const Usage& usage) const;
  CLI::App& add_node(CLI::App& parent, const std::string& name, std::string summary, std::string help);
  const CLI::App* selected() const;

  Context& context_;
  std::shared_ptr<HelpLayout> formatter_;
  std::map<const CLI::App*, std::vector<ParameterCheck>> checks_;  // in the order added
  std::unique_ptr<CLI::App> root_;
  std::vector<std::string> split_args_;  // the words of the current run
};

}  // namespace kv
