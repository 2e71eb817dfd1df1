#include "kestrovane_cli/cli/cli.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "kestrovane_cli/cli/commands.h"
#include "support/interrupt.h"

namespace kv {
namespace {

constexpr const char* kProgram = "kestrovane";
// An option given twice keeps its last value, as later words override earlier ones.
constexpr auto kLastWins = CLI::MultiOptionPolicy::TakeLast;

struct OptionHelp {
  std::string flag;
  std::string help;
};

// What the help and usage messages say about one group or command.
struct Node {
  std::string path;       // "identity map"; empty for the root
  std::string summary;    // the one line in its group's listing
  std::string help;       // the help text
  std::string arguments;  // what the usage line shows after the options
  std::vector<OptionHelp> options;
  std::vector<Node*> children;  // alphabetical; empty for a command
  CLI::App* app = nullptr;
};

struct UsageError {
  const Node* node;
  std::string description;
};

std::string command_name(const Node& node) {
  return node.path.empty() ? kProgram : std::string(kProgram) + " " + node.path;
}

std::string usage_line(const Node& node) {
  std::string line = "Usage: " + command_name(node) + " [--help]";
  if (!node.children.empty()) return line + " COMMAND [ARGS]...";
  if (!node.arguments.empty()) line += " " + node.arguments;
  return line;
}

std::string pad(const std::string& text, std::size_t width) {
  return text.size() >= width ? text + "  " : text + std::string(width - text.size(), ' ');
}

std::string help_text(const Node& node) {
  std::string text = usage_line(node) + "\n\n";
  std::size_t start = 0;
  while (start <= node.help.size()) {
    const auto end = std::min(node.help.find('\n', start), node.help.size());
    const std::string line = node.help.substr(start, end - start);
    text += line.empty() ? "\n" : "  " + line + "\n";
    start = end + 1;
  }
  std::vector<OptionHelp> options = node.options;
  options.push_back({"--help", "Show this message and exit."});
  std::size_t width = 0;
  for (const auto& o : options) width = std::max(width, o.flag.size() + 2);
  text += "\nOptions:\n";
  for (const auto& o : options) text += "  " + pad(o.flag, width) + o.help + "\n";
  if (!node.children.empty()) {
    width = 0;
    for (const Node* child : node.children) width = std::max(width, child->app->get_name().size() + 2);
    text += "\nCommands:\n";
    for (const Node* child : node.children) text += "  " + pad(child->app->get_name(), width) + child->summary + "\n";
  }
  text.pop_back();  // each line is printed with its own line feed
  return text;
}

void print_lines(Console& console, const std::string& text, bool to_stderr) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    to_stderr ? console.print_error(line) : console.print(line);
    start = end + 1;
  }
}

