/*
 * Commands reach the platform through one PlatformApi, built from the context's HTTP client, API
 * URL and credentials path. Platform::call runs a single request on it and turns each failure kind
 * into a CommandError worded by CallFailureWords. An answer below 400 can still be refused through
 * failure_reason when its envelope says "FAILURE". After call returns, details_of and
 * text_list_member read the answer's `output_details` and end the command when the shape is wrong.
 * require_dev_id reads the stored credentials and stops a command before any call when no one is
 * signed in.
 */
#include "kestrovane_cli/cli/platform.h"

#include "kestrovane_cli/api_client/credentials.h"
#include "shared_types/constants.h"

namespace kv {

Platform::Platform(const Context& context) : api_{context.http, context.settings.api_url, context.paths.credentials} {}

// A missing dev id and an empty one both count as not signed in.
std::string require_dev_id(const Context& context) {
  const auto dev_id = load_dev_id(context.paths.credentials);
  if (!dev_id || dev_id->empty()) throw CommandError("Not signed in. Run `kestrovane auth login` first.");
  return *dev_id;
}

std::string Platform::unreachable() const { return "Could not reach " + api_.api_url + "."; }

Json Platform::call(const std::function<Json(const PlatformApi&)>& request, const CallFailureWords& words) const {
  Json answer;
  try {
    answer = request(api_);
  } catch (const ConnectionFailure& failure) {
    const std::string words_for_it = words.unreachable.value_or(unreachable());
    throw CommandError(words.unreachable_says_why ? words_for_it + failure.what() : words_for_it);
  } catch (const HttpStatusFailure& failure) {
    // With no `refused` words the original HttpStatusFailure is rethrown unchanged, so the caller
    // can treat that status as an answer rather than a failure.
    if (!words.refused) throw;
    throw CommandError(*words.refused + failure.what());
  }
  // The envelope is checked only when there are `refused` words. A caller without them gets a
  // FAILURE answer back as ordinary data.
  if (words.refused && words.failure_envelope_refuses) {
    if (const auto reason = failure_reason(answer)) throw CommandError(*words.refused + *reason);
  }
  return answer;
}

// The match is exact and case-sensitive, so "failure", "SUCCESS", null or a missing status all
// give nothing.
std::optional<std::string> failure_reason(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto status = answer.find("output_status");
  if (status == answer.end() || !status->is_string() ||
      status->get<std::string>() != constants::OutputStatus::FAILURE) {
    return std::nullopt;
  }
  const auto message = answer.find("output_message");
  // For example, {"output_status":"FAILURE","output_message":7} gives "no reason given", and so
  // does an answer with no message at all.
  if (message == answer.end() || !message->is_string()) return "no reason given";
  return message->get<std::string>();
}

Json details_of(const Json& answer, const std::string& what) {
  if (!answer.is_object()) throw CommandError("The platform's answer to " + what + " is not a JSON object.");
  const auto found = answer.find("output_details");
  // Absent details become an empty object, so callers can look up members without checking first.
  if (found == answer.end()) return Json::object();
  if (!found->is_object()) {
    throw CommandError("The platform's answer to " + what + " has details that are not a JSON object.");
  }
  return *found;
}

// One entry that is not a string ends the command, for example ["a", 1]. The throw discards the
// texts collected so far.
std::vector<std::string> text_list_member(const Json& details, const char* name, const std::string& what) {
  std::vector<std::string> texts;
  const auto found = details.find(name);
  if (found == details.end()) return texts;
  const auto refuse = [&] {
    throw CommandError("The platform's answer to " + what + " has a \"" + name + "\" that is not a list of texts.");
  };
  if (!found->is_array()) refuse();
  for (const auto& entry : *found) {
    if (!entry.is_string()) refuse();
    texts.push_back(entry.get<std::string>());
  }
  return texts;
}

}  // namespace kv
