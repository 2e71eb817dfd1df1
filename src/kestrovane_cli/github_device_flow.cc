/*
 * Runs GitHub's device flow over the injected HTTP transport in two stages. The first is one form
 * POST for a device code. The second is a loop of form POSTs for the token, each one preceded by a
 * wait through the injectable sleep. Both stages build their requests in post_form, which always
 * asks for JSON, and each answer is read through parse_json_answer. The loop reads only the
 * answer's error and access_token text. It reshapes every wait through bounded and
 * interval_member, so no wait is zero, negative or beyond MAX_POLL_INTERVAL.
 */
#include "kestrovane_cli/github_device_flow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kestrovane_cli/api_client.h"

namespace kv {
namespace {

// The URL is plain concatenation, so github_url must carry no trailing slash and path must begin
// with one.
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
  // An empty result covers an absent member, a non-text member and empty text alike;
  // poll_for_token reads any of these as "no error" or "no token".
  if (!answer.is_object()) return "";
  const auto it = answer.find(name);
  return it != answer.end() && it->is_string() ? it->get<std::string>() : "";
}

// A non-positive wait becomes the default rather than one second: -3 gives 5s, and 100000 gives
// 86400s.
std::chrono::seconds bounded(std::chrono::seconds interval) {
  if (interval <= std::chrono::seconds(0)) return DEFAULT_POLL_INTERVAL;
  return std::min(interval, MAX_POLL_INTERVAL);
}

}  // namespace

std::chrono::seconds interval_member(const Json& answer, std::chrono::seconds when_missing) {
  if (!answer.is_object()) return when_missing;
  const auto it = answer.find("interval");
  if (it == answer.end()) return when_missing;
  const Json& value = *it;
  // Unsigned values are checked first, so a value above the int64 range, such as
  // 18446744073709551615, is capped at 86400 without ever passing through a signed type.
  if (value.is_number_unsigned()) {
    const auto seconds = value.get<std::uint64_t>();
    return seconds == 0 ? DEFAULT_POLL_INTERVAL
                        : std::chrono::seconds(std::min<std::uint64_t>(seconds, MAX_POLL_INTERVAL.count()));
  }
  // Only negative integers can reach this point, because non-negative ones were read as unsigned
  // above; bounded turns them into the default.
  if (value.is_number_integer()) return bounded(std::chrono::seconds(value.get<std::int64_t>()));
  if (value.is_number_float()) {
    const double seconds = value.get<double>();
    // Only whole floats of at least 1 count: 7.0 gives 7s, while 0.5 and 2.5 give the default.
    // Comparing against the maximum before the cast keeps 1e300 from overflowing int64.
    if (seconds >= 1 && std::floor(seconds) == seconds) {
      return seconds >= static_cast<double>(MAX_POLL_INTERVAL.count())
                 ? MAX_POLL_INTERVAL
                 : std::chrono::seconds(static_cast<std::int64_t>(seconds));
    }
  }
  // Text, null, booleans, arrays and objects all end here.
  return DEFAULT_POLL_INTERVAL;
}

Json GitHubDeviceFlow::start_device_flow(const std::string& client_id) const {
  HttpResponse response = post_form(*this, DEVICE_CODE_PATH, {{"client_id", client_id}, {"scope", DEVICE_FLOW_SCOPE}});
  // Only this call turns a 4xx or 5xx status into an error; a body that is not JSON makes
  // parse_json_answer throw instead.
  if (response.status >= 400 && response.status <= 599) throw HttpStatusFailure(std::move(response));
  return parse_json_answer(response);
}

DeviceFlowResult GitHubDeviceFlow::poll_for_token(const std::string& client_id, const std::string& device_code,
                                                  std::chrono::seconds interval) const {
  // Bounding before the loop means even the first sleep is at least a second.
  interval = bounded(interval);
  for (;;) {
    sleep(interval);
    // GitHub answers refusals with 4xx statuses too; the body says what happened.
    const Json answer = parse_json_answer(post_form(*this, DEVICE_TOKEN_PATH,
                                                    {{"client_id", client_id},
                                                     {"device_code", device_code},
                                                     {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}}));
    const std::string error = text_member(answer, "error");
    if (error == "authorization_pending") continue;
    if (error == "slow_down") {
      // The grown wait is kept for all later polls. From 5s, plain slow_down answers give 10s, 15s
      // and 20s, while an answer with "interval": 10 sets 10s from then on.
      interval = interval_member(answer, bounded(interval + std::chrono::seconds(5)));
      continue;
    }
    // Any error wins over a token in the same answer.
    if (!error.empty()) return {.token = "", .error = error};
    std::string token = text_member(answer, "access_token");
    if (!token.empty()) return {.token = std::move(token), .error = ""};
    // The answer carried neither an error nor a non-empty token.
    return {.token = "", .error = NO_ACCESS_TOKEN_ERROR};
  }
}

}  // namespace kv
