// kestrovane analyze REPO_PATH: per-author statistics of a local repository,
// purely local.
#include <algorithm>

#include "kestrovane_cli/author_stats_json.h"
#include "kestrovane_cli/cli/commands.h"
#include "kestrovane_cli/cli/common_options.h"
#include "kestrovane_cli/cli/print.h"
#include "kestrovane_cli/cli/repo_analysis.h"
#include "kestrovane_cli/git_analysis.h"
#include "support/json_text.h"

namespace kv {
namespace {

struct AnalyzeOptions {
  std::string repo_path;
  bool json = false;
  AnalysisChoices analysis;
};

// Pads `text` with spaces to `width` characters (code points, not bytes);
// outside text is padded as shown.
std::string pad_right(const std::string& text, std::size_t width) {
  std::size_t characters = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  }
  return characters >= width ? text : text + std::string(width - characters, ' ');
}

std::string author_line(const AuthorStats& author) {
  const std::string handle = shown_text(author.github_handle.value_or(""));
  return "  " + pad_right(handle, 30) + " commits=" + pad_right(std::to_string(author.commit_count), 5) + " +" +
         std::to_string(author.lines_added) + "/-" + std::to_string(author.lines_removed) + " [" +
         (author.first_commit_at ? format_local_date(*author.first_commit_at) : "") + " .. " +
         (author.last_commit_at ? format_local_date(*author.last_commit_at) : "") + "]";
}

std::string languages_line(const AuthorStats& author) {
  std::vector<const std::pair<std::string, std::uint64_t>*> entries;
  for (const auto& entry : author.language_breakdown) entries.push_back(&entry);
  std::stable_sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->second > b->second; });
  if (entries.size() > 5) entries.resize(5);
  std::string line = "    ";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) line += ", ";
    line += entries[i]->first + " (" + std::to_string(entries[i]->second) + ")";
  }
  return line;
}

void run_analyze(const AnalyzeOptions& options, Context& context) {
  Console& console = context.console;
  const auto path = resolve_path(options.repo_path);
  const std::vector<AuthorStats> stats = analyze_with_identity_map(path, context, options.analysis);
  if (options.json) {
    // What a submission would carry, as it would carry it: one document, one
    // line, written author by author. Inside JSON strings the escapes of
    // shown_text are JSON's own: the document reads back unchanged.
    LongLine line(console);
    line.append(shown_text("{\"repository\":" + dump_json_body(Json(path.string())) + ",\"per_author_stats\":"));
    write_per_author_stats_json(stats, [&](std::string_view piece) { line.append(shown_text(piece)); });
    line.append("}");
    line.end();
    return;
  }
  if (stats.empty()) {
    console.print("No commits found.");
    return;
  }
  console.print("Analyzed " + shown_text(path.string()));
  std::vector<const AuthorStats*> ordered;
  for (const auto& author : stats) ordered.push_back(&author);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto* a, const auto* b) { return a->lines_added > b->lines_added; });
  std::size_t unresolved = 0;
  for (const AuthorStats* author : ordered) {
    console.print(author_line(*author));
    if (!author->github_handle_resolved) {
      console.print("    unresolved: '" + shown_text(author->github_handle.value_or("")) +
                    "' is git's free-text author name, not a verified GitHub handle \u2014 only shown here, "
                    "never trusted for grading.");
      ++unresolved;
    }
    if (!author->language_breakdown.empty()) console.print(languages_line(*author));
  }
  if (unresolved > 0) {
    console.print("");
    console.print(std::to_string(unresolved) +
                  " author(s) shown above with an unresolved name. Run `kestrovane identity map " +
                  shown_text(path.string()) + "` to map them to one of your verified GitHub handles.");
  }
  console.print("");
  print_lines(console, summarize_for_disclosure(stats));
}

}  // namespace

void add_analyze_command(CommandTree& tree, CLI::App& root) {
  auto options = std::make_shared<AnalyzeOptions>();
  CLI::App& command =
      tree.add_command(root, "analyze", "Analyze a local repository's contribution history.",
                       "Analyze the contribution history of a local repository, as a purely local signal.\n"
                       "\n"
                       "Vendor and generated paths (node_modules/, vendor/, dist/, build/, lock files and\n"
                       "the like) are excluded by default. The confidence tier of this output is always\n"
                       "cli_reported: cross-verification against GitHub (merged pull requests, commit\n"
                       "timestamps) happens on the platform's server, which does not take this output on\n"
                       "trust.");
  command.add_flag("--json", options->json,
                   "Print one JSON document instead: the repository and the per-author statistics exactly as "
                   "`submit` would send them.");
  add_analysis_options(command, options->analysis);
  add_repo_path(tree, command, options->repo_path);
  tree.on_run(command, [options](Context& context) { run_analyze(*options, context); });
}

}  // namespace kv
