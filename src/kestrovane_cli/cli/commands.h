// The command handlers. Each takes its options and the context; a failure
// the user should see ends the handler with CommandError.
#pragma once

#include <optional>
#include <string>

#include "kestrovane_cli/cli/context.h"

namespace kv {

struct AnalyzeOptions {
  std::string repo_path;
};
void analyze(const AnalyzeOptions& options, Context& context);

void auth_login(Context& context);

struct IdentityRepoOptions {
  std::string repo_path;
};
void identity_status_cmd(const IdentityRepoOptions& options, Context& context);
void identity_map_cmd(const IdentityRepoOptions& options, Context& context);
void identity_pull_cmd(Context& context);
void identity_push_cmd(Context& context);

struct AiConfigureOptions {
  std::optional<std::string> byok_key;
  bool platform = false;
};
void ai_configure(const AiConfigureOptions& options, Context& context);

struct SubmitOptions {
  std::string repo_path;
  std::string project_id;
  std::optional<std::string> graph_json;
};
void submit(const SubmitOptions& options, Context& context);

}  // namespace kv
