// kestrovane analyze REPO_PATH: per-author statistics of a local repository,
// purely local; with --html FILE, also as a report in an HTML file.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "kestrovane_cli/author_order.h"
#include "kestrovane_cli/author_stats_json.h"
#include "kestrovane_cli/cli/commands.h"
#include "kestrovane_cli/cli/common_options.h"
#include "kestrovane_cli/cli/print.h"
#include "kestrovane_cli/cli/repo_analysis.h"
#include "kestrovane_cli/git_analysis.h"
#include "kestrovane_cli/html_report.h"
#include "support/files.h"
#include "support/json_text.h"

namespace kv {
namespace {

// Values the parser fills for `analyze`: the repository path, --json, the optional --html FILE,
// and the shared analysis choices added by add_analysis_options.
struct AnalyzeOptions {
  std::string repo_path;
  bool json = false;
  std::optional<std::string> html;
  AnalysisChoices analysis;
};

// Pads `text` with spaces to `width` characters (code points, not bytes);
// outside text is padded as shown.
std::string pad_right(const std::string& text, std::size_t width) {
  // Counts code points by skipping UTF-8 continuation bytes (10xxxxxx). "José" is 5 bytes but 4
  // characters, so padding it to 30 adds 26 spaces. Text already at or past the width is returned
  // whole, never cut.
  std::size_t characters = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  }
  return characters >= width ? text : text + std::string(width - characters, ' ');
}

// The handle goes through shown_text before padding, so the escaped form is what gets measured. A
// missing first or last commit time leaves that side of " .. " empty.
std::string author_line(const AuthorStats& author) {
  const std::string handle = shown_text(author.github_handle.value_or(""));
  return "  " + pad_right(handle, 30) + " commits=" + pad_right(std::to_string(author.commit_count), 5) + " +" +
         std::to_string(author.lines_added) + "/-" + std::to_string(author.lines_removed) + " [" +
         (author.first_commit_at ? format_local_date(*author.first_commit_at) : "") + " .. " +
         (author.last_commit_at ? format_local_date(*author.last_commit_at) : "") + "]";
}

// Entries come from top_languages, in its order and number, each written as "Name (lines)".
std::string languages_line(const AuthorStats& author) {
  std::string line = "    ";
  const auto entries = top_languages(author);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) line += ", ";
    line += entries[i]->first + " (" + std::to_string(entries[i]->second) + ")";
  }
  return line;
}

// FILE of --html, resolved, once it is clear that a report can be written
// there: checked before the analysis, so that a mistyped path costs no run.
std::filesystem::path report_path(const std::string& file) {
  const auto resolved = resolve_path(file);
  const std::string failure = "Could not write the report to " + resolved.string() + ": ";
  std::error_code error;
  // A directory at FILE itself could never be replaced by the report. The error_code overloads
  // keep these checks from throwing.
  if (std::filesystem::is_directory(resolved, error)) throw CommandError(failure + "it is a directory.");
  const auto directory = resolved.parent_path();
  // If the parent's status cannot be read, the status is not known, exists() is false, and the
  // parent is reported as missing.
  const auto status = std::filesystem::status(directory, error);
  if (!std::filesystem::exists(status)) {
    throw CommandError(failure + "directory " + directory.string() + " does not exist.");
  }
  if (!std::filesystem::is_directory(status)) throw CommandError(failure + directory.string() + " is not a directory.");
  // Writing a new entry needs both write and search permission on the directory. errno from
  // access() supplies the reason shown.
  if (::access(directory.c_str(), W_OK | X_OK) != 0) {
    throw CommandError(failure + "directory " + directory.string() + ": " + std::strerror(errno) + ".");
  }
  return resolved;
}

// Text mode lists authors by lines added. An unverified handle gets a warning line, and an author
// with languages gets a languages line. Then come a count of unresolved authors, when there are
// any, and the disclosure summary.
void print_analysis(const std::filesystem::path& path, const std::vector<AuthorStats>& stats, bool json,
                    Console& console) {
  if (json) {
    // What a submission would carry, as it would carry it: one document, one
    // line, written author by author. Inside JSON strings the escapes of
    // shown_text are JSON's own: the document reads back unchanged.
    LongLine line(console);
    // In JSON mode nothing else is printed, not even "No commits found": an empty history gives an
    // empty list. Pieces pass through shown_text as they are produced. The tests check that the
    // result equals shown_text of the whole document dumped at once.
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
  // Counts the unresolved authors for the closing hint, which appears only when the count is above
  // zero.
  std::size_t unresolved = 0;
  for (const AuthorStats* author : authors_by_lines_added(stats)) {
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
  // This empty line before the summary is printed even when every author is resolved.
  console.print("");
  print_lines(console, summarize_for_disclosure(stats));
}

// The report target is checked before the analysis, and `started` is taken before it too, so the
// report shows when the run began. The report is written last, after the printout.
void run_analyze(const AnalyzeOptions& options, Context& context) {
  Console& console = context.console;
  const auto path = resolve_path(options.repo_path);
  std::optional<std::filesystem::path> report;
  if (options.html) report = report_path(*options.html);
  const auto started = context.now();
  const std::vector<AuthorStats> stats = analyze_with_identity_map(path, context, options.analysis);
  print_analysis(path, stats, options.json, console);
  if (report) {
    const std::string document =
        html_report(stats, {.repository = path.string(), .analyzed_at = format_local_time(started)});
    try {
      // Written in one step through atomic_write_unlocked. A FileError becomes a CommandError, but
      // the analysis has already been printed by then.
      atomic_write_unlocked(*report, document, FileMode::kUserDefault);
    } catch (const FileError& e) {
      throw CommandError(std::string("Could not write the report: ") + e.what());
    }
  }
}

}  // namespace

// The options live in a shared_ptr so the run callback still has them after this function returns.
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
  command
      .add_option("--html", options->html,
                  "Also write the analysis to FILE as one self-contained HTML page: the same authors and numbers, "
                  "with a timeline and the languages as charts. Nothing in it is loaded from elsewhere.")
      ->type_name("FILE");
  add_analysis_options(command, options->analysis);
  add_repo_path(tree, command, options->repo_path);
  tree.on_run(command, [options](Context& context) { run_analyze(*options, context); });
}

}  // namespace kv
