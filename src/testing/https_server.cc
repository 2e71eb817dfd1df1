/*
 * Serves exactly one HTTP/1.1 request per TLS connection on the loopback address, shaped by
 * whatever Reply the test's handler returns. The constructor binds and listens, then starts
 * accept_loop, which gives each accepted socket its own worker thread running serve and records
 * the fd in open_fds_. serve does the handshake, reads the request with read_request, asks the
 * handler, and writes the answer or withholds it as the reply's fault says, then forget closes the
 * fd. mutex_ guards the stop flag, the fd set, the worker list and the stall path. Every wait goes
 * through pause, so stop's shutdown of the sockets plus notify_all unblocks all threads before
 * they are joined.
 */
#include "testing/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/http.h"

namespace kv::test {
namespace {

// Lowers each byte through unsigned char before comparing, so header names match in any letter
// case; strings of different lengths never match.
bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Gives 0 to 15 for a hex digit and -1 for anything else, which lets percent_decode keep a
// malformed escape as literal text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// '+' becomes a space, and '%' followed by two hex digits becomes that byte, so "a%2Fb+c" gives
// "a/b c"; a '%' without two valid digits after it is copied unchanged.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Loops until every byte is sent, capping each call at 1 << 20 bytes so the length fits
// SSL_write's int; a return of zero or less, from a failure or a closed peer, gives false.
bool write_all(SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    const int n = SSL_write(ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one request: the head up to the blank line, then Content-Length bytes.
// Reads one request; its body only when `read_body` says so of its head.
std::optional<RecordedRequest> read_request(SSL* ssl, const std::function<bool(const RecordedRequest&)>& read_body) {
  std::string buffer;
  char chunk[16384];
  std::size_t head_end = std::string::npos;
  // Reads until the blank line that ends the head shows up; a head past 1 MiB, or a read that
  // fails or ends first, yields no request.
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > (1 << 20)) return std::nullopt;
    const int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  RecordedRequest request;
  // Stamped as soon as the head is complete, so a body that is stalled or slow never moves the
  // arrival time.
  request.arrived = std::chrono::steady_clock::now();
  const std::string_view head(buffer.data(), head_end);
  const auto line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const auto first_space = request_line.find(' ');
  const auto second_space = request_line.find(' ', first_space + 1);
  // The request line needs two spaces; "GET /a?b=1 HTTP/1.1" gives method GET, path /a and query
  // b=1.
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) return std::nullopt;
  request.method = std::string(request_line.substr(0, first_space));
  const std::string_view target = request_line.substr(first_space + 1, second_space - first_space - 1);
  const auto question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));

  std::size_t content_length = 0;
  // Header lines begin after the request line; a head with no CRLF at all has no headers.
  std::size_t start = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (start < head.size()) {
    auto end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(start, end - start);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      // Lines without a colon are skipped; names are kept as sent, and values lose surrounding
      // spaces and tabs.
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      // The name matches in any letter case, and a later Content-Length overwrites an earlier one.
      if (equals_ci(line.substr(0, colon), "Content-Length")) content_length = std::stoull(std::string(value));
    }
    start = end + 2;
  }
  // Bytes that came in the same reads as the head already belong to the body, so they start it
  // before any further read.
  request.body = buffer.substr(head_end + 4);
  // The callback sees method, path, query and headers first; when it says false, the request comes
  // back with only the body bytes that arrived alongside the head.
  if (!read_body(request)) return request;
  request.body.reserve(content_length);
  // Reads until the body holds at least Content-Length bytes; a connection that ends earlier
  // yields no request.
  while (request.body.size() < content_length) {
    const int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    request.body.append(chunk, static_cast<std::size_t>(n));
  }
  return request;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ci(key, name)) return value;
  }
  return std::nullopt;
}

