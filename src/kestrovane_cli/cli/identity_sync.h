// What the identity commands that talk to the account share.
#pragma once

#include <string>

#include "kestrovane_cli/cli/context.h"
#include "kestrovane_cli/identity_map.h"
#include "support/json_text.h"

namespace kv {

// The signed-in account's dev id: the first step of every command that talks
// to the account. Ends the command when there is none.
std::string require_dev_id(const Context& context);

// The map as the platform takes it: an object of e-mail address to handle.
Json mapping_json(const IdentityMap& mapping);

}  // namespace kv
