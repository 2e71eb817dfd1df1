// kestrovane identity map REPO_PATH: asks which verified handle each unmapped
// commit e-mail belongs to, saves the map and syncs it to the account.
#include "kestrovane_cli/identity_map.h"

#include <algorithm>

#include "kestrovane_cli/cli/commands.h"
#include "kestrovane_cli/cli/common_options.h"
#include "kestrovane_cli/cli/platform.h"
#include "kestrovane_cli/cli/repo_analysis.h"

namespace kv {
namespace {

struct IdentityMapOptions {
  std::string repo_path;
  // When not empty, only these commit e-mails are asked about (compared as
  // the map's keys are, case and all).
  std::vector<std::string> emails;
  AnalysisChoices analysis;
};

void run_identity_map(const IdentityMapOptions& options, Context& context) {
  Console& console = context.console;
  const std::string dev_id = require_dev_id(context);
  const Platform platform(context);
  const Json profile = platform.call([&](const PlatformApi& api) { return api.get_dev(dev_id); },
                                     {.refused = "Could not fetch your verified handles: "});
  const std::vector<std::string> verified =
      text_list_member(details_of(profile, "the profile lookup"), "verified_github_handles", "the profile lookup");
  if (verified.empty()) {
    throw CommandError(
        "No verified GitHub handles found on your account. Sign in again or link one via the web dashboard.");
  }

  const auto path = resolve_path(options.repo_path);
  const auto stats = analyze_without_identity_map(path, context, options.analysis);
  IdentityMap mapping = load_identity_map(context.paths.identity_map);

  // The choices: each verified handle once, in the platform's order, then
  // "skip", which always skips, even if a handle is spelled that way.
  std::vector<std::string> choices;
  for (const auto& handle : verified) {
    if (handle != "skip" && std::find(choices.begin(), choices.end(), handle) == choices.end()) {
      choices.push_back(handle);
    }
  }
  choices.push_back("skip");

  std::vector<std::pair<std::string, std::string>> answers;
  for (const auto& author : stats) {
    const std::string email = author.author_email.value_or("");
    const std::string handle = author.github_handle.value_or("");
    if (email.empty() || mapping.contains(email)) continue;
    if (!options.emails.empty() &&
        std::find(options.emails.begin(), options.emails.end(), email) == options.emails.end())
      continue;
    if (std::find(verified.begin(), verified.end(), handle) != verified.end()) continue;
    console.print("");
    console.print("Commit email: " + shown_text(email) + "  (currently shown as '" + shown_text(handle) + "')");
    const std::string answer = console.ask("Map to which verified handle? (or 'skip')", choices, "skip");
    if (answer != "skip") answers.emplace_back(email, answer);
  }
  if (answers.empty()) {
    console.print("");
    console.print("Nothing new to map.");
    return;
  }
  // The prompts may have waited for an hour: what another run, a pull or a
  // hand edit put in the file meanwhile stays, and wins over this run's answers.
  mapping = update_identity_map(context.paths.identity_map, [&](IdentityMap& saved) {
    for (const auto& [email, handle] : answers) {
      if (!saved.contains(email)) saved.set(email, handle);
    }
    return true;
  });
  console.print("");
  console.print("Saved " + shown_text(context.paths.identity_map.string()) + " \u2014 now maps " +
                std::to_string(mapping.size()) + " email(s).");
  // The map is saved: a failed sync is a note, not a failure.
  const auto sync_failed = [&](const std::string& reason) {
    console.print("(Saved locally, but couldn't sync to your account: " + shown_text(reason) +
                  ". Run `kestrovane identity push` to retry.)");
  };
  try {
    // The reason alone: no connection, an error status or a refusing envelope.
    platform.call([&](const PlatformApi& api) { return api.sync_identity_map(mapping_json(mapping)); },
                  {.unreachable = "", .unreachable_says_why = true, .refused = ""});
  } catch (const CommandError& failure) {
    sync_failed(failure.what());
    return;
  }
  console.print("Synced to your account \u2014 pick it up on another machine with `kestrovane identity pull`.");
}

}  // namespace

void add_identity_map_command(CommandTree& tree, CLI::App& identity) {
  auto options = std::make_shared<IdentityMapOptions>();
  CLI::App& command =
      tree.add_command(identity, "map", "Map commit e-mails to your verified handles, interactively.",
                       "Map the commit e-mails of REPO_PATH, one by one, to one of your verified GitHub\n"
                       "handles, leaving out the e-mails that need no mapping; then save the map and sync it\n"
                       "to your account.");
  command
      .add_option("--email", options->emails,
                  "Ask only about this commit e-mail address (case-sensitive); give it again for more.")
      ->type_name("ADDRESS")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  add_analysis_options(command, options->analysis);
  add_repo_path(tree, command, options->repo_path);
  tree.on_run(command, [options](Context& context) { run_identity_map(*options, context); });
}

}  // namespace kv
