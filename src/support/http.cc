/*
 * Sends HTTPS requests through libcurl's easy interface and sorts each failure into
 * ConnectionFailure, ReadTimeout or TransportFailure; it also holds URL and form encoding and the
 * table of standard reason phrases. send makes one handle per request and an Exchange that the
 * callbacks share through their user pointers: read_body feeds the request body piece by piece,
 * take_header and write_body collect the answer while counting its size, and watch_waits times
 * every pause. After curl_easy_perform, the flags those callbacks set decide which error is
 * thrown; on success the status code and a reason phrase complete the response.
 */
#include "support/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

namespace kv {
namespace {

// Example: status 404 with reason "Not Found" gives "HTTP status 404 Not Found from " and the URL;
// an empty reason drops the space.
std::string describe_status(const HttpResponse& response) {
  std::string text = "HTTP status " + std::to_string(response.status);
  if (!response.reason.empty()) text += " " + response.reason;
  return text + " from " + response.url;
}

// Compares ASCII letters without regard to case; the cast to unsigned char keeps bytes above 127
// valid input for tolower.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

bool holds_line_break_or_nul(std::string_view text) {
  // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

HttpStatusFailure::HttpStatusFailure(HttpResponse response)
    : std::runtime_error(describe_status(response)), response_(std::move(response)) {}

std::string url_encode(std::string_view text) {
  // curl_easy_escape takes its length as an int, so longer text is refused before the cast.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw TransportFailure("a query value is too long to encode");
  }
  // The handle argument is unused since libcurl 7.82.
  std::unique_ptr<char, decltype(&curl_free)> encoded(
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), curl_free);
  if (!encoded) throw TransportFailure("could not encode a query value");
  // The text is copied into the returned string before curl_free releases libcurl's buffer at the
  // end of the scope.
  return encoded.get();
}

// Example: {("a b", "1&2")} gives "a%20b=1%262", and pairs are joined with "&"; an empty list
// gives an empty body.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body.push_back('&');
    body += url_encode(name) + "=" + url_encode(value);
  }
  return body;
}

std::string_view standard_reason_phrase(int status) {
  struct Reason {
    int status;
    std::string_view phrase;
  };
  // Sorted by status.
  static constexpr Reason kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // The binary search relies on the sort; a status that is missing, such as 418, lands on 421,
  // does not match, and yields an empty view.
  const auto it = std::lower_bound(std::begin(kReasons), std::end(kReasons), status,
                                   [](const Reason& reason, int wanted) { return reason.status < wanted; });
  return it != std::end(kReasons) && it->status == status ? it->phrase : std::string_view();
}

// ---------------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// segment and offset mark how far read_body has sent the request body; downloaded and uploaded are
// the last totals that watch_waits saw.
struct Exchange {
  CURL* handle = nullptr;
  const HttpRequest* request = nullptr;
  std::size_t segment = 0;
  std::size_t offset = 0;
  HttpResponse response;
  // The read time-out clock: it starts once the connection (TLS included) is
  // up and is reset by every byte that moves in either direction.
  std::optional<Clock::time_point> last_activity;
  curl_off_t downloaded = 0;
  curl_off_t uploaded = 0;
  bool read_timed_out = false;
  // Header and body bytes kept so far, the body counted after decompression.
  std::size_t received = 0;
  bool too_large = false;
};

// Counts `n` more bytes of the answer; false once the answer outgrows the cap.
bool take_bytes(Exchange& exchange, std::size_t n) {
  exchange.received += n;
  if (exchange.received <= CurlTransport::kMaxAnswerBytes) return true;
  exchange.too_large = true;
  return false;
}

void note_activity(Exchange& exchange) { exchange.last_activity = Clock::now(); }

// The app-connect time stays 0 until the TLS handshake is done, so a positive value means the
// connection is up.
bool connection_established(CURL* handle) {
  curl_off_t app_connect = 0;
  curl_easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &app_connect);
  return app_connect > 0;
}

// libcurl's low-speed limit averages over a window, so a server that sends a
// byte every few seconds would be cut off although no single wait was long.
// This callback, called at least once a second, measures each wait instead.
int watch_waits(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  // Before the connection is up nothing is timed; the first call after the handshake starts the
  // clock, a change in either total resets it, and a pause of request->timeout ends the transfer
  // by returning non-zero.
  auto* exchange = static_cast<Exchange*>(user);
  if (!exchange->last_activity) {
    if (connection_established(exchange->handle)) note_activity(*exchange);
    return 0;
  }
  if (downloaded != exchange->downloaded || uploaded != exchange->uploaded) {
    exchange->downloaded = downloaded;
    exchange->uploaded = uploaded;
    note_activity(*exchange);
    return 0;
  }
  if (Clock::now() - *exchange->last_activity >= exchange->request->timeout) {
    exchange->read_timed_out = true;
    return 1;
  }
  return 0;
}

// Fills libcurl's buffer across segment boundaries: with segments "ab" and "cde" and a capacity of
// 4, one call copies "abcd" and stops at offset 1 of the second segment, the next copies "e", and
// a later call returns 0, which ends the upload.
std::size_t read_body(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const auto& body = exchange->request->body;
  const std::size_t capacity = size * count;
  std::size_t written = 0;
  while (written < capacity && exchange->segment < body.size()) {
    const std::string_view piece = body[exchange->segment];
    const std::size_t n = std::min(capacity - written, piece.size() - exchange->offset);
    std::memcpy(buffer + written, piece.data() + exchange->offset, n);
    written += n;
    exchange->offset += n;
    if (exchange->offset == piece.size()) {
      ++exchange->segment;
      exchange->offset = 0;
    }
  }
  return written;
}

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  // Any byte counts as activity, even one that is then refused for size.
  note_activity(*exchange);
  // Any other count than the one given makes libcurl abort the transfer.
  if (!take_bytes(*exchange, size * count)) return 0;
  exchange->response.body.append(data, size * count);
  return size * count;
}

