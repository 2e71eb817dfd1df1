// Commands whose handlers are still to come.
#include "kestrovane_cli/cli/commands.h"

namespace kv {

// Each handler ends the command at once with a CommandError. Only auth login's message names its
// command.
void auth_login(Context&) { throw CommandError("auth login is not available yet."); }
void identity_status_cmd(const IdentityRepoOptions&, Context&) { throw CommandError("not available yet."); }
void identity_map_cmd(const IdentityRepoOptions&, Context&) { throw CommandError("not available yet."); }
void identity_pull_cmd(Context&) { throw CommandError("not available yet."); }
void identity_push_cmd(Context&) { throw CommandError("not available yet."); }
void ai_configure(const AiConfigureOptions&, Context&) { throw CommandError("not available yet."); }
void submit(const SubmitOptions&, Context&) { throw CommandError("not available yet."); }

}  // namespace kv
