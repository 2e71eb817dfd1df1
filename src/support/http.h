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
class CurlTransport : public HttpTransport {
 public:
  explicit CurlTransport(std::string ca_bundle);
  HttpResponse send(const HttpRequest& request) override;

 private:
  std::string ca_bundle_;
};

// Percent-encodes one query component (RFC 3986 unreserved characters stay).
std::string url_encode(std::string_view text);

// "application/x-www-form-urlencoded" body of the given fields.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// The standard reason phrase of a status code, or "" when there is none.
std::string_view standard_reason_phrase(int status);

}  // namespace kv
