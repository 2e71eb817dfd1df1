// HTTPS requests: the one road to the network, and its failure kinds.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;             // with its query already encoded
  Headers headers;
  // The body as consecutive pieces, sent in order without being joined, so a
  // large value read once can go out in several requests.
  std::vector<std::string_view> body;
  std::chrono::seconds timeout{10};  // for connecting, and for each wait on the answer
};

struct HttpResponse {
  int status = 0;
  std::string reason;  // the status line's reason phrase (the standard one when the server sent none)
  std::string url;
  Headers headers;
  std::string body;
};

// No connection came about: unresolved host, refused, connect time-out,
// failed TLS handshake or certificate check.
class ConnectionFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server answered with a status from 400 to 599.
class HttpStatusFailure : public std::runtime_error {
 public:
  explicit HttpStatusFailure(HttpResponse response);
  const HttpResponse& response() const { return response_; }
  int status() const { return response_.status; }

 private:
  HttpResponse response_;
};

// Connected, but the answer did not come in time.
class ReadTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Any other failure of the exchange: a connection dropped mid-answer, a
// malformed answer, a body that is not the JSON it should be.
class TransportFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Sends one request and returns whatever status came back. Throws
  // ConnectionFailure, ReadTimeout or TransportFailure.
  virtual HttpResponse send(const HttpRequest& request) = 0;
};

// The real transport, on libcurl: HTTPS only, HTTP/1.1, certificates always
// verified (against `ca_bundle` instead of the system store when it is not
// empty), no redirects followed. The standard proxy variables are honoured.
// Every request carries `user_agent` as its User-Agent, unless it is empty.
// A header holding CR, LF or NUL is never sent: the request fails with
// TransportFailure before it leaves. An answer whose headers and (decoded)
// body exceed kMaxAnswerBytes ends with TransportFailure; what is sent has no
// limit.
class CurlTransport : public HttpTransport {
 public:
  static constexpr std::size_t kMaxAnswerBytes = std::size_t{16} << 20;

  CurlTransport(std::string ca_bundle, std::string user_agent);
  HttpResponse send(const HttpRequest& request) override;

 private:
  std::string ca_bundle_;
  std::string user_agent_;
};

// Takes one line of an answer's head as libcurl hands it over, its line end
// included: a status line starts the head afresh and gives the reason
// phrase (the status code is libcurl's to read); "Name: value" adds a
// header; anything else is ignored.
void take_answer_head_line(std::string_view line, HttpResponse& response);

// The CA bundle to trust: $CURL_CA_BUNDLE, else $SSL_CERT_FILE (when set and
// not empty, as curl and git read them), else `built_in`.
std::string ca_bundle_from_environment(std::string built_in);

// Percent-encodes one query component (RFC 3986 unreserved characters stay).
std::string url_encode(std::string_view text);

// "application/x-www-form-urlencoded" body of the given fields.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// The standard reason phrase of a status code, or "" when there is none.
std::string_view standard_reason_phrase(int status);

}  // namespace kv
