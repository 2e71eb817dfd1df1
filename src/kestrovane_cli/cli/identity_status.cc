// kestrovane identity status REPO_PATH: which commit authors have a handle.
// No prompts, no network call.
#include "kestrovane_cli/author_stats_json.h"
#include "kestrovane_cli/cli/commands.h"
#include "kestrovane_cli/cli/common_options.h"
#include "kestrovane_cli/cli/print.h"
#include "kestrovane_cli/cli/repo_analysis.h"
#include "support/json_text.h"

namespace kv {
namespace {

// Filled by the command-line parser through the shared pointer made in
// add_identity_status_command, then read once when the command runs.
struct IdentityStatusOptions {
  std::string repo_path;
  bool json = false;
  AnalysisChoices analysis;
};

// {"repository": PATH, "resolved": [...], "unresolved": [...]}, each author as
// {"author_email": ..., "github_handle": ...} (the name shown now), in the
// order of the analysis; written author by author, as shown_text shows it
// (which reads back unchanged as JSON).
void print_status_json(Console& console, const std::filesystem::path& path, const std::vector<AuthorStats>& stats) {
  // All pieces go into one LongLine and are finished by end(). The tests see the whole document as
  // a single output line.
  LongLine line(console);
  line.append(shown_text("{\"repository\":" + dump_json_body(Json(path.string()))));
  // Two passes over the same stats keep each array in analysis order. The second pass's opening
  // text also closes the first array, so with no authors the output is
  // {"repository":PATH,"resolved":[],"unresolved":[]}.
  for (const bool resolved : {true, false}) {
    line.append(resolved ? ",\"resolved\":[" : "],\"unresolved\":[");
    bool first = true;
    for (const auto& author : stats) {
      // The first pass keeps only resolved authors and the second only unresolved ones, so each
      // author appears exactly once.
      if (author.github_handle_resolved != resolved) continue;
      Json entry = Json::object();
      entry["author_email"] = nullable(author.author_email);
      entry["github_handle"] = nullable(author.github_handle);
      // The comma goes before every entry except the first of each array, because first is reset
      // at the start of every pass.
      line.append(first ? "" : ",");
      line.append(shown_text(dump_json_body(entry)));
      first = false;
    }
  }
  line.append("]}");
  line.end();
}

// Analyzes the repository with the local identity map applied and prints either the JSON document
// or a text summary. It sends no network request.
void run_identity_status(const IdentityStatusOptions& options, Context& context) {
  Console& console = context.console;
  const auto path = resolve_path(options.repo_path);
  const auto stats = analyze_with_identity_map(path, context, options.analysis);
  // JSON output comes before the empty check, so a repository with no commits still prints a
  // document with two empty arrays.
  if (options.json) {
    print_status_json(console, path, stats);
    return;
  }
  if (stats.empty()) {
    console.print("No commits found.");
    return;
  }
  // Pointers into stats avoid copying the authors. stats outlives the loop below, so the pointers
  // stay valid while in use.
  std::vector<const AuthorStats*> unresolved;
  for (const auto& author : stats) {
    if (!author.github_handle_resolved) unresolved.push_back(&author);
  }
  // The resolved count is the total minus the unresolved count: 3 authors with 1 unresolved prints
  // "2 author(s) resolved, 1 unresolved."
  console.print(std::to_string(stats.size() - unresolved.size()) + " author(s) resolved, " +
                std::to_string(unresolved.size()) + " unresolved.");
  for (const AuthorStats* author : unresolved) {
    // value_or("") prints an empty text where the email or the shown name is missing.
    console.print("  unresolved: " + shown_text(author->author_email.value_or("")) + "  (currently shown as '" +
                  shown_text(author->github_handle.value_or("")) + "')");
  }
  // The hint to run "identity map" appears only when at least one author is unresolved.
  if (!unresolved.empty()) {
    console.print("");
    console.print("Run `kestrovane identity map " + shown_text(path.string()) + "` to map these to a verified handle.");
  }
}

}  // namespace

void add_identity_status_command(CommandTree& tree, CLI::App& identity) {
  // A shared pointer lets the flags bound here and the run callback captured below use the same
  // object after this function returns.
  auto options = std::make_shared<IdentityStatusOptions>();
  CLI::App& command =
      tree.add_command(identity, "status", "List resolved and unresolved commit authors.",
                       "List which commit authors of REPO_PATH are resolved to a GitHub handle and which\n"
                       "are not. No prompts, no network call.");
  command.add_flag("--json", options->json,
                   "Print one JSON document instead: the resolved and the unresolved authors.");
  add_analysis_options(command, options->analysis);
  add_repo_path(tree, command, options->repo_path);
  tree.on_run(command, [options](Context& context) { run_identity_status(*options, context); });
}

}  // namespace kv
