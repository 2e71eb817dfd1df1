#include "kestrovane_cli/ai_config.h"
#include "kestrovane_cli/cli/commands.h"
#include "support/text_decode.h"

namespace kv {

void ai_configure(const AiConfigureOptions& options, Context& context) {
  Console& console = context.console;
  const auto& path = context.paths.ai_config;
  // An empty key counts as no key at all.
  const bool has_key = options.byok_key.has_value() && !options.byok_key->empty();
  if (has_key && options.platform) throw CommandError("Pass either --byok-key or --platform, not both.");
  if (has_key) {
    // The settings file holds text: other bytes could only be stored altered.
    if (!is_valid_utf8(*options.byok_key)) {
      throw CommandError("The key given with --byok-key is not valid UTF-8 text; nothing was saved.");
    }
    save_ai_config(path, "byok", *options.byok_key);
    console.print("Saved " + path.string() + " \u2014 AI-assisted checks will use your own OpenAI key.");
  } else if (options.platform) {
    save_ai_config(path, "platform");
    console.print("Saved " + path.string() + " \u2014 AI-assisted checks will use kestrovane's platform key.");
  } else {
    const AIConfig config = load_ai_config(path);
    // A hand-edited mode that is not text is shown as the JSON it is.
    const std::string mode = config.mode.is_string() ? config.mode.get<std::string>()
                                                     : config.mode.dump(-1, ' ', false, Json::error_handler_t::replace);
    console.print("Current mode: " + mode);
  }
}

}  // namespace kv
