#include "kestrovane_cli/cli/help_layout.h"

#include <algorithm>

#include "support/terminal.h"
#include "support/text_wrap.h"

namespace kv {

bool is_group(const CLI::App& app) {
  return !app.get_subcommands([](const CLI::App*) { return true; }).empty();
}

std::vector<const CLI::App*> children_by_name(const CLI::App& app) {
  auto children = app.get_subcommands([](const CLI::App*) { return true; });
  std::sort(children.begin(), children.end(),
            [](const auto* a, const auto* b) { return a->get_name() < b->get_name(); });
  return children;
}

bool takes_value(const CLI::Option& option) { return option.get_items_expected_max() > 0; }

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

namespace {

// The options a command's help and usage line show: all but the positional
// argument and --help, in the order they were added.
std::vector<const CLI::Option*> listed_options(const CLI::App& app) {
  return app.get_options(
      [&](const CLI::Option* option) { return option != app.get_help_ptr() && option->nonpositional(); });
}

// "--graph-json PATH"; "-j, --jobs N" for an option with a short name too.
std::string option_label(const CLI::Option& option) {
  std::string names;
  for (const auto& name : option.get_snames()) names += (names.empty() ? "-" : ", -") + name;
  for (const auto& name : option.get_lnames()) names += (names.empty() ? "--" : ", --") + name;
  return takes_value(option) ? names + " " + option.get_type_name() : names;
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

}  // namespace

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

namespace {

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

}  // namespace

std::string HelpLayout::make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const {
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
      text += hanging("  " + pad(child->get_name(), column), summaries.at(child), width);
  }
  return text;
}

}  // namespace kv
