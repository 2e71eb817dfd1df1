#include "kestrovane_cli/cli/command_tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "kestrovane_cli/cli/print.h"
#include "support/nearest_name.h"
#include "support/text_wrap.h"

namespace kv {
namespace {

constexpr const char* kProgram = "kestrovane";

// What the tree keeps about each group and command beside CLI11's App.
struct NodeInfo {
  std::string summary;
  std::vector<ParameterCheck> checks;
};

bool is_group(const CLI::App& app) {
  return !app.get_subcommands([](const CLI::App*) { return true; }).empty();
}

std::vector<const CLI::App*> children_by_name(const CLI::App& app) {
  auto children = app.get_subcommands([](const CLI::App*) { return true; });
  std::sort(children.begin(), children.end(),
            [](const auto* a, const auto* b) { return a->get_name() < b->get_name(); });
  return children;
}

// The options a command's help and usage line show: all but the positional
// argument and --help, in the order they were added.
std::vector<const CLI::Option*> listed_options(const CLI::App& app) {
  return app.get_options(
      [&](const CLI::Option* option) { return option != app.get_help_ptr() && option->nonpositional(); });
}

bool takes_value(const CLI::Option& option) { return option.get_items_expected_max() > 0; }

// "--graph-json PATH"; "-j, --jobs N" for an option with a short name too.
std::string option_label(const CLI::Option& option) {
  std::string names;
  for (const auto& name : option.get_snames()) names += (names.empty() ? "-" : ", -") + name;
  for (const auto& name : option.get_lnames()) names += (names.empty() ? "--" : ", --") + name;
  return takes_value(option) ? names + " " + option.get_type_name() : names;
}

// "--jobs" for "-j, --jobs": the name a usage line shows.
std::string primary_name(const CLI::Option& option) {
  return option.get_lnames().empty() ? "-" + option.get_snames().front() : "--" + option.get_lnames().front();
}

std::string command_name(const CLI::App& app) {
  std::string name = app.get_name();
  for (const CLI::App* parent = app.get_parent(); parent != nullptr; parent = parent->get_parent()) {
    name = parent->get_name() + " " + name;
  }
  return name;
}

// The usage line's words: an option and its value stay together.
std::vector<std::string> usage_words(const CLI::App& app) {
  std::vector<std::string> words = {"Usage:"};
  for (std::string rest = command_name(app); !rest.empty();) {
    const auto blank = rest.find(' ');
    words.push_back(rest.substr(0, blank));
    rest = blank == std::string::npos ? "" : rest.substr(blank + 1);
  }
  words.push_back("[--help]");
  if (is_group(app)) {
    words.insert(words.end(), {"COMMAND", "[ARGS]..."});
    return words;
  }
  for (const CLI::Option* option : listed_options(app)) {
    const std::string label = primary_name(*option) + (takes_value(*option) ? "\u00a0" + option->get_type_name() : "");
    words.push_back(option->get_required() ? label : "[" + label + "]");
  }
  for (const CLI::Option* option : app.get_options([](const CLI::Option* o) { return !o->nonpositional(); })) {
    words.push_back(option->get_name(true));
  }
  return words;
}

// The usage line, wrapped to `width`: a line that goes on is indented under
// the first word after the command's name.
std::string usage_text(const CLI::App& app, std::size_t width) {
  const auto words = usage_words(app);
  std::string joined;
  for (const auto& word : words) joined += (joined.empty() ? "" : " ") + word;
  const std::size_t hang = std::string("Usage: " + command_name(app) + " ").size();
  std::string text;
  for (const auto& line : wrap_text(joined, width, 0, hang)) text += (text.empty() ? "" : "\n") + line;
  // An option and its value were held together by a no-break space.
  for (auto at = text.find("\u00a0"); at != std::string::npos; at = text.find("\u00a0", at)) text.replace(at, 2, " ");
  return text;
}

std::string pad(const std::string& text, std::size_t width) {
  return text.size() >= width ? text + "  " : text + std::string(width - text.size(), ' ');
}

// A help text's lines as the help shows them: the lines of a paragraph
// joined into one, an indented line (an item of a list) on its own, and an
// empty text for each empty line between paragraphs.
std::vector<std::string> help_units(const std::string& help) {
  std::vector<std::string> units;
  bool in_paragraph = false;
  std::size_t start = 0;
  while (start <= help.size()) {
    const auto end = std::min(help.find('\n', start), help.size());
    const std::string line = help.substr(start, end - start);
    if (in_paragraph && !line.empty() && line.front() != ' ') {
      units.back() += " " + line;
    } else {
      units.push_back(line);
    }
    in_paragraph = !line.empty() && line.front() != ' ';
    start = end + 1;
  }
  return units;
}

// `prefix`, then `text` wrapped to `width` and going on under the column
// where it began; one line feed after each line. A column too far right for
// the terminal still leaves some room for the text.
std::string hanging(const std::string& prefix, std::string_view text, std::size_t width) {
  constexpr std::size_t kLeastTextWidth = 20;
  const std::size_t column = char_count(prefix);
  auto lines = wrap_text(text, std::max(width, column + kLeastTextWidth), column, column);
  lines.front().replace(0, column, prefix);
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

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

// The help layout: usage line, help text, options, and for a group its
// commands in alphabetical order.
class CommandTree::HelpFormatter : public CLI::FormatterBase {
 public:
  std::map<const CLI::App*, NodeInfo> nodes;

  std::size_t width = kDefaultHelpColumns;

  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
    std::string text = usage_text(*app, width) + "\n\n";
    for (const auto& unit : help_units(app->get_description())) {
      if (unit.empty()) {
        text += "\n";
      } else if (unit.front() != ' ') {
        text += hanging("  ", unit, width);
      } else {
        // A list item, "term  text": its text goes on under where it began.
        const auto term_end = unit.find("  ", unit.find_first_not_of(' '));
        const auto text_start = term_end == std::string::npos ? 0 : unit.find_first_not_of(' ', term_end);
        text += text_start == std::string::npos || text_start == 0
                    ? hanging("  " + std::string(unit.find_first_not_of(' '), ' '), trim_blanks(unit), width)
                    : hanging("  " + unit.substr(0, text_start), unit.substr(text_start), width);
      }
    }
    std::vector<std::pair<std::string, std::string>> options;
    for (const CLI::Option* option : listed_options(*app)) {
      options.emplace_back(option_label(*option), option->get_description());
    }
    options.emplace_back("--help", app->get_help_ptr()->get_description());
    std::size_t column = 0;
    for (const auto& [label, unused] : options) column = std::max(column, label.size() + 2);
    text += "\nOptions:\n";
    for (const auto& [label, description] : options) text += hanging("  " + pad(label, column), description, width);
    if (is_group(*app)) {
      const auto children = children_by_name(*app);
      column = 0;
      for (const CLI::App* child : children) column = std::max(column, child->get_name().size() + 2);
      text += "\nCommands:\n";
      for (const CLI::App* child : children)
        text += hanging("  " + pad(child->get_name(), column), nodes.at(child).summary, width);
    }
    return text;
  }
};

CommandTree::CommandTree(Context& context)
    : context_(context),
      formatter_(std::make_shared<HelpFormatter>()),
      root_(std::make_unique<CLI::App>("", kProgram)) {
  formatter_->width = context.help_columns;
  root_->formatter(formatter_);
  // A later word overrides an earlier one: an option given twice keeps its last value.
  root_->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  root_->set_help_flag("--help", "Show this message and exit.");
  // One command per invocation: a later command name is a surplus argument.
  root_->require_subcommand(0, 1);
  formatter_->nodes[root_.get()] = {};
}

CommandTree::~CommandTree() = default;

CLI::App& CommandTree::add_node(CLI::App& parent, const std::string& name, std::string summary, std::string help) {
  CLI::App* app = parent.add_subcommand(name, std::move(help));
  app->set_help_flag("--help", "Show this message and exit.");
  app->require_subcommand(0, 1);
  formatter_->nodes[app].summary = std::move(summary);
  return *app;
}

CLI::App& CommandTree::add_group(CLI::App& parent, const std::string& name, std::string summary, std::string help) {
  return add_node(parent, name, std::move(summary), std::move(help));
}

CLI::App& CommandTree::add_command(CLI::App& parent, const std::string& name, std::string summary, std::string help) {
  return add_node(parent, name, std::move(summary), std::move(help));
}

void CommandTree::add_repo_path(CLI::App& command, std::string& target) {
  // One path only: a second one is a surplus argument, not a later value.
  command.add_option("REPO_PATH", target)->required()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  add_check(command, [&target] { return check_path("REPO_PATH", target, PathRefused::kFile); });
}

void CommandTree::add_check(CLI::App& command, ParameterCheck check) {
  formatter_->nodes[&command].checks.push_back(std::move(check));
}

void CommandTree::on_run(CLI::App& command, std::function<void(Context&)> run) {
  // CLI11 calls this only after the whole command line parsed without error.
  command.callback([this, &command, run = std::move(run)] {
    if (auto usage = flag_with_value(split_args_)) throw *usage;
    for (const auto& check : formatter_->nodes[&command].checks) {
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

std::optional<std::string> check_path(const std::string& label, const std::string& value, PathRefused refused) {
  struct stat st {};
  if (::stat(value.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return label + ": path '" + value + "' does not exist.";
    return label + ": path '" + value + "' cannot be accessed: " + std::strerror(errno) + ".";
  }
  if (refused == PathRefused::kDirectory && S_ISDIR(st.st_mode))
    return label + ": path '" + value + "' is a directory.";
  if (refused == PathRefused::kFile && S_ISREG(st.st_mode)) return label + ": path '" + value + "' is a file.";
  return std::nullopt;
}

}  // namespace kv
