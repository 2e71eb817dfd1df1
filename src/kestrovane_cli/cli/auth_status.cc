// kestrovane auth status: whether this machine holds a sign-in, from the
// credentials file alone; no network.
#include "kestrovane_cli/api_client/credentials.h"
#include "kestrovane_cli/cli/commands.h"

namespace kv {
namespace {

void run_auth_status(Context& context) {
  const auto& path = context.paths.credentials;
  // The token is only ever asked whether it is there: it is never printed.
  const auto token = load_token(path);
  if (!token || token->empty()) throw CommandError("Not signed in. Run `kestrovane auth login` first.");
  const auto dev_id = load_dev_id(path);
  Console& console = context.console;
  console.print("Signed in.");
  console.print("Credentials: " + shown_text(path.string()));
  if (dev_id && !dev_id->empty()) {
    console.print("Dev id: " + shown_text(*dev_id));
  } else {
    console.print("Dev id: none; the identity commands need one: run `kestrovane auth login` again.");
  }
  console.print("Token: stored (never shown).");
}

}  // namespace

void add_auth_status_command(CommandTree& tree, CLI::App& auth) {
  CLI::App& command = tree.add_command(auth, "status", "Show whether you are signed in.",
                                       "Show whether credentials are stored on this machine, the dev id of the\n"
                                       "account they belong to and whether they hold a token, never the token\n"
                                       "itself. Only the credentials file is read; nothing is sent anywhere.\n"
                                       "Ends with status 0 when signed in, 1 when not.");
  tree.on_run(command, run_auth_status);
}

}  // namespace kv
