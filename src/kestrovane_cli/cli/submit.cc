// kestrovane submit --project-id ID [--graph-json PATH] REPO_PATH: the
// analysis, graph.json and README, after the three AI-assisted checks
// (ai_checks.cc) and the user's confirmation.
#include "kestrovane_cli/cli/submit.h"

#include <sys/stat.h>

#include <cerrno>

#include "kestrovane_cli/author_stats_json.h"
#include "kestrovane_cli/cli/ai_checks.h"
#include "kestrovane_cli/cli/commands.h"
#include "kestrovane_cli/cli/common_options.h"
#include "kestrovane_cli/cli/print.h"
#include "kestrovane_cli/cli/repo_analysis.h"
#include "kestrovane_cli/git_analysis.h"
#include "support/files.h"
#include "support/json_indent.h"
#include "support/json_validate.h"
#include "support/text_decode.h"

namespace kv {
namespace {

struct SubmitOptions {
  std::string repo_path;
  std::string project_id;
  AnalysisChoices analysis;
  std::optional<std::string> graph_json;
  bool dry_run = false;
  std::optional<std::string> output;
};

// graph.json, read and checked once; its text is sent as is, in every request.
class GraphJson {
 public:
  explicit GraphJson(std::string text) : text_(std::move(text)) {
    first_ = text_.find_first_not_of(" \t\r\n");
    last_ = text_.find_last_not_of(" \t\r\n");
  }
  // The JSON value without the white space around it.
  std::string_view value() const { return std::string_view(text_).substr(first_, last_ - first_ + 1); }

