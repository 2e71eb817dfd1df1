// The platform API: the platform operations, each authenticated from the
// credentials file (api_client/credentials.h).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/http.h"
#include "support/json_text.h"

namespace kv {

// The platform's actions. Each call sends one request, retries nothing and
// returns the answer's body parsed as JSON, unchanged. Failures: ConnectionFailure
// (no connection), HttpStatusFailure (status 400..599), ReadTimeout, and
// TransportFailure (a dropped connection, or AnswerNotJson).
// The bearer token is read from the credentials file at every call that
// carries one, so a sign-in in between takes effect at once; a stored token
// holding a control character is refused with FileFormatError, unsent.
struct PlatformApi {
  HttpTransport& http;
  std::string api_url;  // no trailing slash
  std::filesystem::path credentials_path;

  static constexpr std::chrono::seconds kTimeout{10};
  static constexpr std::chrono::seconds kLongTimeout{30};  // submissions and relay calls carry large bodies

  // A body given as consecutive pieces of serialised JSON, sent without being
  // joined: graph.json may be a hundred megabytes.
  using JsonPieces = std::vector<std::string_view>;

  // POST /actions/github_auth, never with a bearer token.
  Json device_exchange(const std::string& github_token) const;
  // GET /actions/dev?dev_id=..., never with a bearer token.
  Json get_dev(const std::string& dev_id) const;
  // POST /actions/submit_analysis with the payload unchanged.
  Json submit_analysis(const JsonPieces& payload) const;
  Json submit_analysis(const Json& payload) const;
  // GET /actions/identity_map: the map of the account the token belongs to.
  Json get_identity_map() const;
  // POST /actions/identity_map with {"mapping": mapping}.
  Json sync_identity_map(const Json& mapping) const;
  // POST /actions/ai_relay with the payload unchanged.
  Json ai_relay(const JsonPieces& payload) const;
  Json ai_relay(const Json& payload) const;
};

// An answer whose body is not JSON (an empty one, or one nested too deep,
// included): a transport failure that a caller may tell from the others.
class AnswerNotJson : public TransportFailure {
 public:
  using TransportFailure::TransportFailure;
};

// Parses an answer's body; a body that is not JSON is AnswerNotJson, which
// names the URL and the status, never the body.
Json parse_json_answer(const HttpResponse& response);

}  // namespace kv
