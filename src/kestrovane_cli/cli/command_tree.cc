#include "kestrovane_cli/cli/command_tree.h"

#include <algorithm>

#include "kestrovane_cli/cli/help_layout.h"
#include "kestrovane_cli/cli/print.h"
#include "support/nearest_name.h"

namespace kv {
namespace {

constexpr const char* kProgram = "kestrovane";

// " Did you mean 'analyze'?" for a command of `group` that `typed` most
// likely meant, else nothing.
std::string command_hint(const CLI::App& group, const std::string& typed) {
  std::vector<std::string> names;
  for (const CLI::App* child : children_by_name(group)) names.push_back(child->get_name());
  const auto nearest = nearest_name(typed, names);
  return nearest ? " Did you mean '" + *nearest + "'?" : "";
}

// " Did you mean --json?" for an option of `app` that `typed` ("--josn",
// "--josn=1") most likely meant, else nothing.
std::string option_hint(const CLI::App& app, const std::string& typed) {
  // -h means help by habit, whatever other options begin with h (--html).
  if (typed == "-h") return " Did you mean --help?";
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    if (!option->nonpositional()) continue;
    for (const auto& name : option->get_lnames()) names.push_back(name);
  }
  const auto dashes = typed.find_first_not_of('-');
  if (dashes == std::string::npos) return "";
  const auto nearest = nearest_name(typed.substr(dashes, typed.find('=') - dashes), names);
  return nearest ? " Did you mean --" + *nearest + "?" : "";
}

}  // namespace

struct CommandTree::Usage {
  const CLI::App* command;  // whose usage line is shown
  std::string description;
};

CommandTree::CommandTree(Context& context)
    : context_(context), formatter_(std::make_shared<HelpLayout>()), root_(std::make_unique<CLI::App>("", kProgram)) {
  formatter_->width = context.help_columns;
  root_->formatter(formatter_);
  // A later word overrides an earlier one: an option given twice keeps its last value.
  root_->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  root_->set_help_flag("--help", "Show this message and exit.");
  // One command per invocation: a later command name is a surplus argument.
  root_->require_subcommand(0, 1);
  formatter_->summaries[root_.get()] = {};
}

CommandTree::~CommandTree() = default;

CLI::App& CommandTree::add_node(CLI::App& parent, const std::string& name, std::string summary, std::string help) {
  CLI::App* app = parent.add_subcommand(name, std::move(help));
  app->set_help_flag("--help", "Show this message and exit.");
  app->require_subcommand(0, 1);
  formatter_->summaries[app] = std::move(summary);
  return *app;
}

CLI::App& CommandTree::add_group(CLI::App& parent, const std::string& name, std::string summary, std::string help) {
  return add_node(parent, name, std::move(summary), std::move(help));
}

CLI::App& CommandTree::add_command(CLI::App& parent, const std::string& name, std::string summary, std::string help) {
  return add_node(parent, name, std::move(summary), std::move(help));
}

void CommandTree::add_check(CLI::App& command, ParameterCheck check) { checks_[&command].push_back(std::move(check)); }

void CommandTree::on_run(CLI::App& command, std::function<void(Context&)> run) {
  // CLI11 calls this only after the whole command line parsed without error.
  command.callback([this, &command, run = std::move(run)] {
    if (auto usage = flag_with_value(split_args_)) throw *usage;
    for (const auto& check : checks_[&command]) {
      if (auto description = check()) throw Usage{&command, *description};
    }
    run(context_);
  });
}

namespace {

// "--option=value" becomes "--option", "value" for the options that take a
// value, so that an empty value after "=" stays empty instead of CLI11
// taking the next word as the value.
std::vector<std::string> split_option_values(const std::vector<std::string>& args,
                                             const std::vector<std::string>& value_options) {
  std::vector<std::string> split;
  bool after_separator = false;
  for (const auto& arg : args) {
    if (arg == "--") after_separator = true;
    const auto eq = arg.find('=');
    if (!after_separator && eq != std::string::npos &&
        std::find(value_options.begin(), value_options.end(), arg.substr(0, eq)) != value_options.end()) {
      split.push_back(arg.substr(0, eq));
      split.push_back(arg.substr(eq + 1));
    } else {
      split.push_back(arg);
    }
  }
  return split;
}

// The long names ("--name") of every option in the tree that takes a value,
// or of every flag.
void collect_long_names(const CLI::App& app, bool with_value, std::vector<std::string>& names) {
  for (const CLI::Option* option : app.get_options()) {
    if (!option->nonpositional() || takes_value(*option) != with_value) continue;
    for (const auto& name : option->get_lnames()) {
      if (std::find(names.begin(), names.end(), "--" + name) == names.end()) names.push_back("--" + name);
    }
  }
  for (const CLI::App* child : app.get_subcommands([](const CLI::App*) { return true; })) {
    collect_long_names(*child, with_value, names);
  }
}

}  // namespace