 private:
  std::string text_;
  std::size_t first_ = 0;
  std::size_t last_ = 0;
};

// Whether nothing is found at a path, following links: a file standing where
// one of the path's directories should be counts as nothing there too.
bool nothing_at(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// A file that submit would send, of at most `limit` bytes; `root` set: it
// must lie inside it.
std::string read_sent_file(std::string_view name, const std::filesystem::path& path, const std::filesystem::path* root,
                           std::uint64_t limit) {
  try {
    return root != nullptr ? read_file_within(path, *root, limit) : read_file(path, limit);
  } catch (const FileTooLarge& e) {
    throw CommandError(std::string(name) + " at " + path.string() +
                       " is too large to submit: " + std::to_string(e.size()) + " bytes, more than the limit of " +
                       std::to_string(e.limit()) + " bytes (" + std::to_string(e.limit() >> 20) + " MiB).");
  } catch (const FileError& e) {
    throw CommandError("Could not read " + std::string(name) + ": " + e.what());
  }
}

// graph.json at its default place must lie inside the repository; one named
// with --graph-json (`named`) may lie anywhere. Either must be a regular file.
GraphJson read_graph_json(const std::filesystem::path& graph_path, const std::filesystem::path& repo_path, bool named) {
  if (nothing_at(graph_path)) {
    throw CommandError("No graph.json found at " + graph_path.string() + ". Run `graphify " + repo_path.string() +
                       "` first, or pass --graph-json to point at one.");
  }
  std::string text = read_sent_file("graph.json", graph_path, named ? nullptr : &repo_path, kMostGraphJsonBytes);
  try {
    validate_json_text(text);
  } catch (const JsonSyntaxError& e) {
    throw CommandError(graph_path.string() + " is not valid JSON: " + e.what());
  }
  return GraphJson(std::move(text));
}

// README.md must be a regular file inside the repository: a link to a file
// elsewhere (a key, say) is refused unread.
std::string read_readme(const std::filesystem::path& repo_path) {
  const auto readme_path = repo_path / "README.md";
  if (nothing_at(readme_path)) {
    throw CommandError("No README.md found at " + readme_path.string() + ".");
  }
  return decode_best_effort(read_sent_file("README.md", readme_path, &repo_path, kMostReadmeBytes));
}

std::string run_id_text(const Json& id) {
  if (id.is_null()) return "?";
  return id.is_string() ? id.get<std::string>() : dump_json_body(id);
}

// --dry-run: the body, indented, on standard output or in the file `output`.
void show_body(const PlatformApi::JsonPieces& body, const std::optional<std::string>& output, Console& console) {
  std::string text;
  for (const auto piece : body) text += piece;
  const std::string indented = indent_json_text(text);
  if (output) {
    atomic_write_unlocked(*output, indented + "\n", FileMode::kUserDefault);
    console.print("Wrote the submission to " + shown_text(resolve_path(*output).string()) + "; nothing was sent.");
    return;
  }
  // Each line shown escaped: inside a JSON string that is the same character.
  for (std::size_t start = 0; start <= indented.size();) {
    const auto end = std::min(indented.find('\n', start), indented.size());
    console.print(shown_text(std::string_view(indented).substr(start, end - start)));
    start = end + 1;
  }
}

void run_submit(const SubmitOptions& options, Context& context) {
  Console& console = context.console;
  const auto path = resolve_path(options.repo_path);
  const std::vector<AuthorStats> stats = analyze_with_identity_map(path, context, options.analysis);

  const auto graph_path = options.graph_json ? resolve_path(*options.graph_json) : path / "graphify-out" / "graph.json";
  const GraphJson graph = read_graph_json(graph_path, path, options.graph_json.has_value());
  // At most 6 bytes for each byte of README.md: a control character, 1 byte
  // of UTF-8 or 2 of UTF-16, is sent as 6 ("\u0001"); any other character
  // as at most 3 bytes for each of its own (an ill-formed byte as U+FFFD).
  const std::string readme_json = dump_json_body(Json(read_readme(path)));

  const KeyChoice key = choose_key(load_ai_config(context.paths.ai_config));
  std::string head = "{\"project_id\": " + dump_json_body(Json(options.project_id)) + ", \"per_author_stats\": ";
  write_per_author_stats_json(stats, [&](std::string_view piece) { head += piece; });
  head += ", \"graphify_output\": ";
  const PlatformApi::JsonPieces body{head, graph.value(), ", \"readme_text\": ", readme_json, "}"};
  if (options.dry_run) {
    console.print("AI-assisted checks skipped because of --dry-run; nothing is sent to the platform.");
    print_lines(console, summarize_for_disclosure(stats, true));
    show_body(body, options.output, console);
    return;
  }
  const Platform platform(context);

  const AiCheckInputs given{.readme_json = readme_json, .graph_json = graph.value(), .stats = stats};
  for (const AiCheck& check : ai_checks()) run_ai_check(check, given, key, platform, console);

  print_lines(console, summarize_for_disclosure(stats, true));
  if (!console.confirm("Submit this aggregated report?", true)) return;

  const Json answer = platform.call([&](const PlatformApi& api) { return api.submit_analysis(body); },
                                    {.refused = "API rejected the submission: "});
  const Json details = details_of(answer, "the submission");
  console.print("Submitted. Analysis run: " +
                (details.contains("id") ? shown_text(run_id_text(details.at("id"))) : "?"));
  if (const auto status = details.find("status");
      status != details.end() && status->is_string() &&
      status->get<std::string>() == constants::AnalysisRunStatus::FLAGGED_FOR_REVIEW) {
    console.print("This submission was flagged for review and will typically be resolved within " +
                  std::to_string(REVIEW_QUEUE_SLA_HOURS) + " hours.");
  }
}

}  // namespace

std::string read_text_best_effort(const std::filesystem::path& path) { return decode_best_effort(read_file(path)); }

void add_submit_command(CommandTree& tree, CLI::App& root) {
  auto options = std::make_shared<SubmitOptions>();
  auto graph_json = std::make_shared<std::string>();
  CLI::App& command =
      tree.add_command(root, "submit", "Submit an analysis of a repository to the platform.",
                       "Submit an analysis of REPO_PATH to the platform: the aggregated per-author\n"
                       "statistics, the code-structure graph that `graphify` wrote as graph.json, and the\n"
                       "repository's README.md.\n"
                       "\n"
                       "Three AI-assisted checks run on every submission and cannot be switched off: a\n"
                       "README-against-graph check, a framework check and a dumped-repository check. Each\n"
                       "is disclosed before it runs, and a check that fails or is capped never blocks the\n"
                       "submission.\n"
                       "\n"
                       "With --dry-run, everything local runs as usual (the analysis, graph.json, README.md,\n"
                       "the disclosure summary), but no AI-assisted check runs, nothing is asked and nothing\n"
                       "is sent: the submission is printed as indented JSON instead, or written to FILE with\n"
                       "--output. It is the body a real submission sends, laid out for reading; the checks'\n"
                       "results never go into it. Only the sampled commits differ from run to run: they are\n"
                       "drawn afresh each time.");
  // CLI11 reports the first missing required parameter in this order.
  command.add_option("--project-id", options->project_id, "The Kestrovane project id this analysis belongs to.")
      ->required()
      ->type_name("ID");
  const CLI::Option* graph = command
                                 .add_option("--graph-json", *graph_json,
                                             "Path to the graph.json produced by `graphify REPO_PATH`. Defaults to "
                                             "REPO_PATH/graphify-out/graph.json.")
                                 ->type_name("PATH");
  add_analysis_options(command, options->analysis);
  command.add_flag("--dry-run", options->dry_run,
                   "Send nothing and run no AI-assisted check: print the submission that would be sent.");
  auto output = std::make_shared<std::string>();
  const CLI::Option* output_option =
      command.add_option("--output", *output, "With --dry-run: write the submission to FILE instead.")
          ->type_name("FILE");
  add_repo_path(tree, command, options->repo_path);
  tree.add_check(command, [graph, graph_json, options]() -> std::optional<std::string> {
    if (graph->count() == 0) return std::nullopt;
    options->graph_json = *graph_json;
    return check_path("--graph-json", *graph_json, PathRefused::kDirectory);
  });
  tree.add_check(command, [output_option, output, options]() -> std::optional<std::string> {
    if (output_option->count() == 0) return std::nullopt;
    if (!options->dry_run) return "--output: only with --dry-run.";
    if (output->empty()) return "--output: no file named.";
    options->output = *output;
    return std::nullopt;
  });
  tree.on_run(command, [options](Context& context) { run_submit(*options, context); });
}

}  // namespace kv
