#include "kestrovane_cli/cli/commands.h"

namespace kv {

void submit(const SubmitOptions&, Context&) { throw CommandError("not available yet."); }

}  // namespace kv