std::size_t take_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  note_activity(*exchange);
  if (!take_bytes(*exchange, size * count)) return 0;
  // libcurl hands over one whole header line per call, line ending included.
  take_answer_head_line(std::string_view(data, size * count), exchange->response);
  return size * count;
}

void global_init() {
  static std::once_flag once;
  // curl_global_init must run before any handle is made, and only once; call_once keeps it to one
  // run per process, however many transports are built on however many threads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

void take_answer_head_line(std::string_view line, HttpResponse& response) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (starts_with_ci(line, "HTTP/")) {
    // A new status line (after a 100 Continue, say) starts a new header block.
    response.headers.clear();
    response.reason.clear();
    const auto first_space = line.find(' ');
    // Example: "HTTP/1.1 404 Not Found" gives the reason "Not Found"; "HTTP/2 200" has one space,
    // so the reason stays empty and send later fills in the standard phrase.
    const auto second_space = first_space == std::string_view::npos ? first_space : line.find(' ', first_space + 1);
    if (second_space != std::string_view::npos) response.reason = std::string(line.substr(second_space + 1));
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
}

std::string ca_bundle_from_environment(std::string built_in) {
  // CURL_CA_BUNDLE wins over SSL_CERT_FILE; a variable that is set but empty is passed over, and
  // when neither applies, built_in is returned.
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  }
  return built_in;
}

CurlTransport::CurlTransport(std::string ca_bundle, std::string user_agent)
    : ca_bundle_(std::move(ca_bundle)), user_agent_(std::move(user_agent)) {
  global_init();
}

HttpResponse CurlTransport::send(const HttpRequest& request) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw TransportFailure("could not start an HTTP request");
  CURL* h = curl.get();
  Exchange exchange;
  exchange.handle = h;
  exchange.request = &request;
  exchange.response.url = request.url;

  // A line break would end the header and start another, which the sender
  // chose (a token holding "\r\nX-Injected: 1"); a NUL would cut it short.
  const auto unsafe = [](const auto& header) {
    return holds_line_break_or_nul(header.first) || holds_line_break_or_nul(header.second);
  };
  // The user agent is checked too, because it is sent as a header line.
  if (std::any_of(request.headers.begin(), request.headers.end(), unsafe) || holds_line_break_or_nul(user_agent_)) {
    throw TransportFailure("refused to send a request to " + request.url +
                           ": a header holds a line break or a NUL byte");
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  // curl_slist_append returns the new head, or null with the old list untouched; release before
  // reset hands ownership to the new head without freeing the list it has just extended.
  const auto add_header = [&](const std::string& line) {
    curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
    if (appended == nullptr) throw TransportFailure("could not start an HTTP request");
    headers.release();
    headers.reset(appended);
  };
  for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
  // No "Expect: 100-continue" round trip before a body.
  add_header("Expect:");

  // libcurl writes its message here during curl_easy_perform, so the buffer must live until
  // perform returns.
  char error_buffer[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for its time-outs, which a program with several threads
  // cannot allow.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // Only HTTPS: a bearer token must never travel in clear text.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are not followed: a 3xx comes back as the response.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_bundle_.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_bundle_.c_str());
    // Setting CAPATH to null leaves the given bundle as the only source of trusted certificates.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  // CURLOPT_CONNECTTIMEOUT takes seconds, so the count of request.timeout is passed as seconds,
  // the same unit that the ReadTimeout message names.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.timeout.count()));
  // Without this, libcurl never calls the watch_waits callback.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, watch_waits);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, take_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  // An empty string offers every encoding libcurl can decode, and the body reaches write_body
  // already decompressed, which is why the cap counts the decompressed size.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  if (!user_agent_.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());
  // Every method other than "POST" is sent as GET.
  if (request.method == "POST") {
    curl_off_t length = 0;
    // The total size of all segments is set in advance, so libcurl sends a Content-Length and does
    // not fall back to chunked upload.
    for (const auto piece : request.body) length += static_cast<curl_off_t>(piece.size());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, length);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, read_body);
    curl_easy_setopt(h, CURLOPT_READDATA, &exchange);
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    const std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    // Aborts from the callbacks come back as generic libcurl codes, so the callbacks' own flags
    // are checked first to name the real cause.
    if (exchange.too_large) {
      throw TransportFailure("the answer from " + request.url + " is larger than " +
                             std::to_string(kMaxAnswerBytes >> 20) + " MiB, more than any real answer");
    }
    if (exchange.read_timed_out) {
      throw ReadTimeout("no answer from " + request.url + " within " + std::to_string(request.timeout.count()) +
                        " seconds");
    }
    const std::string not_connected = "could not connect to " + request.url + ": " + detail;
    // These codes mean the request never reached the exchange itself: name lookup, connecting, TLS
    // setup, or a URL or scheme that was refused.
    switch (code) {
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_CONNECT:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
      case CURLE_SSL_CRL_BADFILE:
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_URL_MALFORMAT:
        throw ConnectionFailure(not_connected);
      default:
        // The connect time-out, or the peer going away during the handshake.
        if (!connection_established(h)) throw ConnectionFailure(not_connected);
        throw TransportFailure("the connection to " + request.url + " failed during the exchange: " + detail);
    }
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  exchange.response.status = static_cast<int>(status);
  // Servers that send no reason phrase get the standard one; a status missing from the table keeps
  // an empty reason.
  if (exchange.response.reason.empty()) exchange.response.reason = standard_reason_phrase(exchange.response.status);
  return std::move(exchange.response);
}

}  // namespace kv
