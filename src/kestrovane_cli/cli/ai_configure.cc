// kestrovane ai configure [--byok-key KEY] [--platform]: whose OpenAI key the
// AI-assisted checks run on. `--byok-key -` reads the key from standard input,
// so that it stays out of the shell's history and out of `ps`.
#include "kestrovane_cli/ai_config.h"
#include "kestrovane_cli/cli/commands.h"
#include "support/text_decode.h"

namespace kv {
namespace {

// Far longer than any OpenAI key: a longer line is no key but a wrong file.
constexpr std::size_t kMostKeyBytes = 1024;

struct AiConfigureOptions {
  std::optional<std::string> byok_key;
  bool platform = false;
};

// The key on the first line of standard input. Unlike an empty argument, an
// empty line is a mistake (the command that should have printed the key
// failed), and so is a line a key could not be.
std::string key_from_input(Console& console) {
  const auto line = console.read_secret_line(kMostKeyBytes);
  if (!line) throw CommandError("--byok-key -: standard input ended before a key; nothing was saved.");
  if (line->empty()) throw CommandError("--byok-key -: the first line of standard input is empty; nothing was saved.");
  if (line->size() > kMostKeyBytes) {
    throw CommandError("--byok-key -: the first line of standard input is longer than " +
                       std::to_string(kMostKeyBytes) + " bytes, too long for a key; nothing was saved.");
  }
  for (const char c : *line) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x20 || code == 0x7F) {
      throw CommandError(
          "--byok-key -: the key read from standard input holds a control character; nothing was saved.");
    }
  }
  return *line;
}

void run_ai_configure(AiConfigureOptions options, Context& context) {
  Console& console = context.console;
  const auto& path = context.paths.ai_config;
  // An empty key counts as no key at all.
  const bool has_key = options.byok_key.has_value() && !options.byok_key->empty();
  if (has_key && options.platform) throw CommandError("Pass either --byok-key or --platform, not both.");
  if (has_key && *options.byok_key == "-") options.byok_key = key_from_input(console);
  if (has_key) {
    // The settings file holds text: other bytes could only be stored altered.
    if (!is_valid_utf8(*options.byok_key)) {
      throw CommandError("The key given with --byok-key is not valid UTF-8 text; nothing was saved.");
    }
    save_ai_config(path, "byok", *options.byok_key);
    console.print("Saved " + shown_text(path.string()) + " \u2014 AI-assisted checks will use your own OpenAI key.");
  } else if (options.platform) {
    save_ai_config(path, "platform");
    console.print("Saved " + shown_text(path.string()) +
                  " \u2014 AI-assisted checks will use kestrovane's platform key.");
  } else {
    const AIConfig config = load_ai_config(path);
    // A hand-edited mode that is not text is shown as the JSON it is.
    const std::string mode = config.mode.is_string() ? config.mode.get<std::string>()
                                                     : config.mode.dump(-1, ' ', false, Json::error_handler_t::replace);
    console.print("Current mode: " + shown_text(mode));
  }
}

}  // namespace

void add_ai_configure_command(CommandTree& tree, CLI::App& ai) {
  auto options = std::make_shared<AiConfigureOptions>();
  auto byok_key = std::make_shared<std::string>();
  CLI::App& command =
      tree.add_command(ai, "configure", "Use your own OpenAI key, or the platform's.",
                       "Choose the OpenAI key with which the platform's relay endpoint /actions/ai_relay\n"
                       "serves you, or show the mode in force when no option is given.");
  const CLI::Option* key =
      command
          .add_option("--byok-key", *byok_key,
                      "Use your own OpenAI API key for AI-assisted checks. Give - to read it from the first line "
                      "of standard input (`pass show openai | kestrovane ai configure --byok-key -`): a key on "
                      "the command line is kept in the shell's history and shown by `ps` to every user.")
          ->type_name("KEY");
  command.add_flag("--platform", options->platform, "Reset to kestrovane's platform key (default).");
  tree.on_run(command, [options, byok_key, key](Context& context) {
    if (key->count() > 0) options->byok_key = *byok_key;
    run_ai_configure(*options, context);
  });
}

}  // namespace kv
