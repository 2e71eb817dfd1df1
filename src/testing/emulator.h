// A local stand-in for the platform's HTTPS API and GitHub's device flow, on
// one loopback port with a certificate from a CA made up for the test, or
// in-process without any port (see in_process.h).
//
// Each request is answered from the replies a test scripted for its method
// and path, first in first out; when none is left the emulator behaves like
// the real services, from the accounts and the device flow configured below.
// Every request is recorded.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/json_text.h"
#include "testing/https_server.h"

namespace kv::test {

// One platform account.
struct Account {
  std::string access_token;           // the platform token a client sends as bearer
  std::optional<std::string> dev_id;  // nothing: the sign-in answer carries no dev_id
  std::string github_handle;
  std::string github_token;  // the GitHub token that device_exchange trades for this account
  std::vector<std::string> verified_github_handles;
  Json identity_map = Json::object();  // the account's synced map, e-mail -> handle
};

// GitHub's side of the device flow, as /github/login/... answers it.
struct EmulatedDeviceFlow {
  std::string client_id = "Iv1.0123456789abcdef";  // other client ids are refused
  std::string device_code = "emulated-device-code";
  std::string user_code = "WDJB-MJHT";
  std::string verification_uri = "https://github.com/login/device";
  int interval = 1;       // seconds, as the device-code answer gives it
  int pending_polls = 0;  // "authorization_pending" answers before the approval
  std::string approved_token = "gho_emulatedGitHubToken0123456789";
};

// A submission as the platform received it.
struct Submission {
  Json payload;
  // Whether the platform found the relay's record of the dumped-repo check:
  // it rebuilds the commit-timing projection from the submitted statistics
  // and looks it up among what the relay was given, member for member.
  bool timing_projection_matches = false;
};

class Emulator {
 public:
  struct Options {
    std::uint16_t port = 0;             // 0: any free port
    std::filesystem::path ca_pem_path;  // the test CA's certificate is written here
  };

  enum class Mode {
    kServe,           // answer as scripted or as the real services would
    kSilent,          // complete TLS, read each request, never answer
    kStallHandshake,  // accept connections but never start TLS
  };

  explicit Emulator(Options options);
  // No port, no TLS: requests come through handle() only.
  Emulator();
  ~Emulator();

  // Answers one request as the port would, and records it.
  Reply handle(const RecordedRequest& request);

  std::uint16_t port() const { return server_->port(); }
  std::string api_url() const;     // https://127.0.0.1:PORT
  std::string github_url() const;  // https://127.0.0.1:PORT/github
  const std::filesystem::path& ca_pem_path() const { return ca_pem_path_; }

  void add_account(Account account);
  // The account as it stands now (its identity map after syncs), by access token.
  std::optional<Account> account(const std::string& access_token) const;
  void set_device_flow(EmulatedDeviceFlow flow);

  // Queues `reply` for the next request to `method` `path` (path without query).
  void script(const std::string& method, const std::string& path, Reply reply);
  // Queues the `result` of the next successful relay answer (default: []).
  void script_relay_result(Json result);
  // The `status` of the analysis runs that submissions create (default "pending").
  void set_submission_status(std::string status);

  void set_mode(Mode mode);
  Mode mode() const;
  // Uploads to `path` stall after their head (see HttpsServer).
  void stall_uploads_to(std::string path);
  int stalled_uploads() const;
  // Closes the port: from now on connections are refused.
  void stop();

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& method, const std::string& path) const;
  std::vector<Submission> submissions() const;

 private:
  Reply platform_answer(const RecordedRequest& request);
  Reply github_answer(const RecordedRequest& request);
  Account* bearer_account(const RecordedRequest& request);

  std::filesystem::path ca_pem_path_;
  mutable std::mutex mutex_;
  Mode mode_ = Mode::kServe;
  std::vector<Account> accounts_;
  EmulatedDeviceFlow device_flow_;
  int polls_ = 0;
  std::map<std::pair<std::string, std::string>, std::deque<Reply>> scripts_;
  std::deque<Json> relay_results_;
  std::vector<Json> relay_payloads_;
  std::string submission_status_ = "pending";
  std::set<std::string> timing_records_;  // what the dumped-repo checks were given, serialised
  std::vector<Submission> submissions_;
  std::vector<RecordedRequest> requests_;
  std::unique_ptr<HttpsServer> server_;  // last: stops before the state it uses goes; null in-process
};

// The platform's envelope: {"output_status", "output_message", "output_details"}.
Json envelope(const std::string& status, const std::string& message, Json details = Json::object());

}  // namespace kv::test
