// GitHub's OAuth device flow (RFC 8628): obtains a GitHub access token that
// the sign-in command trades, once, for the platform's own credentials.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "support/http.h"
#include "support/json_text.h"

namespace kv {

inline constexpr const char* DEVICE_FLOW_SCOPE = "read:user";
inline constexpr const char* DEVICE_CODE_PATH = "/login/device/code";
inline constexpr const char* DEVICE_TOKEN_PATH = "/login/oauth/access_token";
inline constexpr const char* NO_ACCESS_TOKEN_ERROR = "no access_token in GitHub's response";

// The wait before each poll when GitHub gives none that is usable (RFC 8628's
// default), and the longest wait, far beyond a device code's life, so that no
// wait can overflow on its way to the clock.
inline constexpr std::chrono::seconds DEFAULT_POLL_INTERVAL{5};
inline constexpr std::chrono::seconds MAX_POLL_INTERVAL{24 * 60 * 60};

// The wait that `answer`'s `interval` gives: a positive whole number of
// seconds as it is (at most MAX_POLL_INTERVAL); `when_missing` when the answer
// has no such member; DEFAULT_POLL_INTERVAL when it holds anything else
// (zero, a negative or fractional number, text).
std::chrono::seconds interval_member(const Json& answer, std::chrono::seconds when_missing);

// Exactly one of the two is non-empty.
struct DeviceFlowResult {
  std::string token;
  std::string error;
};

struct GitHubDeviceFlow {
  HttpTransport& http;
  std::string github_url;  // GitHub's web host, no trailing slash
  std::function<void(std::chrono::seconds)> sleep;

  static constexpr std::chrono::seconds kTimeout{10};

  // Asks for a device code; returns GitHub's answer whole. Throws
  // ConnectionFailure, HttpStatusFailure, ReadTimeout or TransportFailure.
  Json start_device_flow(const std::string& client_id) const;

  // Polls until GitHub approves or ends the flow, waiting `interval` before
  // every poll, the first one included (DEFAULT_POLL_INTERVAL when it is not
  // positive, so polls are always at least a second apart). GitHub's refusals
  // come back as the result's error; transport failures are thrown and end
  // the polling.
  DeviceFlowResult poll_for_token(const std::string& client_id, const std::string& device_code,
                                  std::chrono::seconds interval) const;
};

}  // namespace kv
