// GitHub's device-flow answers, arbitrary statuses and bodies in any order:
// the device-code request gives JSON or one of the transport's documented
// failures, described on one line; the wait it asks for is bounded; and the
// polling waits between one second and a day before every poll and ends
// with a token or an error, never both, or with a documented failure.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kestrovane_cli/github_device_flow.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// The statuses an answer may come with, picked by its first byte.
constexpr int kStatuses[] = {200, 200, 201, 204, 302, 400, 401, 403, 404, 422, 429, 500, 502, 503, 599, 600};

// Serves the input's answers in turn: they are separated by 0x1E, each a
// status byte and the body. Once they are used up, the connection drops.
class ScriptedAnswers : public kv::HttpTransport {
 public:
  explicit ScriptedAnswers(std::string_view input) {
    while (true) {
      const std::size_t end = input.find('\x1e');
      answers_.push_back(input.substr(0, end));
      if (end == std::string_view::npos) break;
      input.remove_prefix(end + 1);
    }
  }
  kv::HttpResponse send(const kv::HttpRequest& request) override {
    ++requests_;
    if (next_ == answers_.size()) throw kv::TransportFailure("the connection to " + request.url + " dropped");
    const std::string_view answer = answers_[next_++];
    kv::HttpResponse response;
    response.url = request.url;
    response.status = answer.empty() ? 200 : kStatuses[static_cast<unsigned char>(answer[0]) % std::size(kStatuses)];
    response.reason = kv::standard_reason_phrase(response.status);
    if (!answer.empty()) response.body = answer.substr(1);
    return response;
  }
  std::size_t requests() const { return requests_; }

 private:
  std::vector<std::string_view> answers_;
  std::size_t next_ = 0;
  std::size_t requests_ = 0;
};

// Runs `step`; a documented failure ends it, described on one line.
template <typename Step>
bool completes(Step step) {
  try {
    step();
    return true;
  } catch (const kv::ConnectionFailure& e) {
    require(std::string_view(e.what()).find('\n') == std::string_view::npos);
  } catch (const kv::HttpStatusFailure& e) {
    require(e.status() >= 400 && e.status() <= 599);
    require(std::string_view(e.what()).find('\n') == std::string_view::npos);
  } catch (const kv::ReadTimeout& e) {
    require(std::string_view(e.what()).find('\n') == std::string_view::npos);
  } catch (const kv::TransportFailure& e) {
    require(std::string_view(e.what()).find('\n') == std::string_view::npos);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ScriptedAnswers github(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<std::chrono::seconds> waits;
  const kv::GitHubDeviceFlow flow{.http = github,
                                  .github_url = "https://github.example",
                                  .sleep = [&](std::chrono::seconds wait) { waits.push_back(wait); }};

  std::chrono::seconds interval = kv::DEFAULT_POLL_INTERVAL;
  completes([&] {
    const kv::Json device = flow.start_device_flow("client");
    const std::chrono::seconds missing(-7);  // asks for no wait
    interval = kv::interval_member(device, missing);
    require(interval == missing || (interval >= std::chrono::seconds(1) && interval <= kv::MAX_POLL_INTERVAL));
  });
  const std::size_t before_polling = github.requests();
  kv::DeviceFlowResult result;
  const bool ended = completes([&] { result = flow.poll_for_token("client", "device", interval); });
  if (ended) require(result.token.empty() != result.error.empty());
  // A wait before each poll, and only then.
  require(waits.size() == github.requests() - before_polling);
  for (const auto wait : waits) require(wait >= std::chrono::seconds(1) && wait <= kv::MAX_POLL_INTERVAL);
  return 0;
}