// Walks the '&'-separated pairs in order and decodes each name before comparing, so "a=1&b=x%20y"
// with "b" gives "x y"; a matching pair with no '=' gives an empty string.
std::optional<std::string> form_value(std::string_view form, std::string_view name) {
  while (!form.empty()) {
    const auto amp = form.find('&');
    const std::string_view pair = form.substr(0, amp);
    const auto eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq)) == name) {
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    form.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::optional<std::string> RecordedRequest::query_param(std::string_view name) const { return form_value(query, name); }

Reply Reply::json(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(body);
  return reply;
}

HttpsServer::HttpsServer(std::uint16_t port, SslCtxPtr tls, Handler handler)
    : tls_(std::move(tls)), handler_(std::move(handler)) {
  // A client that hangs up while we write must not kill the test process.
  ::signal(SIGPIPE, SIG_IGN);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error(std::string("emulator: socket: ") + std::strerror(errno));
  const int on = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // errno is copied before close, which could overwrite it.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 64) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(listen_fd_);
    throw std::runtime_error("emulator: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + reason);
  }
  // With port 0 the kernel picks a free port, and getsockname reads back the one actually bound.
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, once port_ and listen_fd_ are set, because the loop reads listen_fd_ at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpsServer::~HttpsServer() { stop(); }

void HttpsServer::stop() {
  {
    // The early return makes a second call do nothing; the flag and the shutdowns change under the
    // lock, so accept_loop cannot add a connection that misses being shut down.
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    // Wakes accept() and every blocking read or write.
    if (listening_) ::shutdown(listen_fd_, SHUT_RDWR);
    for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Wakes every thread blocked in pause, whose predicate now sees stopping_.
  stopping_changed_.notify_all();
  // The acceptor is the only thread that adds workers, so once it has returned the list swapped
  // out below is final.
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
}

void HttpsServer::close_port() {
  std::lock_guard lock(mutex_);
  // Shutting the listening socket makes accept fail, so accept_loop closes it; stopping_ stays
  // false, so open connections and their pauses carry on.
  if (listening_) ::shutdown(listen_fd_, SHUT_RDWR);
}

void HttpsServer::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Captured before taking the lock, which could change errno.
    const int accept_errno = errno;
    std::lock_guard lock(mutex_);
    // A connection accepted after stop began is closed at once.
    if (fd >= 0 && !stopping_) {
      open_fds_.insert(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
      continue;
    }
    if (fd >= 0) ::close(fd);
    // Only EINTR and ECONNABORTED are retried; any other failure, including the one a shutdown
    // causes, ends the loop and closes the socket.
    if (!stopping_ && (accept_errno == EINTR || accept_errno == ECONNABORTED)) continue;
    ::close(listen_fd_);
    listening_ = false;
    return;
  }
}

bool HttpsServer::pause(std::optional<std::chrono::milliseconds> duration) {
  // Waiting under mutex_ means a notify_all sent after stopping_ is set cannot be missed; a
  // duration of zero returns true at once unless already stopping.
  std::unique_lock lock(mutex_);
  if (!duration) {
    stopping_changed_.wait(lock, [this] { return stopping_; });
    return false;
  }
  return !stopping_changed_.wait_for(lock, *duration, [this] { return stopping_; });
}

void HttpsServer::forget(int fd) {
  // The fd leaves open_fds_ under the same lock as its close, so stop never shuts down a number
  // that was closed and then reused.
  std::lock_guard lock(mutex_);
  open_fds_.erase(fd);
  ::close(fd);
}

void HttpsServer::stall_uploads_to(std::string path) {
  std::lock_guard lock(mutex_);
  stall_uploads_to_ = std::move(path);
}

void HttpsServer::serve(int fd) {
  // Holds the raw TCP connection without starting TLS until the server stops.
  if (stall_handshake_) {
    pause(std::nullopt);
    forget(fd);
    return;
  }
  std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(tls_.get()));
  SSL_set_fd(ssl.get(), fd);
  std::optional<RecordedRequest> request;
  bool stalled = false;
  // Reads the stall path under mutex_, since stall_uploads_to can change it while workers run.
  const auto read_body = [&](const RecordedRequest& head) {
    std::lock_guard lock(mutex_);
    stalled = !stall_uploads_to_.empty() && head.path == stall_uploads_to_;
    return !stalled;
  };
  if (SSL_accept(ssl.get()) == 1) request = read_request(ssl.get(), read_body);
  // A stalled upload is counted, then waits for stop; dropping the request means no answer is ever
  // sent.
  if (stalled) {
    ++stalled_uploads_;
    pause(std::nullopt);
    request.reset();
  }
  if (!request) {
    // Clears this thread's OpenSSL error queue, so a failed handshake or read leaves nothing
    // behind for later calls.
    ERR_clear_error();
    forget(fd);
    return;
  }
  const Reply reply = handler_(*request);
  // Done before answering, so by the time the client reads this reply, new connections are already
  // refused.
  if (reply.close_port) close_port();
  bool answered = false;
  // Both drop faults and silence skip the answer, and a pause that ends because of stop also
  // writes nothing.
  if (reply.fault != Reply::Fault::kSilence && reply.fault != Reply::Fault::kDropBeforeAnswer && pause(reply.delay)) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status);
    const std::string reason = reply.reason ? *reply.reason : std::string(standard_reason_phrase(reply.status));
    if (!reason.empty()) head += " " + reason;
    head += "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    // Content-Length always states the full size, so with kDropMidBody a 10-byte body is announced
    // as 10 and only 5 bytes are sent.
    head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    std::string_view body = reply.body;
    if (reply.fault == Reply::Fault::kDropMidBody) body = body.substr(0, body.size() / 2);
    bool ok = write_all(ssl.get(), head);
    if (reply.drip.count() > 0) {
      // Each byte is preceded by its own pause; stop or a failed write ends the loop.
      for (std::size_t i = 0; ok && i < body.size(); ++i) {
        ok = pause(reply.drip) && write_all(ssl.get(), body.substr(i, 1));
      }
    } else {
      ok = ok && write_all(ssl.get(), body);
    }
    // Only kNone with every write succeeding counts as answered, so kDropMidBody never gets a TLS
    // close.
    answered = ok && reply.fault == Reply::Fault::kNone;
  } else if (reply.fault == Reply::Fault::kSilence) {
    pause(std::nullopt);
  }
  // A dropped connection ends without TLS's closing message, as a crash would.
  if (answered) SSL_shutdown(ssl.get());
  ERR_clear_error();
  // The SSL object is freed before forget closes the fd it uses.
  ssl.reset();
  forget(fd);
}

}  // namespace kv::test
