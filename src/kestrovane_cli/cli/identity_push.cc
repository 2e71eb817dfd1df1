// kestrovane identity push: sends the local map to the account.
#include "kestrovane_cli/cli/commands.h"
#include "kestrovane_cli/cli/platform.h"
#include "kestrovane_cli/identity_map.h"

namespace kv {
namespace {

// Loads the local map, sends it whole, and then reports how many entries the platform kept and
// which it refused. The reply's "rejected" member may be absent, null, an object or a list.
void run_identity_push(Context& context) {
  Console& console = context.console;
  require_dev_id(context);
  const IdentityMap mapping = load_identity_map(context.paths.identity_map);
  // A missing file and a file holding "{}" both count as empty here and return before any request,
  // as the tests show.
  if (mapping.empty()) {
    console.print("Nothing to push \u2014 local identity map is empty.");
    return;
  }
  const Json answer =
      Platform(context).call([&](const PlatformApi& api) { return api.sync_identity_map(mapping_json(mapping)); },
                             {.refused = "Could not sync your identity map: "});
  const Json details = details_of(answer, "the identity map sync");
  // Refused entries come keyed by e-mail address, or as a list of addresses.
  std::vector<std::string> rejected;
  // A null "rejected" is treated like an absent one, meaning nothing was refused.
  if (const auto found = details.find("rejected"); found != details.end() && !found->is_null()) {
    if (found->is_object()) {
      // Only the object's keys, the addresses, are used; their values are ignored.
      for (const auto& [email, unused] : found->items()) rejected.push_back(email);
    } else {
      // Any other non-null value is read through text_list_member as a list of address texts.
      rejected = text_list_member(details, "rejected", "the identity map sync");
    }
  }
  // The subtraction is guarded: if the platform lists more rejections than entries sent, say 3 for
  // 2, the result is 0 rather than an unsigned wrap-around.
  const std::size_t pushed = mapping.size() > rejected.size() ? mapping.size() - rejected.size() : 0;
  console.print("Pushed " + std::to_string(pushed) + " mapping(s) to your account.");
  if (!rejected.empty()) {
    std::string emails;
    for (const auto& email : rejected) emails += (emails.empty() ? "" : ", ") + shown_text(email);
    console.print(std::to_string(rejected.size()) +
                  " entry(ies) were rejected (handle not verified for your account): " + emails);
  }
}

}  // namespace

void add_identity_push_command(CommandTree& tree, CLI::App& identity) {
  CLI::App& command =
      tree.add_command(identity, "push", "Send the local map to your account.",
                       "Send the local identity map to your account so that other machines can pull it: after a\n"
                       "failed sync, or after you changed the file by hand.");
  tree.on_run(command, run_identity_push);
}

}  // namespace kv
