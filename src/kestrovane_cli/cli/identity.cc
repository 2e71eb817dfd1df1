#include "kestrovane_cli/cli/commands.h"

namespace kv {

void identity_status_cmd(const IdentityRepoOptions&, Context&) { throw CommandError("not available yet."); }
void identity_map_cmd(const IdentityRepoOptions&, Context&) { throw CommandError("not available yet."); }
void identity_pull_cmd(Context&) { throw CommandError("not available yet."); }
void identity_push_cmd(Context&) { throw CommandError("not available yet."); }

}  // namespace kv
