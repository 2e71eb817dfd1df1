// kestrovane identity pull: adds the account's synced mappings that the local
// map lacks.
#include "kestrovane_cli/cli/commands.h"
#include "kestrovane_cli/cli/platform.h"
#include "kestrovane_cli/identity_map.h"

namespace kv {
namespace {

// Fetches the account's synced map, checks its shape, and only then merges it into the local file.
// The whole remote map is validated before the file is opened, so one handle that is not a string,
// such as 5, leaves the local file absent or untouched.
void run_identity_pull(Context& context) {
  Console& console = context.console;
  // The returned dev id is not used here; the call only ends the command when no one is signed in,
  // before any request is sent.
  require_dev_id(context);
  const Json answer = Platform(context).call([](const PlatformApi& api) { return api.get_identity_map(); },
                                             {.refused = "Could not fetch your synced identity map: "});
  const Json details = details_of(answer, "the identity map request");
  Json remote = Json::object();
  // A reply with no "identity_map" member leaves remote as an empty object. That passes the checks
  // below, adds nothing and ends in "Nothing new to pull."
  if (const auto found = details.find("identity_map"); found != details.end()) remote = *found;
  const auto refuse = [] {
    throw CommandError("The platform's synced identity map is not an object of e-mail addresses to handles.");
  };
  if (!remote.is_object()) refuse();

  // Every handle is checked first because the merge below calls get<std::string> on each one
  // without checking again.
  for (const auto& [email, handle] : remote.items()) {
    if (!handle.is_string()) refuse();
  }
  // Merged under the save lock: entries that another run saves meanwhile
  // are neither lost nor counted as pulled.
  std::size_t new_count = 0;
  const IdentityMap mapping = update_identity_map(context.paths.identity_map, [&](IdentityMap& local) {
    for (const auto& [email, handle] : remote.items()) {
      if (local.contains(email)) continue;  // local entries win
      local.set(email, handle.get<std::string>());
      ++new_count;
    }
    // update_identity_map is told whether anything was added; when nothing was, the tests find the
    // file still holding its exact original text.
    return new_count > 0;
  });
  if (new_count == 0) {
    console.print("Nothing new to pull.");
    return;
  }
  // mapping is the merged result, so the count includes local entries: one local and one pulled
  // prints "now maps 2 email(s)."
  console.print("Pulled " + std::to_string(new_count) + " new mapping(s). " +
                shown_text(context.paths.identity_map.string()) + " now maps " + std::to_string(mapping.size()) +
                " email(s).");
}

}  // namespace

// Registers "pull" under the identity group; its handler reads no options, only the shared
// Context.
void add_identity_pull_command(CommandTree& tree, CLI::App& identity) {
  CLI::App& command =
      tree.add_command(identity, "pull", "Add your account's synced mappings to the local map.",
                       "Fetch your account's synced identity map and add only the e-mails that the local file lacks.");
  tree.on_run(command, run_identity_pull);
}

}  // namespace kv
