/*
 * Reads the platform's answer envelope. details_of requires the answer and its `output_details` to
 * be objects, with absent details read as empty. text_list_member requires a member to be an array
 * of strings. Either one throws a CommandError naming `what`.
 */
#include "kestrovane_cli/cli/platform_answers.h"

#include "kestrovane_cli/cli/context.h"

namespace kv {

Json details_of(const Json& answer, const std::string& what) {
  if (!answer.is_object()) throw CommandError("The platform's answer to " + what + " is not a JSON object.");
  const auto found = answer.find("output_details");
  if (found == answer.end()) return Json::object();
  if (!found->is_object()) {
    throw CommandError("The platform's answer to " + what + " has details that are not a JSON object.");
  }
  return *found;
}

std::vector<std::string> text_list_member(const Json& details, const char* name, const std::string& what) {
  std::vector<std::string> texts;
  const auto found = details.find(name);
  if (found == details.end()) return texts;
  const auto refuse = [&] {
    throw CommandError("The platform's answer to " + what + " has a \"" + name + "\" that is not a list of texts.");
  };
  if (!found->is_array()) refuse();
  for (const auto& entry : *found) {
    // Every entry must be a string; the first one that is not ends the command.
    if (!entry.is_string()) refuse();
    texts.push_back(entry.get<std::string>());
  }
  return texts;
}

}  // namespace kv
