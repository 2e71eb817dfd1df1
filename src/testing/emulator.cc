/*
 * Implements the emulator as a mutex-guarded store of accounts, scripted replies, relay results,
 * timing records, submissions and recorded requests. Requests arrive through handle(), either from
 * the HTTPS server's callback or called directly in-process. handle records each one and withholds
 * the answer in silent mode. Otherwise it uses the next scripted reply for that exact method and
 * path, and only when none is queued routes to the GitHub or platform answers. The relay keeps the
 * commit-timing inputs it received, so that a later submission can be matched against them.
 */
#include "testing/emulator.h"

#include <algorithm>
#include <cstdlib>

namespace kv::test {
namespace {

Reply json_reply(int status, const Json& body) { return Reply::json(status, body.dump()); }

// Failures carry an empty details object, the envelope's default.
Reply failure(int status, const std::string& message) { return json_reply(status, envelope("FAILURE", message)); }

// Malformed JSON gives nothing instead of an exception, and the callers answer 400.
std::optional<Json> parse_body(const RecordedRequest& request) {
  try {
    return Json::parse(request.body);
  } catch (const Json::parse_error&) {
    return std::nullopt;
  }
}

}  // namespace

Json envelope(const std::string& status, const std::string& message, Json details) {
  return Json{{"output_status", status}, {"output_message", message}, {"output_details", std::move(details)}};
}

namespace {

// The projection as the platform rebuilds it from a submission's statistics.
std::string timing_projection_of(const Json& submission) {
  // Keeps just three members per author, in the submitted order. A missing member becomes null, so
  // the dump matches only a relay record built the same way.
  Json authors = Json::array();
  const auto stats = submission.find("per_author_stats");
  // Missing or malformed statistics give an empty text, which the lookup compares like any other.
  if (stats == submission.end() || !stats->is_array()) return "";
  for (const auto& author : *stats) {
    if (!author.is_object()) return "";
    authors.push_back(Json{{"commit_count", author.value("commit_count", Json())},
                           {"first_commit_at", author.value("first_commit_at", Json())},
                           {"last_commit_at", author.value("last_commit_at", Json())}});
  }
  return Json{{"authors", authors}}.dump();
}

}  // namespace

Emulator::Emulator(Options options) : ca_pem_path_(std::move(options.ca_pem_path)) {
  // Clients in this process and the programs it starts must reach the
  // loopback port directly, whatever proxy the machine is set up with.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  // The server's callback goes straight to handle(), so every request over the port is recorded
  // like an in-process one.
  server_ = std::make_unique<HttpsServer>(options.port, make_server_context(ca_pem_path_),
                                          [this](const RecordedRequest& request) { return handle(request); });
}

// server_ stays null here: set_mode, stall_uploads_to, stalled_uploads, stop and the destructor
// all skip it, and requests come only through direct handle() calls.
Emulator::Emulator() = default;

// Stopping in the destructor's body, before any member is destroyed, keeps the callback from
// reaching state that is going away.
Emulator::~Emulator() {
  if (server_) server_->stop();
}

std::string Emulator::api_url() const { return "https://127.0.0.1:" + std::to_string(port()); }

std::string Emulator::github_url() const { return api_url() + "/github"; }

void Emulator::add_account(Account account) {
  std::lock_guard lock(mutex_);
  accounts_.push_back(std::move(account));
}

// Returns a copy, taken under the lock, of the first account with that token: a snapshot that
// later syncs do not change.
std::optional<Account> Emulator::account(const std::string& access_token) const {
  std::lock_guard lock(mutex_);
  for (const auto& account : accounts_) {
    if (account.access_token == access_token) return account;
  }
  return std::nullopt;
}

// Resets the poll count, so pending_polls counts again from the first poll.
void Emulator::set_device_flow(EmulatedDeviceFlow flow) {
  std::lock_guard lock(mutex_);
  device_flow_ = std::move(flow);
  polls_ = 0;
}

void Emulator::script(const std::string& method, const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  // One queue per exact method and path pair. Replies are used oldest first, and each only once.
  scripts_[{method, path}].push_back(std::move(reply));
}

void Emulator::script_relay_result(Json result) {
  std::lock_guard lock(mutex_);
  relay_results_.push_back(std::move(result));
}

void Emulator::set_submission_status(std::string status) {
  std::lock_guard lock(mutex_);
  submission_status_ = std::move(status);
}

void Emulator::set_mode(Mode mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
  // Only the handshake stall lives in the server. Silence is applied in handle().
  if (server_) server_->set_stall_handshake(mode == Mode::kStallHandshake);
}

void Emulator::stall_uploads_to(std::string path) {
  if (server_) server_->stall_uploads_to(std::move(path));
}

int Emulator::stalled_uploads() const { return server_ ? server_->stalled_uploads() : 0; }

Emulator::Mode Emulator::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

void Emulator::stop() {
  if (server_) server_->stop();
}

// Copies under the lock, so a test can read while the server thread keeps appending.
std::vector<RecordedRequest> Emulator::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> Emulator::requests_to(const std::string& method, const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> matching;
  for (const auto& request : requests_) {
    if (request.method == method && request.path == path) matching.push_back(request);
  }
  return matching;
}

std::vector<Submission> Emulator::submissions() const {
  std::lock_guard lock(mutex_);
  return submissions_;
}

// The lock is held for the whole answer, so the private helpers below touch shared state without
// locking, and answers run one at a time.
Reply Emulator::handle(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  // Recorded before anything else, so silent and scripted requests also show up in requests().
  requests_.push_back(request);
  if (mode_ == Mode::kSilent) return Reply{.fault = Reply::Fault::kSilence};
  // Queues that were set up but are used up fall through to the default answers.
  if (auto it = scripts_.find({request.method, request.path}); it != scripts_.end() && !it->second.empty()) {
    Reply reply = std::move(it->second.front());
    it->second.pop_front();
    return reply;
  }
  if (request.path.rfind("/github/", 0) == 0) return github_answer(request);
  return platform_answer(request);
}

// Requires the exact prefix "Bearer ". Accounts with an empty token never match. The pointer
// refers into accounts_ and is used only while the lock is held.
Account* Emulator::bearer_account(const RecordedRequest& request) {
  const auto authorization = request.header("Authorization");
  if (!authorization || authorization->rfind("Bearer ", 0) != 0) return nullptr;
  const std::string token = authorization->substr(7);
  for (auto& account : accounts_) {
    if (!account.access_token.empty() && account.access_token == token) return &account;
  }
  return nullptr;
}

Reply Emulator::platform_answer(const RecordedRequest& request) {
  // The path excludes the query, so query parameters never affect routing.
  const std::string route = request.method + " " + request.path;

  if (route == "POST /actions/github_auth") {
    const auto body = parse_body(request);
    if (!body || !body->is_object() || body->value("action", "") != "device_exchange" ||
        !(*body)["github_token"].is_string()) {
      return failure(400, "Expected {\"action\": \"device_exchange\", \"github_token\": ...}.");
    }
    const std::string github_token = (*body)["github_token"].get<std::string>();
    // The first account whose non-empty GitHub token matches wins. dev_id is sent only when the
    // account has one.
    for (const auto& account : accounts_) {
      if (account.github_token.empty() || account.github_token != github_token) continue;
      Json details{{"access_token", account.access_token}};
      if (account.dev_id) details["dev_id"] = *account.dev_id;
      details["github_handle"] = account.github_handle;
      return json_reply(200, envelope("SUCCESS", "Signed in.", details));
    }
    return failure(401, "GitHub did not confirm this token.");
  }

  if (route == "GET /actions/dev") {
    const auto dev_id = request.query_param("dev_id");
    for (const auto& account : accounts_) {
      // Comparing the optionals matches only when both the query parameter and the account's
      // dev_id are present and equal.
      if (dev_id && account.dev_id == dev_id) {
        return json_reply(200, envelope("SUCCESS", "",
                                        {{"dev_id", *account.dev_id},
                                         {"github_handle", account.github_handle},
                                         {"verified_github_handles", account.verified_github_handles}}));
      }
    }
    return failure(404, "No such dev.");
  }

  // These three paths require a bearer token before the method is checked. A signed-in caller
  // using another method falls through to the final 404.
  if (request.path == "/actions/identity_map" || request.path == "/actions/ai_relay" ||
      request.path == "/actions/submit_analysis") {
    Account* account = bearer_account(request);
    if (account == nullptr) return failure(401, "Not signed in.");

    if (route == "GET /actions/identity_map") {
      return json_reply(200, envelope("SUCCESS", "", {{"identity_map", account->identity_map}}));
    }
    if (route == "POST /actions/identity_map") {
      const auto body = parse_body(request);
      if (!body || !body->is_object() || !(*body)["mapping"].is_object()) {
        return failure(400, "Expected {\"mapping\": {...}}.");
      }
      Json rejected = Json::object();
      // Each entry is handled on its own: a string handle among the account's verified handles is
      // merged into the stored map, overwriting that e-mail only, and anything else is listed
      // under rejected.
      for (const auto& [email, handle] : (*body)["mapping"].items()) {
        const auto& verified = account->verified_github_handles;
        if (handle.is_string() &&
            std::find(verified.begin(), verified.end(), handle.get<std::string>()) != verified.end()) {
          account->identity_map[email] = handle;
        } else {
          rejected[email] = handle;
        }
      }
      return json_reply(200, envelope("SUCCESS", "Identity map synced.",
                                      {{"identity_map", account->identity_map}, {"rejected", rejected}}));
    }
    if (route == "POST /actions/ai_relay") {
      const auto body = parse_body(request);
      if (!body || !body->is_object()) return failure(400, "Expected a JSON object.");
      relay_payloads_.push_back(*body);
      // Only a dumped-repo check with object inputs leaves a timing record, serialised so it can
      // be compared as text.
      if ((*body)["feature"] == "ai_dumped_repo_detection" && (*body)["inputs"].is_object()) {
        timing_records_.insert((*body)["inputs"]["commit_timing_summary"].dump());
      }
      // Answers [] when nothing is queued. Each queued result is used for one relay call.
      Json result = Json::array();
      if (!relay_results_.empty()) {
        result = std::move(relay_results_.front());
        relay_results_.pop_front();
      }
      return json_reply(200, envelope("SUCCESS", "", {{"result", result}}));
    }
    if (route == "POST /actions/submit_analysis") {
      const auto body = parse_body(request);
      if (!body || !body->is_object()) return failure(400, "Expected a JSON object.");
      Submission submission{.payload = *body};
      // The platform finds the relay's record of the timing check by
      // rebuilding the projection from the submitted statistics.
      submission.timing_projection_matches = timing_records_.count(timing_projection_of(*body)) > 0;
      submissions_.push_back(std::move(submission));
      return json_reply(
          200, envelope("SUCCESS", "Submission received.",
                        {{"id", "run-" + std::to_string(submissions_.size())}, {"status", submission_status_}}));
    }
  }
  return failure(404, "No such action: " + route);
}

Reply Emulator::github_answer(const RecordedRequest& request) {
  // client_id comes from the form body and is checked for both device endpoints once the method is
  // POST.
  const auto client_id = form_value(request.body, "client_id");
  if (request.method != "POST") return json_reply(404, Json{{"error", "Not Found"}});
  if (client_id != device_flow_.client_id) {
    return json_reply(
        401, Json{{"error", "incorrect_client_credentials"}, {"error_description", "The client_id is not valid."}});
  }
  if (request.path == "/github/login/device/code") {
    // Asking for a new device code starts the pending count over.
    polls_ = 0;
    return json_reply(200, Json{{"device_code", device_flow_.device_code},
                                {"user_code", device_flow_.user_code},
                                {"verification_uri", device_flow_.verification_uri},
                                {"expires_in", 899},
                                {"interval", device_flow_.interval}});
  }
  if (request.path == "/github/login/oauth/access_token") {
    if (form_value(request.body, "grant_type") != "urn:ietf:params:oauth:grant-type:device_code" ||
        form_value(request.body, "device_code") != device_flow_.device_code) {
      // A wrong grant type or device code still gets status 200, with an error member in the body.
      return json_reply(200, Json{{"error", "incorrect_device_code"}});
    }
    // With pending_polls = 2, polls 0 and 1 answer pending and poll 2 returns the token, as does
    // every poll after it.
    if (polls_++ < device_flow_.pending_polls) return json_reply(200, Json{{"error", "authorization_pending"}});
    return json_reply(
        200, Json{{"access_token", device_flow_.approved_token}, {"token_type", "bearer"}, {"scope", "read:user"}});
  }
  return json_reply(404, Json{{"error", "Not Found"}});
}

}  // namespace kv::test
