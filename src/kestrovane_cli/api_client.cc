/*
 * Sends each platform action as one HTTP request through a shared call helper. The helper builds
 * the URL from api_url and the path, adds a JSON Content-Type on POST, and attaches a bearer token
 * read from the credentials file when the action asks for one. Statuses 400 to 599 become
 * HttpStatusFailure, and every other answer is parsed as JSON. The Json overloads serialise their
 * body first and go through the JsonPieces path, so both forms of an action send the same bytes.
 */
#include "kestrovane_cli/api_client.h"

#include "kestrovane_cli/api_client/credentials.h"
#include "support/json_text.h"
#include "support/text_decode.h"

namespace kv {
Json parse_json_answer(const HttpResponse& response) {
  // Only the URL and the status go into the message, never the body, so a failing answer's content
  // is not echoed into errors.
  const std::string where = " from " + response.url + " (status " + std::to_string(response.status) + ")";
  // An empty body is caught before parsing so that the message names it plainly.
  if (response.body.empty()) throw AnswerNotJson("empty answer" + where + ", where JSON was expected");
  try {
    return parse_json_document(response.body);
  } catch (const JsonSyntaxError& e) {
    throw AnswerNotJson("the answer" + where + " is not valid JSON: " + e.what());
  }
}

namespace {

// kNever is for the actions that run before any sign-in, device_exchange and get_dev; the others
// use kWhenStored.
enum class Bearer { kNever, kWhenStored };

Json call(const PlatformApi& api, const std::string& method, const std::string& path_and_query,
          const PlatformApi::JsonPieces& body, Bearer bearer, std::chrono::seconds timeout) {
  HttpRequest request{.method = method, .url = api.api_url + path_and_query, .body = body, .timeout = timeout};
  if (method == "POST") request.headers.emplace_back("Content-Type", "application/json");
  if (bearer == Bearer::kWhenStored) {
    // The token is loaded at every call, not kept, so a save_credentials between calls is used on
    // the next one. A malformed credentials file throws here, before anything is sent.
    const auto token = load_token(api.credentials_path);
    if (token && holds_control_character(*token)) {
      throw FileFormatError(api.credentials_path.string() +
                            ": the access token holds a control character; sign in again with `kestrovane auth login`");
    }
    // An empty or absent token leaves the request without an Authorization header, and it goes out
    // unauthenticated.
    if (token && !token->empty()) request.headers.emplace_back("Authorization", "Bearer " + *token);
  }
  HttpResponse response = api.http.send(request);
  // Statuses up to 399, 3xx included, are parsed as answers. The response is moved into the
  // exception so a caller can still read its body and headers.
  if (response.status >= 400 && response.status <= 599) throw HttpStatusFailure(std::move(response));
  return parse_json_answer(response);
}

Json call(const PlatformApi& api, const std::string& method, const std::string& path, const Json& body, Bearer bearer,
          std::chrono::seconds timeout) {
  // `text` must outlive the inner call, because the single JsonPieces piece is a view into it.
  const std::string text = dump_json_body(body);
  return call(api, method, path, PlatformApi::JsonPieces{text}, bearer, timeout);
}

}  // namespace

Json PlatformApi::device_exchange(const std::string& github_token) const {
  return call(*this, "POST", "/actions/github_auth",
              Json{{"action", "device_exchange"}, {"github_token", github_token}}, Bearer::kNever, kTimeout);
}

Json PlatformApi::get_dev(const std::string& dev_id) const {
  // The id is URL-encoded, so "dev 1+2" is sent as dev%201%2B2.
  return call(*this, "GET", "/actions/dev?dev_id=" + url_encode(dev_id), JsonPieces{}, Bearer::kNever, kTimeout);
}

Json PlatformApi::submit_analysis(const JsonPieces& payload) const {
  return call(*this, "POST", "/actions/submit_analysis", payload, Bearer::kWhenStored, kLongTimeout);
}

Json PlatformApi::submit_analysis(const Json& payload) const {
  return call(*this, "POST", "/actions/submit_analysis", payload, Bearer::kWhenStored, kLongTimeout);
}

Json PlatformApi::get_identity_map() const {
  return call(*this, "GET", "/actions/identity_map", JsonPieces{}, Bearer::kWhenStored, kTimeout);
}

Json PlatformApi::sync_identity_map(const Json& mapping) const {
  return call(*this, "POST", "/actions/identity_map", Json{{"mapping", mapping}}, Bearer::kWhenStored, kTimeout);
}

Json PlatformApi::ai_relay(const JsonPieces& payload) const {
  return call(*this, "POST", "/actions/ai_relay", payload, Bearer::kWhenStored, kLongTimeout);
}

Json PlatformApi::ai_relay(const Json& payload) const {
  return call(*this, "POST", "/actions/ai_relay", payload, Bearer::kWhenStored, kLongTimeout);
}

}  // namespace kv
