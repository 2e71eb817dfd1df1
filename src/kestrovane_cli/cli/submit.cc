#include <sys/stat.h>

#include <cerrno>

#include "kestrovane_cli/cli/commands.h"
#include "kestrovane_cli/cli/repo_analysis.h"
#include "kestrovane_cli/cli/submission.h"
#include "kestrovane_cli/git_analysis.h"
#include "support/json_validate.h"

namespace kv {
namespace {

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

GraphJson read_graph_json(const std::filesystem::path& graph_path, const std::filesystem::path& repo_path) {
  if (nothing_at(graph_path)) {
    throw CommandError("No graph.json found at " + graph_path.string() + ". Run `graphify " + repo_path.string() +
                       "` first, or pass --graph-json to point at one.");
  }
  std::string text;
  try {
    text = read_file(graph_path);
  } catch (const FileError& e) {
    throw CommandError(std::string("Could not read graph.json: ") + e.what());
  }
  try {
    validate_json_text(text);
  } catch (const JsonSyntaxError& e) {
    throw CommandError(graph_path.string() + " is not valid JSON: " + e.what());
  }
  return GraphJson(std::move(text));
}

std::string read_readme(const std::filesystem::path& readme_path) {
  if (nothing_at(readme_path)) {
    throw CommandError("No README.md found at " + readme_path.string() + ".");
  }
  try {
    return read_text_best_effort(readme_path);
  } catch (const FileError& e) {
    throw CommandError(std::string("Could not read README.md: ") + e.what());
  }
}

std::string run_id_text(const Json& id) {
  if (id.is_null()) return "?";
  return id.is_string() ? id.get<std::string>() : dump_json_body(id);
}

}  // namespace

void submit(const SubmitOptions& options, Context& context) {
  Console& console = context.console;
  const auto path = resolve_path(options.repo_path);
  const std::vector<AuthorStats> stats = analyze_with_identity_map(path, context);

  const auto graph_path = options.graph_json ? resolve_path(*options.graph_json) : path / "graphify-out" / "graph.json";
  const GraphJson graph = read_graph_json(graph_path, path);
  const std::string readme_json = dump_json_body(Json(read_readme(path / "README.md")));

  const KeyChoice key = choose_key(load_ai_config(context.paths.ai_config));
  const PlatformApi api{context.http, context.settings.api_url, context.paths.credentials};

  // The timing projection is made from the very records that are submitted,
  // so the platform can match the third check to this submission.
  const std::string timing_json = dump_json_body(build_commit_timing_summary(stats));
  const std::vector<std::vector<std::string_view>> inputs = {
      {"{\"readme_text\": ", readme_json, ", \"graphify_output\": ", graph.value(), "}"},
      {"{\"graphify_output\": ", graph.value(), "}"},
      {"{\"commit_timing_summary\": ", timing_json, ", \"graphify_output\": ", graph.value(), "}"},
  };
  for (std::size_t i = 0; i < ai_checks().size(); ++i) run_ai_check(ai_checks()[i], inputs[i], key, api, console);

  const std::string summary = summarize_for_disclosure(stats, true);
  const auto newline = summary.find('\n');
  console.print(summary.substr(0, newline));
  console.print(summary.substr(newline + 1));
  if (!console.confirm("Submit this aggregated report?", true)) return;

  Json per_author_stats = Json::array();
  for (const auto& author : stats) per_author_stats.push_back(author_stats_to_dict(author));
  const std::string head = "{\"project_id\": " + dump_json_body(Json(options.project_id)) +
                           ", \"per_author_stats\": " + dump_json_body(per_author_stats) + ", \"graphify_output\": ";
  Json answer;
  try {
    answer = api.submit_analysis(PlatformApi::JsonPieces{head, graph.value(), ", \"readme_text\": ", readme_json, "}"});
  } catch (const ConnectionFailure&) {
    throw CommandError("Could not reach " + context.settings.api_url + ".");
  } catch (const HttpStatusFailure& failure) {
    throw CommandError(std::string("API rejected the submission: ") + failure.what());
  }
  if (!answer.is_object()) throw CommandError("The platform's answer to the submission is not a JSON object.");
  Json details = Json::object();
  if (const auto found = answer.find("output_details"); found != answer.end()) {
    if (!found->is_object()) {
      throw CommandError("The platform's answer to the submission has details that are not a JSON object.");
    }
    details = *found;
  }
  console.print("Submitted. Analysis run: " + (details.contains("id") ? run_id_text(details["id"]) : "?"));
  if (const auto status = details.find("status");
      status != details.end() && status->is_string() &&
      status->get<std::string>() == constants::AnalysisRunStatus::FLAGGED_FOR_REVIEW) {
    console.print("This submission was flagged for review and will typically be resolved within " +
                  std::to_string(REVIEW_QUEUE_SLA_HOURS) + " hours.");
  }
}

}  // namespace kv
