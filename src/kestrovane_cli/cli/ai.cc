#include "kestrovane_cli/cli/commands.h"

namespace kv {

void ai_configure(const AiConfigureOptions&, Context&) { throw CommandError("not available yet."); }

}  // namespace kv
