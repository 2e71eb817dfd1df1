// Each command registers itself under its group: its options, checks, help
// text and run live in its own file (analyze.cc, auth_login.cc, ...).
#pragma once

#include "kestrovane_cli/cli/command_tree.h"

namespace kv {

void add_ai_configure_command(CommandTree& tree, CLI::App& ai);
void add_analyze_command(CommandTree& tree, CLI::App& root);
void add_auth_login_command(CommandTree& tree, CLI::App& auth);
void add_auth_status_command(CommandTree& tree, CLI::App& auth);
void add_identity_map_command(CommandTree& tree, CLI::App& identity);
void add_identity_pull_command(CommandTree& tree, CLI::App& identity);
void add_identity_push_command(CommandTree& tree, CLI::App& identity);
void add_identity_status_command(CommandTree& tree, CLI::App& identity);
void add_submit_command(CommandTree& tree, CLI::App& root);

}  // namespace kv
