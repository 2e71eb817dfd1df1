#include "kestrovane_cli/api_client.h"

#include "support/files.h"
#include "support/json_text.h"
#include "support/text_decode.h"

namespace kv {
namespace {

std::optional<std::string> read_credential(const std::filesystem::path& credentials_path, const char* member) {
  const auto document = read_json_object_file(credentials_path);
  if (!document) return std::nullopt;
  const auto it = document->find(member);
  if (it == document->end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    throw FileFormatError(credentials_path.string() + ": \"" + member + "\" should be a string, but is " +
                          json_type_phrase(*it));
  }
  return it->get<std::string>();
}

}  // namespace

std::optional<std::string> load_token(const std::filesystem::path& credentials_path) {
  return read_credential(credentials_path, "access_token");
}

std::optional<std::string> load_dev_id(const std::filesystem::path& credentials_path) {
  return read_credential(credentials_path, "dev_id");
}

std::string format_credentials(const std::string& access_token, const std::optional<std::string>& dev_id) {
  return "{\"access_token\": " + json_string_ascii(access_token) +
         ", \"dev_id\": " + (dev_id ? json_string_ascii(*dev_id) : std::string("null")) + "}";
}

void save_credentials(const std::filesystem::path& credentials_path, const std::string& access_token,
                      const std::optional<std::string>& dev_id) {
  // Either would go into requests (the token into a header); a line break
  // there adds headers of the sender's choosing.
  if (holds_control_character(access_token)) {
    throw UnsafeCredentials("refused to save the credentials: the access token holds a control character");
  }
  if (dev_id && holds_control_character(*dev_id)) {
    throw UnsafeCredentials("refused to save the credentials: the dev id holds a control character");
  }
  ensure_private_directory(credentials_path.parent_path());
  atomic_write(credentials_path, format_credentials(access_token, dev_id), FileMode::kOwnerOnly);
}

std::string dump_json_body(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

Json parse_json_answer(const HttpResponse& response) {
  const std::string where = " from " + response.url + " (status " + std::to_string(response.status) + ")";
  if (response.body.empty()) throw AnswerNotJson("empty answer" + where + ", where JSON was expected");
  try {
    return parse_json_document(response.body);
  } catch (const JsonSyntaxError& e) {
    throw AnswerNotJson("the answer" + where + " is not valid JSON: " + e.what());
  }
}

namespace {

enum class Bearer { kNever, kWhenStored };

Json call(const PlatformApi& api, const std::string& method, const std::string& path_and_query,
          const PlatformApi::JsonPieces& body, Bearer bearer, std::chrono::seconds timeout) {
  HttpRequest request{.method = method, .url = api.api_url + path_and_query, .body = body, .timeout = timeout};
  if (method == "POST") request.headers.emplace_back("Content-Type", "application/json");
  if (bearer == Bearer::kWhenStored) {
    const auto token = load_token(api.credentials_path);
    if (token && holds_control_character(*token)) {
      throw FileFormatError(api.credentials_path.string() +
                            ": the access token holds a control character; sign in again with `kestrovane auth login`");
    }
    if (token && !token->empty()) request.headers.emplace_back("Authorization", "Bearer " + *token);
  }
  HttpResponse response = api.http.send(request);
  if (response.status >= 400 && response.status <= 599) throw HttpStatusFailure(std::move(response));
  return parse_json_answer(response);
}

Json call(const PlatformApi& api, const std::string& method, const std::string& path, const Json& body, Bearer bearer,
          std::chrono::seconds timeout) {
  const std::string text = dump_json_body(body);
  return call(api, method, path, PlatformApi::JsonPieces{text}, bearer, timeout);
}

}  // namespace

Json PlatformApi::device_exchange(const std::string& github_token) const {
  return call(*this, "POST", "/actions/github_auth",
              Json{{"action", "device_exchange"}, {"github_token", github_token}}, Bearer::kNever, kTimeout);
}

Json PlatformApi::get_dev(const std::string& dev_id) const {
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