// REPO_PATH and --graph-json: the path must exist (following links) and must
// not be of the refused kind.
std::optional<std::string> check_path(const std::string& label, const std::string& value, bool refuse_directory) {
  struct stat st {};
  if (::stat(value.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return label + ": path '" + value + "' does not exist.";
    return label + ": path '" + value + "' cannot be accessed: " + std::strerror(errno) + ".";
  }
  if (refuse_directory && S_ISDIR(st.st_mode)) return label + ": path '" + value + "' is a directory.";
  if (!refuse_directory && S_ISREG(st.st_mode)) return label + ": path '" + value + "' is a file.";
  return std::nullopt;
}

// "--option=value" becomes "--option", "value" for the options that take a
// value, so that an empty value after "=" stays empty instead of the parser
// taking the next argument as the value.
std::vector<std::string> split_option_values(const std::vector<std::string>& args) {
  static const std::vector<std::string> kValueOptions = {"--byok-key", "--project-id", "--graph-json"};
  std::vector<std::string> split;
  bool after_separator = false;
  for (const auto& arg : args) {
    if (arg == "--") after_separator = true;
    const auto eq = arg.find('=');
    if (!after_separator && eq != std::string::npos &&
        std::find(kValueOptions.begin(), kValueOptions.end(), arg.substr(0, eq)) != kValueOptions.end()) {
      split.push_back(arg.substr(0, eq));
      split.push_back(arg.substr(eq + 1));
    } else {
      split.push_back(arg);
    }
  }
  return split;
}

class CommandTree {
 public:
  CommandTree() : app_(std::make_unique<CLI::App>("", kProgram)) {
    root_ = add_node("", nullptr, "",
                     "kestrovane: the command-line client for GitHub-verified developer certification.\n"
                     "\n"
                     "Consent rule: it reads only a repository that you name explicitly on the command line,\n"
                     "and it never looks for repositories on disk by itself.");

    Node* ai = add_node("ai", root_, "Choose whose OpenAI key pays for the AI-assisted checks.",
                        "Decide whose OpenAI key pays for the AI-assisted checks that every `submit` must run:\n"
                        "the README-against-graph check, the framework check and the dumped-repository check\n"
                        "(see `kestrovane submit --help`). Use kestrovane's platform key (the default) or your\n"
                        "own key (BYOK).\n"
                        "\n"
                        "OpenAI is only ever called by the platform, in its /actions/ai_relay endpoint, never\n"
                        "by this tool itself, your own key included.");
    Node* configure = add_node("configure", ai, "Use your own OpenAI key, or the platform's.",
                               "Choose the OpenAI key with which the platform's relay endpoint /actions/ai_relay\n"
                               "serves you, or show the mode in force when no option is given.");
    configure->app->add_option("--byok-key", byok_key_)->type_name("KEY")->multi_option_policy(kLastWins);
    configure->app->add_flag("--platform", ai_options_.platform);
    configure->arguments = "[--byok-key KEY] [--platform]";
    configure->options = {{"--byok-key KEY", "Use your own OpenAI API key for AI-assisted checks."},
                          {"--platform", "Reset to kestrovane's platform key (default)."}};

    Node* analyze = add_node("analyze", root_, "Analyse a local repository's contribution history.",
                             "Analyse the contribution history of a local repository, as a purely local signal.\n"
                             "\n"
                             "Vendor and generated paths (node_modules/, vendor/, dist/, build/, lock files and\n"
                             "the like) are excluded by default. The confidence tier of this output is always\n"
                             "cli_reported: cross-verification against GitHub (merged pull requests, commit\n"
                             "timestamps) happens on the platform's server, which does not take this output on\n"
                             "trust.");
    add_repo_path(analyze, analyze_options_.repo_path);

    Node* auth = add_node("auth", root_, "Sign in to the kestrovane platform.", "Sign in to the kestrovane platform.");
    add_node("login", auth, "Sign in through GitHub's device flow.",
             "Sign in through GitHub's device flow: you approve the sign-in on GitHub's own page, and\n"
             "kestrovane trades that approval, once, for a credential of your kestrovane account.\n"
             "A GitHub token is never kept, and never used as kestrovane's own credential.");

    Node* identity =
        add_node("identity", root_, "Tie commit e-mail addresses to your verified GitHub handles.",
                 "Tie the commit e-mail addresses found in your local history to your verified GitHub handles.\n"
                 "\n"
                 "This changes labels only, never a grade: the platform settles identity itself from GitHub's\n"
                 "records of who made each commit. What changes is the name that `analyze`, `submit` and the\n"
                 "platform's contribution table show in place of the name from your local git configuration.\n"
                 "\n"
                 "  status  finds the addresses still without a handle, and asks nothing.\n"
                 "  map     asks about them, then syncs the result to your account.\n"
                 "  pull    brings your account's map to this machine, when you want.\n"
                 "  push    sends this machine's map to your account, when you want.");
    Node* map = add_node("map", identity, "Map commit e-mails to your verified handles, interactively.",
                         "Map the commit e-mails of REPO_PATH, one by one, to one of your verified GitHub\n"
                         "handles, leaving out the e-mails that need no mapping; then save the map and sync it\n"
                         "to your account.");
    add_repo_path(map, identity_options_.repo_path);
    add_node("pull", identity, "Add your account's synced mappings to the local map.",
             "Fetch your account's synced identity map and add only the e-mails that the local file lacks.");
    add_node("push", identity, "Send the local map to your account.",
             "Send the local identity map to your account so that other machines can pull it: after a\n"
             "failed sync, or after you changed the file by hand.");
    Node* status = add_node("status", identity, "List resolved and unresolved commit authors.",
                            "List which commit authors of REPO_PATH are resolved to a GitHub handle and which\n"
                            "are not. No prompts, no network call.");
    add_repo_path(status, identity_options_.repo_path);

    Node* submit = add_node("submit", root_, "Submit an analysis of a repository to the platform.",
                            "Submit an analysis of REPO_PATH to the platform: the aggregated per-author\n"
                            "statistics, the code-structure graph that `graphify` wrote as graph.json, and the\n"
                            "repository's README.md.\n"
                            "\n"
                            "Three AI-assisted checks run on every submission and cannot be switched off: a\n"
                            "README-against-graph check, a framework check and a dumped-repository check. Each\n"
                            "is disclosed before it runs, and a check that fails or is capped never blocks the\n"
                            "submission.");
    submit->app->add_option("--project-id", submit_options_.project_id)
        ->required()
        ->type_name("ID")
        ->multi_option_policy(kLastWins);
    submit->app->add_option("--graph-json", graph_json_)->type_name("PATH")->multi_option_policy(kLastWins);
    add_repo_path(submit, submit_options_.repo_path);
    submit->arguments = "--project-id ID [--graph-json PATH] REPO_PATH";
    submit->options = {{"--project-id ID", "The Kestrovane project id this analysis belongs to."},
                       {"--graph-json PATH",
                        "Path to the graph.json produced by `graphify REPO_PATH`. Defaults to "
                        "REPO_PATH/graphify-out/graph.json."}};
  }

  int run(const std::vector<std::string>& args, Context& context) {
    Console& console = context.console;
    const std::vector<std::string> split = split_option_values(args);
    std::vector<std::string> reversed(split.rbegin(), split.rend());
    bool help = false;
    std::optional<UsageError> parse_error;
    try {
      app_->parse(reversed);
    } catch (const CLI::CallForHelp&) {
      help = true;
    } catch (const CLI::ParseError& e) {
      parse_error = describe(e);
    }
    // A word that belongs nowhere is reported first: the parser's own
    // complaint may be only a consequence of it.
    if (auto error = stray_argument(split, help)) return usage_error(console, *error);
    if (auto error = flag_with_value(split)) return usage_error(console, *error);
    if (help) {
      print_lines(console, help_text(*selected()), false);
      return kExitOk;
    }
    if (parse_error) return usage_error(console, *parse_error);
    const Node* node = selected();
    if (!node->children.empty()) {
      print_lines(console, help_text(*node), true);
      return kExitUsage;
    }
    if (auto error = check_arguments(*node)) return usage_error(console, *error);
    return dispatch(*node, context);
  }

 private:
  Node* add_node(const std::string& name, Node* parent, std::string summary, std::string help) {
    auto node = std::make_unique<Node>();
    node->summary = std::move(summary);
    node->help = std::move(help);
    if (parent == nullptr) {
      node->app = app_.get();
    } else {
      node->path = parent->path.empty() ? name : parent->path + " " + name;
      node->app = parent->app->add_subcommand(name);
      parent->children.push_back(node.get());
    }
    node->app->set_help_flag("--help");
    // One command per invocation: a later command name is a surplus argument.
    node->app->require_subcommand(0, 1);
    Node* raw = node.get();
    by_app_[raw->app] = raw;
    nodes_.push_back(std::move(node));
    return raw;
  }

  void add_repo_path(Node* node, std::string& target) {
    node->app->add_option("REPO_PATH", target)->required();
    node->arguments = "REPO_PATH";
  }

  const Node* selected() const {
    const CLI::App* app = app_.get();
    while (!app->get_subcommands().empty()) app = app->get_subcommands().front();
    return by_app_.at(app);
  }

  // The earliest word on the command line that no group or command took: an
  // unknown option, an unknown command, or a surplus argument. With --help,
  // only a surplus argument of a command is let pass.
  std::optional<UsageError> stray_argument(const std::vector<std::string>& args, bool help) const {
    const auto separator = std::find(args.begin(), args.end(), "--") - args.begin();
    std::vector<bool> claimed(args.size(), false);
    std::optional<std::pair<std::size_t, UsageError>> earliest;
    for (const CLI::App* app = app_.get(); app != nullptr;) {
      for (const auto& word : app->remaining(false)) {
        std::size_t at = 0;
        while (at < args.size() && (claimed[at] || args[at] != word)) ++at;
        if (at == args.size()) continue;
        claimed[at] = true;
        if (static_cast<std::ptrdiff_t>(at) == separator) continue;  // "--" itself is kept there too
        const bool positional_only = static_cast<std::ptrdiff_t>(at) > separator;
        const bool option = !positional_only && word.size() > 1 && word.front() == '-';
        // After "--" every word is an argument of the command named.
        const Node* node = positional_only ? selected() : by_app_.at(app);
        const bool command_name = !positional_only && !node->children.empty();
        if (help && !option && !command_name) continue;
        if (earliest && earliest->first < at) continue;
        const std::string description = option         ? "No such option: " + word + "."
                                        : command_name ? "No such command '" + word + "'."
                                                       : "Got an unexpected extra argument: '" + word + "'.";
        earliest = {at, UsageError{node, description}};
      }
      const auto parsed = app->get_subcommands();
      app = parsed.empty() ? nullptr : parsed.front();
    }
    if (!earliest) return std::nullopt;
    return earliest->second;
  }

  // Flags take no value, not even in the "--flag=value" form.
  std::optional<UsageError> flag_with_value(const std::vector<std::string>& args) const {
    for (const auto& arg : args) {
      if (arg == "--") break;
      for (const char* flag : {"--platform", "--help"}) {
        if (arg.rfind(std::string(flag) + "=", 0) == 0) {
          return UsageError{selected(), std::string("Option ") + flag + " does not take a value."};
        }
      }
    }
    return std::nullopt;
  }

  UsageError describe(const CLI::ParseError& e) const {
    const Node* node = selected();
    std::string message = e.what();
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
      if (message.find("--project-id") != std::string::npos) return {node, "Missing option --project-id."};
      if (message.find("REPO_PATH") != std::string::npos) return {node, "Missing argument REPO_PATH."};
      return {node, message};
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
      const auto colon = message.find(':');
      return {node, "Option " + message.substr(0, colon) + " requires a value."};
    }
    return {node, message};
  }

  std::optional<UsageError> check_arguments(const Node& node) {
    const bool has_repo_path = node.arguments.find("REPO_PATH") != std::string::npos;
    if (has_repo_path) {
      const std::string& repo_path = node.path == "analyze"  ? analyze_options_.repo_path
                                     : node.path == "submit" ? submit_options_.repo_path
                                                             : identity_options_.repo_path;
      if (auto error = check_path("REPO_PATH", repo_path, false)) return UsageError{&node, *error};
    }
    if (node.path == "ai configure" && node.app->count("--byok-key") > 0) ai_options_.byok_key = byok_key_;
    if (node.path == "submit" && node.app->count("--graph-json") > 0) {
      if (auto error = check_path("--graph-json", graph_json_, true)) return UsageError{&node, *error};
      submit_options_.graph_json = graph_json_;
    }
    return std::nullopt;
  }

  int usage_error(Console& console, const UsageError& error) {
    console.print_error(usage_line(*error.node));
    console.print_error("Try '" + command_name(*error.node) + " --help' for help.");
    console.print_error("Error: " + error.description);
    return kExitUsage;
  }

  int dispatch(const Node& node, Context& context) {
    const std::string& path = node.path;
    if (path == "analyze") {
      analyze(analyze_options_, context);
    } else if (path == "submit") {
      submit(submit_options_, context);
    } else if (path == "auth login") {
      auth_login(context);
    } else if (path == "identity status") {
      identity_status_cmd(identity_options_, context);
    } else if (path == "identity map") {
      identity_map_cmd(identity_options_, context);
    } else if (path == "identity pull") {
      identity_pull_cmd(context);
    } else if (path == "identity push") {
      identity_push_cmd(context);
    } else if (path == "ai configure") {
      ai_configure(ai_options_, context);
    }
    return kExitOk;
  }

  std::unique_ptr<CLI::App> app_;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::map<const CLI::App*, Node*> by_app_;
  Node* root_ = nullptr;
  AnalyzeOptions analyze_options_;
  IdentityRepoOptions identity_options_;
  AiConfigureOptions ai_options_;
  SubmitOptions submit_options_;
  std::string graph_json_;
  std::string byok_key_;
};

}  // namespace

int run_cli(const std::vector<std::string>& args, Context& context) {
  std::string report;
  try {
    CommandTree tree;
    return tree.run(args, context);
  } catch (const Aborted&) {
    report = kAbortNotice;
  } catch (const CommandError& e) {
    report = std::string("Error: ") + e.message();
  } catch (const std::exception& e) {
    // Failures no handler turns into a message of its own: unreadable
    // settings, transport failures, a closed standard output...
    report = std::string("Error: ") + e.what();
  }
  try {
    context.console.print_error(report);
  } catch (const OutputError&) {
    // Standard error is gone too; the exit status still tells.
  }
  return kExitFailure;
}

}  // namespace kv
