// A small HTTPS/1.1 server on 127.0.0.1 that answers each request with
// exactly the bytes a test asks for: any status line (a made-up reason
// phrase, or none), a delay, a body that trickles in, silence, or a
// connection dropped before or in the middle of the answer. One request per
// connection, one thread per connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "testing/throwaway_pki.h"

namespace kv::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived.
struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw, without '?'; empty when there was none
  HeaderList headers;
  std::string body;
  std::chrono::steady_clock::time_point arrived;  // when its head was complete

  // The first header of that name (any letter case), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  // The first query parameter of that name, percent-decoded, or nothing.
  std::optional<std::string> query_param(std::string_view name) const;
};

// The first value of `name` in a form-encoded or query text, percent-decoded.
std::optional<std::string> form_value(std::string_view form, std::string_view name);

// How to answer one request.
struct Reply {
  enum class Fault {
    kNone,
    kSilence,           // read the request, then never answer
    kDropBeforeAnswer,  // close the connection without a byte of answer
    kDropMidBody,       // send the head and half the body, then close
  };

  int status = 200;
  // Nothing: the standard phrase for `status`. Empty: a status line with no
  // reason phrase at all ("HTTP/1.1 200").
  std::optional<std::string> reason;
  HeaderList headers;  // Content-Length and Connection: close are added
  std::string body;
  std::chrono::milliseconds delay{0};  // silence before the status line
  std::chrono::milliseconds drip{0};   // when set, the body goes a byte at a time with this pause
  Fault fault = Fault::kNone;
  // Close the port before answering: every later connection is refused
  // (GitHub answers, then the platform on the same port is unreachable).
  bool close_port = false;

  // A reply with a JSON body (Content-Type: application/json).
  static Reply json(int status, std::string body);
};

class HttpsServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // Listens on 127.0.0.1:`port` (0: any free port). Throws when it cannot.
  HttpsServer(std::uint16_t port, SslCtxPtr tls, Handler handler);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::uint16_t port() const { return port_; }

  // While set, connections are accepted but the TLS handshake never starts,
  // so a client never gets connected.
  void set_stall_handshake(bool stall) { stall_handshake_ = stall; }

  // Requests to `path` have their head read and their body never, so a large
  // upload stalls in the client's send until the server stops; each counts
  // in stalled_uploads() once its head is in. Empty: none.
  void stall_uploads_to(std::string path);
  int stalled_uploads() const { return stalled_uploads_; }

  // Closes the port (later connections are refused) and ends every open
  // connection. Idempotent.
  void stop();

  // Closes the port only; open connections carry on.
  void close_port();

 private:
  void accept_loop();
  void serve(int fd);
  // Waits `duration` (forever when nothing); false when the server stops first.
  bool pause(std::optional<std::chrono::milliseconds> duration);
  void forget(int fd);

  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  SslCtxPtr tls_;
  Handler handler_;
  std::atomic<bool> stall_handshake_{false};
  std::string stall_uploads_to_;  // guarded by mutex_
  std::atomic<int> stalled_uploads_{0};

  std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  bool listening_ = true;  // the accept loop closes listen_fd_ when it ends
  std::set<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace kv::test