// Where CLI11's own behaviour differs from the conventions, it is mended here
// and only here:
// - "--opt=" must give an empty value, where CLI11 would take the next word;
// - the first word that belongs nowhere is reported, where CLI11 may report a
//   consequence of it (a missing argument) or a later word;
// - a flag takes no value at all, where CLI11 accepts "--flag=false";
// - path checks run after the whole line parsed: as CLI11 validators they
//   would run before the search for missing options and stray words;
// - usage errors are worded as "Missing option ...", "No such command ...".
int CommandTree::run(const std::vector<std::string>& args) {
  std::vector<std::string> value_options;
  collect_long_names(*root_, true, value_options);
  split_args_ = split_option_values(args, value_options);
  std::vector<std::string> reversed(split_args_.rbegin(), split_args_.rend());
  bool help = false;
  std::optional<Usage> parse_error;
  try {
    root_->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    help = true;
  } catch (const CLI::CallForVersion& version) {
    // The root's --version prints the version and checks nothing else.
    context_.console.print(version.what());
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    parse_error = describe(e);
  } catch (const Usage& usage) {
    return usage_error(usage);
  }
  // A word that belongs nowhere is reported first: the parser's own
  // complaint may be only a consequence of it.
  if (auto usage = stray_argument(split_args_, help)) return usage_error(*usage);
  if (auto usage = flag_with_value(split_args_)) return usage_error(*usage);
  if (help) {
    print_lines(context_.console, selected()->help());
    return kExitOk;
  }
  if (parse_error) return usage_error(*parse_error);
  const CLI::App* command = selected();
  if (is_group(*command)) {
    print_lines(context_.console, command->help(), Stream::kError);
    return kExitUsage;
  }
  return kExitOk;  // the command's callback ran
}

const CLI::App* CommandTree::selected() const {
  const CLI::App* app = root_.get();
  while (!app->get_subcommands().empty()) app = app->get_subcommands().front();
  return app;
}

// The earliest word on the command line that no group or command took: an
// unknown option, an unknown command, or a surplus argument. With --help,
// only a surplus argument of a command is let pass.
std::optional<CommandTree::Usage> CommandTree::stray_argument(const std::vector<std::string>& args, bool help) const {
  const auto separator = std::find(args.begin(), args.end(), "--") - args.begin();
  std::vector<bool> claimed(args.size(), false);
  std::optional<std::pair<std::size_t, Usage>> earliest;
  for (const CLI::App* app = root_.get(); app != nullptr;) {
    for (const auto& word : app->remaining(false)) {
      std::size_t at = 0;
      while (at < args.size() && (claimed[at] || args[at] != word)) ++at;
      if (at == args.size()) continue;
      claimed[at] = true;
      if (static_cast<std::ptrdiff_t>(at) == separator) continue;  // "--" itself is kept there too
      const bool positional_only = static_cast<std::ptrdiff_t>(at) > separator;
      const bool option = !positional_only && word.size() > 1 && word.front() == '-';
      // After "--" every word is an argument of the command named.
      const CLI::App* node = positional_only ? selected() : app;
      const bool command_name = !positional_only && is_group(*node);
      if (help && !option && !command_name) continue;
      if (earliest && earliest->first < at) continue;
      const std::string description = option         ? "No such option: " + word + "." + option_hint(*node, word)
                                      : command_name ? "No such command '" + word + "'." + command_hint(*node, word)
                                                     : "Got an unexpected extra argument: '" + word + "'.";
      earliest = {at, Usage{node, description}};
    }
    const auto parsed = app->get_subcommands();
    app = parsed.empty() ? nullptr : parsed.front();
  }
  if (!earliest) return std::nullopt;
  return earliest->second;
}

// Flags take no value, not even in the "--flag=value" form.
std::optional<CommandTree::Usage> CommandTree::flag_with_value(const std::vector<std::string>& args) const {
  std::vector<std::string> flags;
  collect_long_names(*root_, false, flags);
  for (const auto& arg : args) {
    if (arg == "--") break;
    for (const auto& flag : flags) {
      if (arg.rfind(flag + "=", 0) == 0) return Usage{selected(), "Option " + flag + " does not take a value."};
    }
  }
  return std::nullopt;
}

CommandTree::Usage CommandTree::describe(const CLI::ParseError& e) const {
  const CLI::App* command = selected();
  const std::string message = e.what();
  if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
    // CLI11 names the first required parameter missing, in the order added.
    for (const CLI::Option* option : command->get_options()) {
      if (!option->get_required() || option->count() > 0) continue;
      if (!option->nonpositional()) return {command, "Missing argument " + option->get_name(true) + "."};
      return {command, "Missing option " + primary_name(*option) + "."};
    }
    return {command, message};
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    const auto colon = message.find(':');
    return {command, "Option " + message.substr(0, colon) + " requires a value."};
  }
  return {command, message};
}

int CommandTree::usage_error(const Usage& usage) const {
  Console& console = context_.console;
  print_lines(console, usage_text(*usage.command, formatter_->width), Stream::kError);
  console.print_error("Try '" + command_name(*usage.command) + " --help' for help.");
  // The description may quote a word or path as typed.
  console.print_error("Error: " + shown_text(usage.description));
  return kExitUsage;
}

}  // namespace kv
