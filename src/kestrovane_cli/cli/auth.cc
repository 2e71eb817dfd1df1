/*
 * Provides an auth_login entry point that always throws a CommandError saying sign-in is not yet
 * available.
 */
#include "kestrovane_cli/cli/commands.h"

namespace kv {

void auth_login(Context&) { throw CommandError("auth login is not available yet."); }

}  // namespace kv
