#include "kestrovane_cli/cli/repo_analysis.h"

#include "kestrovane_cli/git_analysis.h"
#include "kestrovane_cli/identity_map.h"
#include "support/json_text.h"

namespace kv {

std::vector<AuthorStats> analyze_with_identity_map(const std::filesystem::path& path, Context& context,
                                                   bool use_identity_map) {
  try {
    IdentityMap overrides;
    if (use_identity_map) overrides = load_identity_map(context.paths.identity_map);
    return analyze_repo(path, use_identity_map ? &overrides : nullptr, context.processes, context.random);
  } catch (const AnalysisError& e) {
    throw CommandError("Could not analyze " + path.string() + ": " + e.what());
  } catch (const FileFormatError& e) {
    throw CommandError("Could not analyze " + path.string() + ": " + e.what());
  }
}

}  // namespace kv
