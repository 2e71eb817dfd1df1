#include "kestrovane_cli/github_device_flow.h"

#include <algorithm>

#include "kestrovane_cli/api_client.h"

namespace kv {
namespace {

HttpResponse post_form(const GitHubDeviceFlow& flow, const char* path,
                       const std::vector<std::pair<std::string, std::string>>& fields) {
  const std::string body = form_encode(fields);
  HttpRequest request{
      .method = "POST",
      .url = flow.github_url + path,
      .headers = {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}},
      .body = {body},
      .timeout = GitHubDeviceFlow::kTimeout};
  return flow.http.send(request);
}

// A member of an object answer, when it is text.
std::string text_member(const Json& answer, const char* name) {
  if (!answer.is_object()) return "";
  const auto it = answer.find(name);
  return it != answer.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

Json GitHubDeviceFlow::start_device_flow(const std::string& client_id) const {
  HttpResponse response = post_form(*this, DEVICE_CODE_PATH, {{"client_id", client_id}, {"scope", DEVICE_FLOW_SCOPE}});
  if (response.status >= 400 && response.status <= 599) throw HttpStatusFailure(std::move(response));
  return parse_json_answer(response);
}

DeviceFlowResult GitHubDeviceFlow::poll_for_token(const std::string& client_id, const std::string& device_code,
                                                  std::chrono::seconds interval) const {
  for (;;) {
    sleep(std::max(interval, std::chrono::seconds(0)));
    // GitHub answers refusals with 4xx statuses too; the body says what happened.
    const Json answer = parse_json_answer(post_form(*this, DEVICE_TOKEN_PATH,
                                                    {{"client_id", client_id},
                                                     {"device_code", device_code},
                                                     {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}}));
    const std::string error = text_member(answer, "error");
    if (error == "authorization_pending") continue;
    if (error == "slow_down") {
      const auto it = answer.find("interval");
      interval = it != answer.end() && it->is_number_integer() ? std::chrono::seconds(it->get<std::int64_t>())
                                                               : interval + std::chrono::seconds(5);
      continue;
    }
    if (!error.empty()) return {.token = "", .error = error};
    std::string token = text_member(answer, "access_token");
    if (!token.empty()) return {.token = std::move(token), .error = ""};
    return {.token = "", .error = NO_ACCESS_TOKEN_ERROR};
  }
}

}  // namespace kv
