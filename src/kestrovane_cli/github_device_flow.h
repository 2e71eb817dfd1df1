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
  // every poll, the first one included. GitHub's refusals come back as the
  // result's error; transport failures are thrown and end the polling.
  DeviceFlowResult poll_for_token(const std::string& client_id, const std::string& device_code,
                                  std::chrono::seconds interval) const;
};

}  // namespace kv
