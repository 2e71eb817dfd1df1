/*
 * Handlers for the identity commands: status, map, pull and push. Each handler that talks to the
 * account first requires a stored dev id. It builds a PlatformApi from the context and turns
 * ConnectionFailure and HttpStatusFailure into CommandError messages. status and map analyse the
 * repository. map asks about each unresolved e-mail, saves the map, then syncs it, and a failed
 * sync is only reported. pull adds remote entries to the local map, and local entries win. push
 * sends the whole local map and lists the entries the platform rejected.
 */
#include <algorithm>

#include "kestrovane_cli/api_client.h"
#include "kestrovane_cli/cli/commands.h"
#include "kestrovane_cli/cli/platform_answers.h"
#include "kestrovane_cli/cli/repo_analysis.h"
#include "kestrovane_cli/identity_map.h"

namespace kv {
namespace {

// Built fresh for each call from the HTTP transport, the built-in API URL and the credentials
// path; it holds nothing between calls.
PlatformApi platform(Context& context) {
  return PlatformApi{context.http, context.settings.api_url, context.paths.credentials};
}

// The first step of every command that talks to the account.
std::string require_dev_id(Context& context) {
  const auto dev_id = load_dev_id(context.paths.credentials);
  // A stored but empty dev id counts as not signed in.
  if (!dev_id || dev_id->empty()) throw CommandError("Not signed in. Run `kestrovane auth login` first.");
  return *dev_id;
}

// Each map entry becomes one JSON member: the e-mail is the key and the handle is the value.
Json mapping_json(const IdentityMap& mapping) {
  Json object = Json::object();
  for (const auto& [email, handle] : mapping) object[email] = handle;
  return object;
}

std::string unreachable(const Context& context) { return "Could not reach " + context.settings.api_url + "."; }

}  // namespace

void identity_status_cmd(const IdentityRepoOptions& options, Context& context) {
  Console& console = context.console;
  const auto path = resolve_path(options.repo_path);
  // The saved identity map is applied here, so github_handle_resolved already reflects mappings
  // made earlier.
  const auto stats = analyze_with_identity_map(path, context);
  if (stats.empty()) {
    console.print("No commits found.");
    return;
  }
  std::vector<const AuthorStats*> unresolved;
  for (const auto& author : stats) {
    if (!author.github_handle_resolved) unresolved.push_back(&author);
  }
  // With 5 authors, 2 of them unresolved, this prints "3 author(s) resolved, 2 unresolved."
  console.print(std::to_string(stats.size() - unresolved.size()) + " author(s) resolved, " +
                std::to_string(unresolved.size()) + " unresolved.");
  for (const AuthorStats* author : unresolved) {
    console.print("  unresolved: " + author->author_email.value_or("") + "  (currently shown as '" +
                  author->github_handle.value_or("") + "')");
  }
  if (!unresolved.empty()) {
    console.print("");
    console.print("Run `kestrovane identity map " + path.string() + "` to map these to a verified handle.");
  }
}

void identity_map_cmd(const IdentityRepoOptions& options, Context& context) {
  Console& console = context.console;
  const std::string dev_id = require_dev_id(context);
  const PlatformApi api = platform(context);
  Json profile;
  try {
    profile = api.get_dev(dev_id);
  } catch (const ConnectionFailure&) {
    throw CommandError(unreachable(context));
  } catch (const HttpStatusFailure& failure) {
    throw CommandError(std::string("Could not fetch your verified handles: ") + failure.what());
  }
  const std::vector<std::string> verified =
      text_list_member(details_of(profile, "the profile lookup"), "verified_github_handles", "the profile lookup");
  if (verified.empty()) {
    throw CommandError(
        "No verified GitHub handles found on your account. Sign in again or link one via the web dashboard.");
  }

  const auto path = resolve_path(options.repo_path);
  const auto stats = analyze_with_identity_map(path, context, false);
  IdentityMap mapping = load_identity_map(context.paths.identity_map);

  // The choices: each verified handle once, in the platform's order, then
  // "skip", which always skips, even if a handle is spelled that way.
  std::vector<std::string> choices;
  for (const auto& handle : verified) {
    // Verified handles ["a", "skip", "a", "b"] give the choices ["a", "b", "skip"]: duplicates and
    // a literal "skip" are dropped, and one "skip" goes last.
    if (handle != "skip" && std::find(choices.begin(), choices.end(), handle) == choices.end()) {
      choices.push_back(handle);
    }
  }
  choices.push_back("skip");

  bool changed = false;
  for (const auto& author : stats) {
    const std::string email = author.author_email.value_or("");
    const std::string handle = author.github_handle.value_or("");
    // An author is asked about only when it has an e-mail that is not yet in the map and its
    // current handle is not one of the verified ones.
    if (email.empty() || mapping.contains(email)) continue;
    if (std::find(verified.begin(), verified.end(), handle) != verified.end()) continue;
    console.print("");
    console.print("Commit email: " + email + "  (currently shown as '" + handle + "')");
    // "skip" is the default answer and leaves the e-mail unmapped, so it will be asked about again
    // next run.
    const std::string answer = console.ask("Map to which verified handle? (or 'skip')", choices, "skip");
    if (answer != "skip") {
      mapping.set(email, answer);
      changed = true;
    }
  }
  // When every answer was "skip", nothing is saved and nothing is sent.
  if (!changed) {
    console.print("");
    console.print("Nothing new to map.");
    return;
  }
  // The file is saved before the sync, so a failed sync still leaves the new mappings on disk.
  save_identity_map(context.paths.identity_map, mapping);
  console.print("");
  console.print("Saved " + context.paths.identity_map.string() + " \u2014 now maps " + std::to_string(mapping.size()) +
                " email(s).");
  try {
    api.sync_identity_map(mapping_json(mapping));
    console.print("Synced to your account \u2014 pick it up on another machine with `kestrovane identity pull`.");
  } catch (const ConnectionFailure& failure) {
    console.print(std::string("(Saved locally, but couldn't sync to your account: ") + failure.what() +
                  ". Run `kestrovane identity push` to retry.)");
  } catch (const HttpStatusFailure& failure) {
    console.print(std::string("(Saved locally, but couldn't sync to your account: ") + failure.what() +
                  ". Run `kestrovane identity push` to retry.)");
  }
}

void identity_pull_cmd(Context& context) {
  Console& console = context.console;
  // The id itself is not needed here; the call only stops a user who is not signed in.
  require_dev_id(context);
  Json answer;
  try {
    answer = platform(context).get_identity_map();
  } catch (const ConnectionFailure&) {
    throw CommandError(unreachable(context));
  } catch (const HttpStatusFailure& failure) {
    throw CommandError(std::string("Could not fetch your synced identity map: ") + failure.what());
  }
  const Json details = details_of(answer, "the identity map request");
  Json remote = Json::object();
  // An answer without an identity_map member counts as an empty object and ends in "Nothing new to
  // pull."
  if (const auto found = details.find("identity_map"); found != details.end()) remote = *found;
  const auto refuse = [] {
    throw CommandError("The platform's synced identity map is not an object of e-mail addresses to handles.");
  };
  // refuse throws, and saving happens only after the loop, so a bad remote value leaves the local
  // file untouched, including entries already merged in memory.
  if (!remote.is_object()) refuse();

  IdentityMap mapping = load_identity_map(context.paths.identity_map);
  std::size_t new_count = 0;
  for (const auto& [email, handle] : remote.items()) {
    if (!handle.is_string()) refuse();
    if (mapping.contains(email)) continue;  // local entries win
    mapping.set(email, handle.get<std::string>());
    ++new_count;
  }
  if (new_count == 0) {
    console.print("Nothing new to pull.");
    return;
  }
  save_identity_map(context.paths.identity_map, mapping);
  console.print("Pulled " + std::to_string(new_count) + " new mapping(s). " + context.paths.identity_map.string() +
                " now maps " + std::to_string(mapping.size()) + " email(s).");
}

void identity_push_cmd(Context& context) {
  Console& console = context.console;
  require_dev_id(context);
  const IdentityMap mapping = load_identity_map(context.paths.identity_map);
  if (mapping.empty()) {
    console.print("Nothing to push \u2014 local identity map is empty.");
    return;
  }
  Json answer;
  try {
    answer = platform(context).sync_identity_map(mapping_json(mapping));
  } catch (const ConnectionFailure&) {
    throw CommandError(unreachable(context));
  } catch (const HttpStatusFailure& failure) {
    throw CommandError(std::string("Could not sync your identity map: ") + failure.what());
  }
  const Json details = details_of(answer, "the identity map sync");
  // Refused entries come keyed by e-mail address, or as a list of addresses.
  std::vector<std::string> rejected;
  // An absent or null "rejected" means that no entry was rejected.
  if (const auto found = details.find("rejected"); found != details.end() && !found->is_null()) {
    if (found->is_object()) {
      for (const auto& [email, unused] : found->items()) rejected.push_back(email);
    } else {
      rejected = text_list_member(details, "rejected", "the identity map sync");
    }
  }
  // Clamped at zero, not wrapped: 4 mappings with 1 rejected gives "Pushed 3", and 2 mappings with
  // 3 rejected addresses gives 0.
  const std::size_t pushed = mapping.size() > rejected.size() ? mapping.size() - rejected.size() : 0;
  console.print("Pushed " + std::to_string(pushed) + " mapping(s) to your account.");
  if (!rejected.empty()) {
    std::string emails;
    for (const auto& email : rejected) emails += (emails.empty() ? "" : ", ") + email;
    console.print(std::to_string(rejected.size()) +
                  " entry(ies) were rejected (handle not verified for your account): " + emails);
  }
}

}  // namespace kv
