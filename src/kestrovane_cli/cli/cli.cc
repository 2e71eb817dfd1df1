// The root: assembles the groups and commands, and turns a command's failure
// into "Error: ..." and exit status 1. A message may carry outside text (an
// author name, a server's words), so the whole of it is shown escaped.
#include "kestrovane_cli/cli/cli.h"

#include "kestrovane_cli/cli/commands.h"
#include "kestrovane_cli/version.h"
#include "support/interrupt.h"

namespace kv {
namespace {

void assemble(CommandTree& tree) {
  CLI::App& root = tree.root();
  root.set_version_flag("--version", "kestrovane " + std::string(VERSION_TEXT), "Show the version and exit.");
  root.description(
      "kestrovane: the command-line client for GitHub-verified developer certification.\n"
      "\n"
      "Consent rule: it reads only a repository that you name explicitly on the command line,\n"
      "and it never looks for repositories on disk by itself.");

  CLI::App& ai =
      tree.add_group(root, "ai", "Choose whose OpenAI key pays for the AI-assisted checks.",
                     "Decide whose OpenAI key pays for the AI-assisted checks that every `submit` must run:\n"
                     "the README-against-graph check, the framework check and the dumped-repository check\n"
                     "(see `kestrovane submit --help`). Use kestrovane's platform key (the default) or your\n"
                     "own key (BYOK).\n"
                     "\n"
                     "OpenAI is only ever called by the platform, in its /actions/ai_relay endpoint, never\n"
                     "by this tool itself, your own key included.");
  add_ai_configure_command(tree, ai);

  add_analyze_command(tree, root);

  CLI::App& auth = tree.add_group(root, "auth", "Sign in to the kestrovane platform.",
                                  "Sign in to the kestrovane platform, and see whether you are signed in.");
  add_auth_login_command(tree, auth);
  add_auth_status_command(tree, auth);

  CLI::App& identity =
      tree.add_group(root, "identity", "Tie commit e-mail addresses to your verified GitHub handles.",
                     "Tie the commit e-mail addresses found in your local history to your verified GitHub handles.\n"
                     "\n"
                     "This changes labels only, never a grade: the platform settles identity itself from GitHub's\n"
                     "records of who made each commit. What changes is the name that `analyze`, `submit` and the\n"
                     "platform's contribution table show in place of the name from your local git configuration.\n"
                     "\n"
                     "  status  finds the addresses still without a handle, and asks nothing.\n"
                     "  map     asks about them, then syncs the result to your account.\n"
                     "  pull    brings your account's map to this machine, when you want.\n"
                     "  push    sends this machine's map to your account, when you want.");
  add_identity_map_command(tree, identity);
  add_identity_pull_command(tree, identity);
  add_identity_push_command(tree, identity);
  add_identity_status_command(tree, identity);

  add_submit_command(tree, root);
}

}  // namespace

int run_cli(const std::vector<std::string>& args, Context& context) {
  return run_reporting_failures(context.console, [&] {
    CommandTree tree(context);
    assemble(tree);
    return tree.run(args);
  });
}

int run_reporting_failures(Console& console, const std::function<int()>& step) {
  std::string report;
  try {
    return step();
  } catch (const Aborted&) {
    report = kAbortNotice;
  } catch (const CommandError& e) {
    report = std::string("Error: ") + shown_text(e.message());
  } catch (const OutputError& e) {
    // A reader that stops early (`kestrovane analyze REPO | head -1`) is no error.
    if (e.broken_pipe()) return kExitBrokenPipe;
    report = std::string("Error: ") + e.what();
  } catch (const std::exception& e) {
    // Failures no command turns into a message of its own: unreadable
    // settings, transport failures, a closed standard output...
    report = std::string("Error: ") + shown_text(e.what());
  }
  try {
    console.print_error(report);
  } catch (const OutputError&) {
    // Standard error is gone too; the exit status still tells.
  }
  return kExitFailure;
}

}  // namespace kv
