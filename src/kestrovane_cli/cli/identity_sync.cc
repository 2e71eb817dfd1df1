/*
 * Shared by the identity commands that talk to the account: a signed-in dev id check, and the
 * local map turned into a JSON object of address to handle.
 */
#include "kestrovane_cli/cli/identity_sync.h"

#include "kestrovane_cli/api_client.h"

namespace kv {

std::string require_dev_id(const Context& context) {
  const auto dev_id = load_dev_id(context.paths.credentials);
  // A missing dev id and an empty one end the command with the same message.
  if (!dev_id || dev_id->empty()) throw CommandError("Not signed in. Run `kestrovane auth login` first.");
  return *dev_id;
}

Json mapping_json(const IdentityMap& mapping) {
  Json object = Json::object();
  for (const auto& [email, handle] : mapping) object[email] = handle;
  return object;
}

}  // namespace kv
