// Reading the platform's answers: the envelope's details and their members.
#pragma once

#include <string>
#include <vector>

#include "support/json_text.h"

namespace kv {

// `output_details` of an answer; an empty object when absent. An answer that
// is not an object, or details that are not one, end the command with a
// CommandError naming `what` ("the profile lookup", ...).
Json details_of(const Json& answer, const std::string& what);

// A member that must be a list of texts; empty when absent.
std::vector<std::string> text_list_member(const Json& details, const char* name, const std::string& what);

}  // namespace kv
