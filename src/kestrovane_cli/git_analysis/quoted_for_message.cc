/*
 * Quotes text for a one-line error: its first limit bytes go through shown_text, with "..." added
 * when the text was cut.
 */
#include "kestrovane_cli/git_analysis/quoted_for_message.h"

#include "support/terminal.h"

namespace kv {

std::string quoted_for_message(std::string_view text, std::size_t limit) {
  std::string shown = shown_text(text.substr(0, limit));
  if (text.size() > limit) shown += "...";
  return "'" + shown + "'";
}

}  // namespace kv
